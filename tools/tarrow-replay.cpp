// tarrow-replay: plays a file of telemetry lines to a running Tarrow Studio,
// standing in for the control-surface script, or replays a saved capture.
#include "capture/replay_client.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

using namespace tarrow;

namespace {

// The defaults named in this text are not taken from the code: address and port are set in main,
// the others in ReplayOptions. A change there must be made here too.
constexpr std::string_view kHelp = R"(Usage: tarrow-replay [options] FILE
Plays the telemetry lines of FILE ("-" reads standard input) to the capture
listener, one JSON object per line, the way the Ableton control-surface
script sends them. Nothing is read back: check the result in Tarrow Studio.

Options:
  --address HOST:PORT   where to send (default 127.0.0.1:9001)
  --host HOST           the host alone (default 127.0.0.1; "localhost" too)
  --port PORT           the port alone (default 9001)
  --connections N       play the whole file N times at once, each copy on
                        connections of its own (default 1)
  --pace MS             pause MS milliseconds after every line
  --timed               pause by the gaps between the "timestamp_ms" values of
                        consecutive lines, to replay a saved capture at its pace
  --max-gap MS          longest pause --timed takes (default 5000)
  --check               read the file and report what it would send; send nothing
  -h, --help            this text

File format, one entry per line:
  {"event_type":...}    any line not starting with # is sent as it stands,
                        followed by a line feed (a CR before it is kept)
  (empty line)          skipped
  #sleep MS             pause MS milliseconds
  #connection N         send the following lines on connection N (the file
  #conn N               starts on connection 1; a connection opens when it
                        first sends, from a port of its own)
  #close [N]            close connection N (the current one when omitted)
  #line TEXT            send TEXT and a line feed (for text starting with #)
  #raw TEXT             send TEXT with no line feed (a last, unfinished line)
  # comment             a hash and a blank, or ##, starts a comment

A capture file saved by Tarrow Studio (JSON lines under a header whose "kind"
is "tarrow.capture_bundle") replays as it is: its header line is skipped.

Example:
  {"source":"control_surface","event_type":"bridge_started","payload":{"ableton_just_opened":true}}
  {"source":"control_surface","event_type":"heartbeat","payload":{"bridge_version":"2.3.0"}}
  #sleep 250
  {"source":"control_surface","event_type":"tempo_changed","payload":{"bpm":128}}
)";

// Takes a whole decimal number of zero or more and leaves out untouched on failure. "250" gives
// 250; "12ms" fails because reading stops at the m, and "" because nothing was read.
bool read_number(const char* text, int64_t& out) {
  char* end = nullptr;
  // strtoll sets errno when a value is out of range but does not clear it on success, so an older
  // error would otherwise look like an overflow.
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  out = v;
  return true;
}

// Exit code 2 marks a wrong command line; main returns 1 when the file, its script or the sending
// fails.
int usage_error(const std::string& text) {
  std::cerr << "tarrow-replay: " << text << "\nTry 'tarrow-replay --help'.\n";
  return 2;
}

}  // namespace

// Reads the options, loads the whole input, parses it, and then either reports or sends. Since
// parsing is finished before the first byte goes out, a script with a mistake near its end sends
// nothing at all.
int main(int argc, char** argv) {
  ReplayOptions options;
  std::string host = "127.0.0.1";
  std::string port = "9001";
  std::optional<std::string> address;
  std::optional<std::string> file;
  bool check = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument and moves the loop past it, so it must be called once per option. At
    // the end of the line it gives null, which the callers turn into a usage error.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "-h" || arg == "--help") {
      std::cout << kHelp;
      return 0;
    } else if (arg == "--address" || arg == "--host" || arg == "--port") {
      const char* v = value();
      if (!v) return usage_error(std::string(arg) + " needs a value");
      if (arg == "--address") address = v;
      else if (arg == "--host") host = std::string_view(v) == "localhost" ? "127.0.0.1" : v;
      else port = v;
    } else if (arg == "--connections" || arg == "--pace" || arg == "--max-gap") {
      const char* v = value();
      int64_t n = 0;
      if (!v || !read_number(v, n)) return usage_error(std::string(arg) + " needs a whole number");
      if (arg == "--connections") {
        // Negative numbers are already refused by read_number, so this catches zero, which would
        // mean no copy to play.
        if (n < 1) return usage_error("--connections needs at least 1");
        options.copies = static_cast<size_t>(n);
      } else if (arg == "--pace") {
        options.pace_ms = n;
      } else {
        options.max_gap_ms = n;
      }
    } else if (arg == "--timed") {
      options.keep_timing = true;
    } else if (arg == "--check") {
      check = true;
    } else if (arg.starts_with("--") || (arg.starts_with('-') && arg != "-")) {
      // A lone "-" gets past this branch and becomes the file name, meaning standard input. A file
      // whose name starts with a dash can be given as ./-name.
      return usage_error("unknown option " + std::string(arg));
    } else if (file) {
      return usage_error("one FILE only");
    } else {
      file = std::string(arg);
    }
  }
  if (!file) return usage_error("no FILE given");
  options.address = address.value_or(host.find(':') != std::string::npos ? "[" + host + "]:" + port
                                                                           : host + ":" + port);

  std::string text;
  if (*file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    // Binary mode passes the bytes on unchanged, which the promise to keep a CR before the line
    // feed depends on.
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
      std::cerr << "tarrow-replay: cannot read " << *file << "\n";
      return 1;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  auto script = parse_replay_script(text);
  if (!script) {
    std::cerr << "tarrow-replay: " << *file << ": " << script.error() << "\n";
    return 1;
  }
  // Comes after the parsing, so --check also finds mistakes in the script, with exit code 1,
  // without opening a connection.
  if (check) {
    size_t lines = 0, bytes = 0;
    for (const auto& step : script->steps) {
      // Pauses and other steps that send nothing are left out of both counts.
      if (step.kind != ReplayStep::Kind::Send) continue;
      ++lines;
      bytes += step.bytes.size();
    }
    std::cout << "Would send " << lines << " lines (" << bytes << " bytes) to " << options.address << "\n";
    return 0;
  }

  // On failure just the error is printed, so lines that went out before it are not reported.
  auto report = run_replay(*script, options);
  if (!report) {
    std::cerr << "tarrow-replay: " << report.error() << "\n";
    return 1;
  }
  std::cout << "Sent " << report->lines_sent << " lines (" << report->bytes_sent << " bytes) over "
            << report->connections_opened << " connection" << (report->connections_opened == 1 ? "" : "s")
            << " to " << options.address << "\n";
  return 0;
}
