// Reading the file references of many sets, one after another on one thread,
// without a fresh large allocation per set: the compressed file and its
// inflated text go into buffers the reader keeps from one set to the next.
// A folder planner reads thousands of sets on several threads at once, and
// memory new to the process for every one of them costs more than reading
// it (each fresh page is a fault, and growing a thread's heap takes a lock
// every other thread also waits on).
//
// What it answers is exactly what read_set_text and collect_set_file_refs
// answer for the same file, failures included: whatever the reader can't
// inflate in one go, or text that needs repairing as UTF-8, is read again
// through read_set_text, which has every failure's wording. Only the values
// are read, not where they lie in the text, and a caller that only looks at
// each reference once can have them one at a time, with nothing kept.
#pragma once

#include "sets/als_references.h"
#include "sets/gzip_stream.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

class SetRefsReader {
 public:
  SetRefsReader() = default;
  SetRefsReader(const SetRefsReader&) = delete;
  SetRefsReader& operator=(const SetRefsReader&) = delete;

  // The set's references, or the first error of reading or parsing it.
  std::expected<std::vector<FileRefValues>, std::string> read(const std::filesystem::path& set);

  // Hands each reference to `each` in turn, in the order read() lists them;
  // the values are only good during the call. On an error the references
  // handed over so far are all the caller gets: it should drop them.
  std::expected<void, std::string> for_each(const std::filesystem::path& set,
                                            const std::function<void(const FileRefValues&)>& each);

  // collect_set_file_refs of a text the caller holds.
  static std::expected<std::vector<FileRefValues>, std::string> values_of(std::string_view text);

 private:
  // The set's text: text_, or `repaired` when it had to be read again.
  std::expected<std::string_view, std::string> text_of(const std::filesystem::path& set, std::string& repaired);

  WholeGzipScratch scratch_;
  std::string text_;
};

}  // namespace tarrow
