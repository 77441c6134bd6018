#include "sets/set_refs_reader.h"

#include "base/text.h"
#include "sets/als_text.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace tarrow {
namespace {

// The bounds the whole-file inflation of read_set_text trusts a trailer
// within; a file outside them is left to read_set_text.
constexpr uint64_t kRefsReaderMaxRatio = 1032;
constexpr uint64_t kRefsReaderMaxOverhead = 64 * 1024;
constexpr uint64_t kRefsReaderMinFile = 18;
constexpr unsigned char kRefsReaderHeaderCrcFlag = 0x02;

class OpenedSetFile {
 public:
  explicit OpenedSetFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenedSetFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenedSetFile(const OpenedSetFile&) = delete;
  OpenedSetFile& operator=(const OpenedSetFile&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// "3", " 3 " and "+3" are 3; empty, signs alone, other characters and
// numbers above 255 are no number (as the reference reader reads them).
std::optional<uint8_t> refs_reader_path_type(std::string_view value) {
  std::string_view t = trim_text(value);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  unsigned number = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
    if (number > 255) return std::nullopt;
  }
  return static_cast<uint8_t>(number);
}

// SetFileRefReader's values without the positions: the same FileRef elements
// in the same order, the last Path, RelativePath and RelativePathType child
// of each winning, and a Path counted only when its markup holds a
// double-quoted Value (where a rewrite would find it). One FileRefValues is
// filled again for every reference, so its strings keep their capacity.
class RefValuesHandler : public XmlHandler {
 public:
  explicit RefValuesHandler(const std::function<void(const FileRefValues&)>& each) : each_(each) {}

  void on_start(const XmlTag& tag) override {
    if (tag.name() != kRefFileRef) return;
    // A FileRef inside an unfinished one replaces it.
    open_ = true;
    has_path_ = false;
    current_.relative_path.clear();
    current_.path.clear();
    current_.relative_path_type.reset();
    const ElementStack& open = tag.open_elements();
    current_.in_default_preset_ref = open.contains(kRefDefaultPresetRef);
    current_.in_last_preset_ref = open.contains(kRefLastPresetRef);
    current_.no_path = false;
  }

  void on_empty(const XmlTag& tag) override {
    if (!open_) return;
    const std::string_view name = tag.name();
    const bool is_path = name == kRefPath;
    const bool is_relative = name == kRefRelativePath;
    const bool is_type = name == kRefRelativePathType;
    if (!is_path && !is_relative && !is_type) return;
    const ElementStack& open = tag.open_elements();
    if (open.empty() || open.top() != kRefFileRef) return;
    const std::string_view value = tag.attribute("Value").value_or(std::string_view{});
    if (is_path) {
      current_.path.assign(value);
      has_path_ = has_quoted_value(tag.markup());
    } else if (is_relative) {
      current_.relative_path.assign(value);
    } else {
      current_.relative_path_type = refs_reader_path_type(value);
    }
  }

  void on_end(const XmlTag& tag) override {
    if (!open_ || tag.name() != kRefFileRef) return;
    current_.no_path = !has_path_;
    open_ = false;
    each_(current_);
  }

 private:
  static constexpr std::string_view kRefFileRef = "FileRef";
  static constexpr std::string_view kRefDefaultPresetRef = "AbletonDefaultPresetRef";
  static constexpr std::string_view kRefLastPresetRef = "LastPresetRef";
  static constexpr std::string_view kRefPath = "Path";
  static constexpr std::string_view kRefRelativePath = "RelativePath";
  static constexpr std::string_view kRefRelativePathType = "RelativePathType";

  // A ` Value="` with a closing quote after it, as a rewrite looks for it.
  static bool has_quoted_value(std::string_view markup) {
    constexpr std::string_view kOpening = " Value=\"";
    const size_t opening = markup.find(kOpening);
    return opening != std::string_view::npos && markup.find('"', opening + kOpening.size()) != std::string_view::npos;
  }

