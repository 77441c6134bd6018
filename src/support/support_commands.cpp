#include "support/support_commands.h"

#include "support/text_file.h"

namespace tarrow {

void register_support_commands(Dispatcher& d) {
  d.add("write_text_file", Mode::Sync, [](CommandCall& c) {
    const std::string path = c.text("path");
    const std::string contents = c.text("contents");
    auto written = write_text_file(path, contents);
    if (!written) return Answer::error(written.error());
    return Answer::null();
  });
}

}  // namespace tarrow
