// Stands in for the page until the page build exists: shows that the shell
// runs and whether the bridge answers.
const root = document.getElementById("root");
const title = document.createElement("h1");
title.textContent = "Tarrow Studio";
const line = document.createElement("p");
line.textContent = "The page is not built into this program yet.";
const status = document.createElement("p");
status.className = "status";
root.append(title, line, status);

const shell = globalThis.__TARROW_SHELL__;
if (!shell) {
  status.textContent = "Browser preview: no desktop shell.";
} else {
  shell
    .invoke("get_keep_in_tray")
    .then((keep) => {
      status.textContent = "Shell connected. Keep running in the tray: " + (keep ? "on" : "off") + ".";
    })
    .catch((error) => {
      status.textContent = "Failed to reach the shell: " + String(error);
    });
}