  const std::function<void(const FileRefValues&)>& each_;
  FileRefValues current_;
  bool open_ = false;
  bool has_path_ = false;
};

}  // namespace

SetRefsReader::~SetRefsReader() {
  if (decompressor_) libdeflate_free_decompressor(decompressor_);
}

bool SetRefsReader::inflate_whole(const std::filesystem::path& set) {
  OpenedSetFile file(set);
  if (file.get() < 0) return false;
  struct stat st{};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < kRefsReaderMinFile)
    return false;
  const auto file_size = static_cast<uint64_t>(st.st_size);
  if (file_size > kMaxSetTextBytes + kRefsReaderMaxOverhead) return false;

  bool whole = false;
  compressed_.resize_and_overwrite(static_cast<size_t>(file_size), [&](char* buffer, size_t size) -> size_t {
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(file.get(), buffer + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return got;  // the file shrank meanwhile
      got += static_cast<size_t>(n);
    }
    whole = true;
    return got;
  });
  if (!whole) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(compressed_.data());
  if (bytes[0] != 0x1f || bytes[1] != 0x8b || (bytes[3] & kRefsReaderHeaderCrcFlag)) return false;
  const unsigned char* tail = bytes + file_size - 4;
  const uint64_t claimed =
      uint64_t(tail[0]) | uint64_t(tail[1]) << 8 | uint64_t(tail[2]) << 16 | uint64_t(tail[3]) << 24;
  if (claimed > kMaxSetTextBytes || claimed > file_size * kRefsReaderMaxRatio ||
      file_size > claimed + claimed / 8192 + kRefsReaderMaxOverhead)
    return false;

  if (!decompressor_) decompressor_ = libdeflate_alloc_decompressor();
  if (!decompressor_) return false;
  bool inflated = false;
  text_.resize_and_overwrite(static_cast<size_t>(claimed), [&](char* buffer, size_t size) -> size_t {
    size_t used = 0;
    size_t produced = 0;
    const libdeflate_result r =
        libdeflate_gzip_decompress_ex(decompressor_, bytes, static_cast<size_t>(file_size), buffer, size, &used, &produced);
    // The member's CRC-32 and length checked out, and it is as long as the
    // trailer at the file's end says (else that trailer is another member's).
    inflated = r == LIBDEFLATE_SUCCESS && produced == size;
    return inflated ? size : 0;
  });
  return inflated;
}

std::expected<std::string_view, std::string> SetRefsReader::text_of(const std::filesystem::path& set,
                                                                   std::string& repaired) {
  if (inflate_whole(set) && is_valid_utf8(text_)) return std::string_view(text_);
  auto text = read_set_text(set.native());
  if (!text) return std::unexpected(std::move(text.error()));
  repaired = std::move(*text);
  return std::string_view(repaired);
}

std::expected<std::vector<FileRefValues>, std::string> SetRefsReader::values_of(std::string_view text) {
  std::vector<FileRefValues> refs;
  const std::function<void(const FileRefValues&)> keep = [&](const FileRefValues& ref) { refs.push_back(ref); };
  RefValuesHandler handler(keep);
  if (auto r = read_xml(text, handler); !r) return std::unexpected(unreadable_set_text(r.error()));
  return refs;
}

std::expected<std::vector<FileRefValues>, std::string> SetRefsReader::read(const std::filesystem::path& set) {
  std::string repaired;
  auto text = text_of(set, repaired);
  if (!text) return std::unexpected(std::move(text.error()));
  return values_of(*text);
}

std::expected<void, std::string> SetRefsReader::for_each(const std::filesystem::path& set,
                                                         const std::function<void(const FileRefValues&)>& each) {
  std::string repaired;
  auto text = text_of(set, repaired);
  if (!text) return std::unexpected(std::move(text.error()));
  RefValuesHandler handler(each);
  if (auto r = read_xml(*text, handler); !r) return std::unexpected(unreadable_set_text(r.error()));
  return {};
}

}  // namespace tarrow
