// tarrow-share-server: the test share service on this machine, for the
// page's tests and for trying sharing by hand.
//
//   tarrow-share-server [--port N] [--script FILE]
//
// Prints "share service listening on http://127.0.0.1:PORT" once it serves,
// and runs until it is sent SIGINT or SIGTERM.
// FILE holds a JSON array of scripted answers, the same form the control
// route POST /_control/script takes.
#include "share_test_server.h"

#include <signal.h>

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
  int port = 0;
  std::string script_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (arg == "--script" && i + 1 < argc) script_file = argv[++i];
    else {
      std::cerr << "usage: tarrow-share-server [--port N] [--script FILE]\n";
      return 2;
    }
  }
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  tarrow::test::ShareTestServer server(port);
  if (server.port() <= 0) {
    std::cerr << "tarrow-share-server: could not listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  if (!script_file.empty()) {
    std::ifstream in(script_file);
    std::stringstream text;
    text << in.rdbuf();
    const auto list = nlohmann::json::parse(text.str(), nullptr, false);
    if (!in || list.is_discarded()) {
      std::cerr << "tarrow-share-server: " << script_file << " is not a JSON script\n";
      return 2;
    }
    for (const auto& item : list.is_array() ? list : nlohmann::json::array({list}))
      server.script(tarrow::test::scripted_answer_from_json(item));
  }
  std::cout << "share service listening on " << server.base_url() << std::endl;

  int received = 0;
  sigwait(&quit, &received);
  return 0;
}
