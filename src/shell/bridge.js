// The desktop shell's page bridge. A classic script, served before the page's
// module bundle runs, so the page finds the marker __TARROW_SHELL__ when it
// starts. Commands go to POST /__shell/invoke, events arrive on one
// EventSource (GET /__shell/events) and are handed to listeners by name.
(function () {
  "use strict";
  if (globalThis.__TARROW_SHELL__) return;

  async function invoke(cmd, args) {
    let response;
    try {
      response = await fetch("/__shell/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        credentials: "same-origin",
        body: JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }),
      });
    } catch (error) {
      // Nothing answers at the page's address: the program has stopped.
      const unreachable = new Error("Tarrow did not answer the call " + cmd + " (" + (error && error.message) + ")");
      unreachable.name = "TarrowUnreachable";
      throw unreachable;
    }
    const type = response.headers.get("Content-Type") || "";
    if (response.status === 200) {
      return type.startsWith("application/octet-stream") ? response.arrayBuffer() : response.json();
    }
    if (response.status === 422) throw await response.json();
    throw new Error("Tarrow refused the call " + cmd + " (HTTP " + response.status + ")");
  }

  const handlers = new Map();
  let source = null;
  let opened = null;

  function connect() {
    if (source) return opened;
    source = new EventSource("/__shell/events");
    opened = new Promise((resolve) => {
      source.addEventListener("open", () => resolve(), { once: true });
      // A stream that cannot open yet still lets listen() answer; the
      // EventSource keeps trying on its own.
      source.addEventListener("error", () => resolve(), { once: true });
    });
    source.onmessage = (message) => {
      let event;
      try {
        event = JSON.parse(message.data);
      } catch (error) {
        console.error("Failed to read a Tarrow event", error);
        return;
      }
      const set = handlers.get(event.event);
      if (!set) return;
      for (const handler of Array.from(set)) {
        try {
          handler({ event: event.event, payload: event.payload });
        } catch (error) {
          console.error("Failed to handle the Tarrow event " + event.event, error);
        }
      }
    };
    return opened;
  }

  async function listen(event, handler) {
    const name = String(event);
    if (!handlers.has(name)) handlers.set(name, new Set());
    handlers.get(name).add(handler);
    await connect();
    let stopped = false;
    return function stop() {
      if (stopped) return;
      stopped = true;
      const set = handlers.get(name);
      if (set) set.delete(handler);
    };
  }

  Object.defineProperty(globalThis, "__TARROW_SHELL__", {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
