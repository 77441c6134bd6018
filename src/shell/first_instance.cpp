/*
 * Handles two signs that the program already runs: a held capture port, which leads to a question,
 * and a later start handed over, which brings the window forward.
 */
#include "shell/first_instance.h"

#include "app_state/app_handle.h"
#include "base/log.h"
#include "shell/launch_with_ableton.h"
#include "shell/window_tray.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tarrow {
namespace {

// Whether binding 127.0.0.1:port fails because the address is in use.
bool port_in_use(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket nothing can be tested, and the port then counts as free.
  if (fd < 0) return false;
  int yes = 1;
  // On Linux this lets bind pass over old connections in TIME_WAIT, while a listening socket still
  // makes it fail.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // errno is read before close can change it. Only EADDRINUSE counts; a refusal such as EACCES
  // reads as free.
  const bool in_use = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return in_use;
}

}  // namespace

PortProbe probe_capture_port(const AppHandle& app, uint16_t port) {
  if (!port_in_use(port)) return PortProbe::Free;
  log_warn(kLibTarget, kPortInUse);
  MessageDialog dialog{std::string(kAlreadyRunningTitle), std::string(kAlreadyRunningMessage), MessageKind::Warning,
                       std::string(kOpenAnyway), std::string(kQuit)};
  // Any answer other than Ok means quit.
  return app.platform->dialogs->message(dialog) == MessageAnswer::Ok ? PortProbe::HeldOpenAnyway : PortProbe::HeldQuit;
}

void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  if (launched_by_ableton(args))
    log_info(kLibTarget, "Ableton asked for Tarrow, which is already running; showing the window.");
  else
    log_info(kLibTarget, "Tarrow was opened again while running; showing the existing window.");
  show_main_window(app);
}

}  // namespace tarrow
