// tarrow-set-sound: prints what the program reads from one Live set, for
// looking into a set by hand.
//
//   tarrow-set-sound [--presets | --samples] <set.als>
//
// Prints the set's sound summary as JSON (with --presets only its presets,
// with --samples its sample list, the set's own folder standing for its
// project) and exits 0; a set that cannot be read or parsed prints the
// reason to standard error and exits 1.
#include "base/json_write.h"
#include "sets/als_presets.h"
#include "sets/als_sound.h"
#include "sets/set_samples.h"
#include "sets/set_stream.h"

#include <filesystem>
#include <iostream>
#include <string>

using namespace tarrow;

int main(int argc, char** argv) {
  bool presets_only = false;
  bool samples_only = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--presets") {
      presets_only = true;
    } else if (arg == "--samples") {
      samples_only = true;
    } else if (path.empty()) {
      path = arg;
    } else {
      path.clear();
      break;
    }
  }
  if (path.empty() || (presets_only && samples_only)) {
    std::cerr << "usage: tarrow-set-sound [--presets | --samples] <set.als>\n";
    return 2;
  }
  if (samples_only) {
    auto samples = read_set_samples(std::filesystem::absolute(path).parent_path(), path);
    if (!samples) {
      std::cerr << samples.error() << "\n";
      return 1;
    }
    std::cout << set_samples_json(*samples) << "\n";
    return 0;
  }
  if (presets_only) {
    SetPresetScanner scanner;
    if (auto r = read_set_pass(path, nullptr, &scanner); !r) {
      std::cerr << r.error().read_error << "\n";
      return 1;
    }
    JsonWriter w;
    w.begin_array();
    for (const auto& p : scanner.take_presets()) write_json(w, p);
    w.end_array();
    std::cout << w.text() << "\n";
    return 0;
  }
  auto sound = read_set_sound_file(path);
  if (!sound) {
    std::cerr << sound.error() << "\n";
    return 1;
  }
  std::cout << sound_summary_json(*sound) << "\n";
  return 0;
}
