// The writing half of the song export: rewriting the sets, the ZIP under its
// temporary name, the read-back check and the swap into place.
#include "export/song_export.h"

#include "base/sha256.h"
#include "base/small_files.h"
#include "base/text.h"
#include "platform/os_error.h"
#include "release/zip_writer.h"
#include "sets/gzip_stream.h"
#include "sets/set_paths.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tarrow {
namespace fs = std::filesystem;
namespace {

// Used in the hidden temporary and old names when the output's own name is empty or not valid
// UTF-8; the finished ZIP still gets the name the caller chose.
constexpr std::string_view kExportStandIn = "export.zip";
constexpr size_t kInflateBufferBytes = 32 * 1024;
// Counts the calling thread too, so verify_song_zip starts at most seven helpers.
constexpr size_t kMaxCheckThreads = 8;

std::string output_file_name(const fs::path& output) {
  const std::string name = output.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return std::string(kExportStandIn);
  return name;
}

std::string zip_failure(const ZipError& e) { return "Couldn't write the zip: " + e.text; }

// The closing sentence holds because the check runs before the swap into place, and
// export_song_zip deletes the temporary ZIP when the check fails.
std::string check_failure(std::string_view what) {
  return "The export failed its check: " + std::string(what) + ". Nothing was saved.";
}

// Owns one descriptor and closes it on each way out of the copy loop, early returns included.
// Copying is disabled because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `size` bytes, retrying interrupted reads; 0 at the end.
ssize_t read_some(int fd, uint8_t* into, size_t size) {
  while (true) {
    const ssize_t n = ::read(fd, into, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Unpacks one gzip stream in memory so that verify_song_zip can parse the set it read back. The
// short error words are not shown to the user; the caller replaces them with its own message.
std::expected<std::string, std::string> gunzip_text(std::string_view bytes) {
  z_stream z{};
  // 15 is zlib's largest window, and adding 16 makes it accept a gzip header and trailer instead
  // of a bare zlib stream.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::unexpected(std::string("no inflater"));
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  std::string out;
  std::vector<char> buffer(kInflateBufferBytes);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  while (true) {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    // Output is taken before rc is looked at, because the call that reports Z_STREAM_END can also
    // deliver the last bytes. With 30,000 of the 32,768 buffer bytes still free, 2,768 are
    // appended.
    out.append(buffer.data(), buffer.size() - z.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) return std::unexpected(std::string("damaged"));
    // Input used up with room left in the buffer means the stream ended early. A full buffer
    // proves nothing, since zlib may still hold output, so the loop goes round again.
    if (z.avail_in == 0 && z.avail_out != 0) return std::unexpected(std::string("cut short"));
  }
  if (out.size() > kMaxRewriteTextBytes || !is_valid_utf8(out)) return std::unexpected(std::string("not a set"));
  return out;
}

// An archive opened for the check; closed (discarding nothing) at the end.
struct ZipArchive {
  zip_t* archive = nullptr;
  ~ZipArchive() {
    if (archive) zip_discard(archive);
  }
};

// Closes the entry when read_entry leaves early; on the normal path read_entry closes it itself
// and clears the pointer.
struct ZipEntryFile {
  zip_file_t* file = nullptr;
  ~ZipEntryFile() {
    if (file) zip_fclose(file);
  }
};

// Compares the name byte for byte and case-sensitively, with no character set conversion, so
// callers must pass exactly what was written, project folder included.
std::optional<zip_uint64_t> locate(zip_t* archive, const std::string& name) {
  const zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<zip_uint64_t>(index);
}

// Feeds every byte of the entry to `take`; false when it cannot be read to
// its end (libzip also checks the entry's CRC-32 as the last byte arrives).
template <class Take>
bool read_entry(zip_t* archive, zip_uint64_t index, std::vector<uint8_t>& buffer, Take&& take) {
  ZipEntryFile entry{zip_fopen_index(archive, index, 0)};
  if (!entry.file) return false;
  while (true) {
    const zip_int64_t n = zip_fread(entry.file, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) break;
    take(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
  }
  // The close is done by hand because its result counts towards success. The pointer is cleared
  // afterwards so that the destructor does not close the entry a second time.
  const int closed = zip_fclose(entry.file);
  entry.file = nullptr;
  return closed == 0;
}

// Cleanup after another failure must not replace the error being reported, so a failed removal is
// ignored.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

// Goes by the last extension alone, in any letter case: "Loop.FLAC" is stored, "kick.wav" is
// deflated, and so is a name without a dot.
bool stored_in_zip(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = ascii_lower(file_name.substr(dot + 1));
  return ext == "flac" || ext == "mp3" || ext == "m4a" || ext == "aac" || ext == "ogg" || ext == "zip";
}

// Stays in the output's own folder so that the final rename does not have to cross file systems,
// where rename fails.
fs::path export_temporary_path(const fs::path& output) {
  return output.parent_path() / fitted_file_name("." + output_file_name(output) + ".tmp");
}

fs::path export_old_path(const fs::path& output) {
  return output.parent_path() / fitted_file_name("." + output_file_name(output) + ".old");
}

// Builds the text from the preview alone. The "Sets:" lines appear only when more than one set is
// exported, since with one set the heading already names it.
std::string plugin_report(const ExportPreview& preview) {
  const bool several = preview.sets.size() > 1;
  std::string out = "Plugins used in " + join_texts(preview.sets, ", ") + "\n\n";
  if (preview.plugins.empty()) out += std::string(kNoPlugins) + "\n";
  for (const ExportPlugin& p : preview.plugins) {
    out += p.name + " (" + p.format + ")\n";
    if (several) out += "  Sets: " + join_texts(p.sets, ", ") + "\n";
    if (!p.tracks.empty()) out += "  Tracks: " + join_texts(p.tracks, ", ") + "\n";
    if (!p.presets.empty()) out += "  Presets: " + join_texts(p.presets, ", ") + "\n";
    out += "\n";
  }
  if (preview.racks.empty()) return out;
  out += "Racks, saved in full inside the set\n\n";
  for (const ExportRack& r : preview.racks) {
    out += r.name + "\n";
    if (several) out += "  Sets: " + join_texts(r.sets, ", ") + "\n";
    if (!r.tracks.empty()) out += "  Tracks: " + join_texts(r.tracks, ", ") + "\n";
    if (!r.devices.empty()) {
      std::vector<std::string> names;
      for (const auto& d : r.devices) names.push_back(d.name);
      out += "  Inside: " + join_texts(names, ", ") + "\n";
    }
    out += "\n";
  }
  return out;
}

std::string song_export_result_json(const SongExportResult& r) {
  JsonWriter w;
  w.begin_object().field("zipPath", r.zip_path).field("setCount", r.set_count);
  w.field("fileCount", r.file_count).field("totalBytes", r.total_bytes).end_object();
  return w.take();
}

// Runs from the cheap checks to the costly steps: output name and folder, gathering, rewriting in
// memory, then the temporary ZIP with its check, and last the swap. Until write_song_zip starts, a
// refusal leaves nothing on disk.
std::expected<SongExportResult, std::string> export_song_zip(const std::vector<fs::path>& set_paths,
                                                             const fs::path& output, bool allow_missing,
                                                             const SongExportFaults* faults) {
  const std::string out_name = output.filename().native();
  const size_t dot = out_name.rfind('.');
  // "Song.ZIP" passes: the dot is at 4 and 8 - 4 - 1 leaves three letters, compared without case.
  // A bare ".zip" is refused because its dot is at 0.
  const bool zip_named = dot != std::string::npos && dot != 0 && out_name.size() - dot - 1 == 3 &&
                         ascii_iequal(std::string_view(out_name).substr(dot + 1), "zip");
  if (!zip_named) return std::unexpected(std::string(kNotZip));
  const fs::path folder = output.parent_path();
  std::error_code ec;
  // A bare file name has an empty parent path and is refused too, rather than being taken as
  // relative to the working directory.
  if (folder.empty() || !fs::is_directory(folder, ec)) return std::unexpected(std::string(kNoExportFolder));

  auto gathered = gather_song_export(set_paths);
  if (!gathered) return std::unexpected(gathered.error());
  const ExportPreview& preview = gathered->preview;
  if (!allow_missing && !preview.missing.empty())
    return std::unexpected(std::to_string(preview.missing.size()) +
                           " file(s) these sets use are missing, so the export stopped.");
  const std::string output_key = export_path_key(output);
  for (const ExportFile& f : preview.files) {
    // Without this, an output naming a file the sets use would have that source renamed aside and
    // then deleted by replace_export_file.
    if (slash_path_text(f.source) == output_key) return std::unexpected(std::string(kOutputIsSource));
  }

  // The full paths put into the sets are the ones the files get when the ZIP is unpacked in the
  // folder it is saved in. The relative paths stay right wherever it is unpacked.
  const MovedFileMap relocations = export_relocations(preview.files, folder / preview.project_name);
  std::vector<RewrittenSet> rewritten;
  for (GatheredSet& set : gathered->sets) {
    auto rewrite = rewrite_set_references(set.text, clean_path(set.path).parent_path(), relocations);
    if (!rewrite) return std::unexpected(set.name + ": " + rewrite.error());
    // The read text is not needed again; only the compressed one is kept.
    std::string().swap(set.text);
    std::string bytes = gzip_bytes(rewrite->text, kGzipWriteLevel);
    if (bytes.empty()) return std::unexpected(std::string("Couldn't write the set: the compressor failed"));
    // The number of rewritten references is kept because verify_song_zip later demands at least
    // that many references to copied files.
    rewritten.push_back({set.name, std::move(bytes), rewrite->rewritten.size()});
  }

  const fs::path temporary = export_temporary_path(output);
  // write_song_zip includes the read-back check and leaves its temporary file behind on failure,
  // so it is removed here. replace_export_file removes it itself when it fails.
  if (auto written = write_song_zip(temporary, *gathered, rewritten, faults); !written) {
    remove_quietly(temporary);
    return std::unexpected(written.error());
  }
  if (auto placed = replace_export_file(temporary, output); !placed) return std::unexpected(placed.error());
  return SongExportResult{path_text(output), gathered->sets.size(), preview.files.size(), preview.total_bytes};
}

// Entries go in one after another: the project info folder, the sets, the plug-in list, then the
// copied files. Any error returns at once with a half-written ZIP that the caller must delete.
std::expected<void, std::string> write_song_zip(const fs::path& temporary, const GatheredExport& gathered,
                                                const std::vector<RewrittenSet>& sets,
                                                const SongExportFaults* faults) {
  const ExportPreview& preview = gathered.preview;
  auto created = ZipWriter::create(temporary, ZipWriter::Format::Zip64WhenNeeded);
  if (!created) return std::unexpected("Couldn't create " + path_text(temporary) + ": " + created.error());
  ZipWriter& zip = *created;
  const std::string top = preview.project_name + "/";

  // Adds the project folder to each entry name, so callers pass paths relative to it: with project
  // "Night", "Samples/Imported/kick.wav" becomes "Night/Samples/Imported/kick.wav".
  // verify_song_zip builds the same prefix to find the entries again.
  const auto header = [&](std::string name, ZipMethod method) {
    ZipEntryHeader h;
    h.name = top + name;
    h.method = method;
    h.deflate_level = kGzipWriteLevel;
    h.zip64 = true;
    return h;
  };
  const auto whole_entry = [&](ZipEntryHeader h, std::string_view bytes) -> std::expected<void, std::string> {
    if (auto r = zip.begin_entry(std::move(h)); !r) return std::unexpected(zip_failure(r.error()));
    if (auto r = zip.write(bytes); !r) return std::unexpected(zip_failure(r.error()));
    if (auto r = zip.end_entry(); !r) return std::unexpected(zip_failure(r.error()));
    return {};
  };

  // A name ending in "/" with no content is how a ZIP records a folder, so it gets created even if
  // no file lies in it.
  if (auto r = whole_entry(header(std::string(kProjectInfoFolder) + "/", ZipMethod::Stored), {}); !r) return r;
  for (const RewrittenSet& set : sets)
    if (auto r = whole_entry(header(set.name, ZipMethod::Deflate), set.bytes); !r) return r;
  if (auto r = whole_entry(header(std::string(kPluginsFile), ZipMethod::Deflate), plugin_report(preview)); !r)
    return r;

  std::vector<WrittenFile> written;
  written.reserve(preview.files.size());
  std::vector<uint8_t> chunk(kCopyChunkBytes);
  // Each file is read once, and the same chunk goes to both the hash and the ZIP. The digest
  // therefore describes the bytes handed to the ZIP, even if the source changes afterwards.
  for (const ExportFile& file : preview.files) {
    const ZipMethod method = stored_in_zip(file.name) ? ZipMethod::Stored : ZipMethod::Deflate;
    if (auto r = zip.begin_entry(header(file.zip_path, method)); !r) return std::unexpected(zip_failure(r.error()));
    auto opened = open_regular_file(file.source);
    if (!opened) return std::unexpected("Couldn't open " + file.source + ": " + open_refusal_text(opened.error()));
    Fd source{opened->release()};
    ::posix_fadvise(source.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    while (true) {
      const ssize_t n = read_some(source.fd, chunk.data(), chunk.size());
      if (n < 0) return std::unexpected("Couldn't copy " + file.source + ": " + os_error_text(errno));
      if (n == 0) break;
      const std::span<const uint8_t> bytes(chunk.data(), static_cast<size_t>(n));
      digest.update(bytes);
      if (auto r = zip.write(bytes); !r) return std::unexpected("Couldn't copy " + file.source + ": " + r.error().text);
    }
    if (auto r = zip.end_entry(); !r) return std::unexpected(zip_failure(r.error()));
    written.push_back({file.zip_path, digest.finish()});
  }
  // Has to come before the read-back, since a ZIP's directory of entries stands at its end and
  // readers need it to open the archive.
  if (auto r = zip.finish(); !r) return std::unexpected(zip_failure(r.error()));

  if (faults && faults->after_write) faults->after_write(temporary);
  return verify_song_zip(temporary, preview.project_name, sets, written);
}

// Checks the sets first, in order on this thread, then the copied files in parallel. It reads
// through a fresh descriptor and compares with what the writer kept in memory: whole gzip streams
// for sets, SHA-256 digests for files.
std::expected<void, std::string> verify_song_zip(const fs::path& temporary, std::string_view project_name,
                                                 const std::vector<RewrittenSet>& sets,
                                                 const std::vector<WrittenFile>& files) {
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("Couldn't reopen the zip to check it: " + os_error_text(errno));
  int open_error = 0;
  // On success libzip takes over the descriptor; on failure it stays ours, hence the close below.
  // ZIP_CHECKCONS adds libzip's stricter consistency checks on the archive's structure.
  ZipArchive zip{zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &open_error)};
  if (!zip.archive) {
    ::close(fd);
    zip_error_t e;
    zip_error_init_with_code(&e, open_error);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return std::unexpected("The zip didn't read back: " + text);
  }

  std::unordered_set<std::string> written_names;
  // Lowercased here and again at the lookup, so a difference in letter case between a reference
  // and its ZIP path does not count as a miss.
  for (const WrittenFile& f : files) written_names.insert(lower_text(f.zip_path));
  const std::string top = std::string(project_name) + "/";
  std::vector<uint8_t> buffer(kCopyChunkBytes);

  for (const RewrittenSet& set : sets) {
    const auto index = locate(zip.archive, top + set.name);
    if (!index) return std::unexpected(check_failure(set.name + " is missing from the zip"));
    std::string bytes;
    bytes.reserve(set.bytes.size());
    const bool read = read_entry(zip.archive, *index, buffer, [&](std::span<const uint8_t> piece) {
      bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    });
    if (!read) return std::unexpected(check_failure(set.name + " didn't read back"));
    if (bytes != set.bytes) return std::unexpected(check_failure(set.name + " in the zip isn't the one Tarrow wrote"));
    // Equal bytes only show that the ZIP kept what it was given. Unpacking and parsing the set
    // also shows that the rewritten set itself can be read.
    auto text = gunzip_text(bytes);
    if (!text) return std::unexpected(check_failure(set.name + " didn't unzip"));
    auto refs = read_set_file_refs(*text);
    if (!refs) return std::unexpected(refs.error());
    uint64_t pointing_in = 0;
    // Counts the references whose relative path names a copied file. With 4 rewrites, 3 such
    // references fail the check, while 5 pass, because a reference that needed no rewriting may
    // point at a copied file as well.
    for (const SetFileRef& ref : *refs) {
      if (ref.values.relative_path_type == 3 && written_names.contains(lower_text(ref.values.relative_path)))
        ++pointing_in;
    }
    if (pointing_in < set.rewrites)
      return std::unexpected(check_failure(set.name + " points at a file that isn't in the zip"));
  }

  // The copied files are checked on several threads, each with an archive
  // of its own; the failure answered is the one a check in order would meet
  // first, since no file after a failing one counts.
  std::vector<std::optional<std::string>> failures(files.size());
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failure{files.size()};
  const auto check_files = [&](zip_t* archive, std::vector<uint8_t>& chunk) {
    // Indexes are handed out in rising order, so every file before a failing one has already been
    // claimed and will still be checked. Files after the lowest known failure are skipped.
    for (size_t i = next++; i < files.size() && i < first_failure.load(); i = next++) {
      const WrittenFile& file = files[i];
      const auto index = locate(archive, top + file.zip_path);
      std::optional<std::string> failed;
      if (!index) {
        failed = file.zip_path + " is missing from the zip";
      } else {
        Sha256 digest;
        const bool read =
            read_entry(archive, *index, chunk, [&](std::span<const uint8_t> piece) { digest.update(piece); });
        if (!read) failed = file.zip_path + " didn't read back";
        else if (digest.finish() != file.sha256) failed = file.zip_path + " in the zip isn't identical to the original";
      }
      if (!failed) continue;
      // Only the thread that claimed i writes this slot, so the vector needs no lock.
      failures[i] = std::move(failed);
      // Lowers first_failure to the smallest failing index. If 9 is recorded and 4 fails, 4
      // replaces it; a later 6 leaves it alone. A failed exchange reloads seen, and the comparison
      // is made again.
      for (size_t seen = first_failure.load(); i < seen && !first_failure.compare_exchange_weak(seen, i);) {
      }
    }
  };
  {
    // One helper per two files, at most seven: 5 files allow 2. The loop below also leaves a core
    // for the calling thread, and starts no helper when hardware_concurrency reports 0 for
    // unknown.
    const size_t helpers = std::min<size_t>(files.size() / 2, kMaxCheckThreads - 1);
    std::vector<std::jthread> threads;
    for (size_t h = 0; h < helpers && h + 1 < std::thread::hardware_concurrency(); ++h) {
      try {
        threads.emplace_back([&] {
          int error = 0;
          // A libzip archive must not be used by several threads at once, so each helper opens the
          // file for itself.
          ZipArchive own{zip_open(temporary.c_str(), ZIP_RDONLY, &error)};
          if (!own.archive) return;  // the others share its files
          std::vector<uint8_t> chunk(kCopyChunkBytes);
          check_files(own.archive, chunk);
        });
      } catch (const std::system_error&) {
        // Failing to start a thread only makes the check slower, as the threads already running
        // and the caller take the remaining files.
        break;
      }
    }
    // The calling thread works through the same counter, so all files are covered even without
    // helpers. The jthreads join at the end of this block, which must happen before first_failure
    // and failures are read below.
    check_files(zip.archive, buffer);
  }
  if (const size_t i = first_failure.load(); i < files.size()) return std::unexpected(check_failure(*failures[i]));
  return {};
}

// Puts the checked ZIP in place by two renames, keeping an earlier file under the ".old" name
// until the new one stands. Each failure removes the temporary file.
std::expected<void, std::string> replace_export_file(const fs::path& temporary, const fs::path& output) {
  std::error_code ec;
  const std::string shown = path_text(output);
  if (fs::is_directory(output, ec)) {
    remove_quietly(temporary);
    return std::unexpected("Couldn't finish " + shown + ": a folder already has that name.");
  }
  std::optional<fs::path> old;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // something to move aside.
  if (fs::exists(fs::symlink_status(output, ec))) {
    old = export_old_path(output);
    remove_quietly(*old);
    if (::rename(output.c_str(), old->c_str()) != 0) {
      // errno is saved first because the cleanup calls can overwrite it.
      const int e = errno;
      remove_quietly(temporary);
      return std::unexpected("Couldn't replace " + shown + ": " + os_error_text(e));
    }
  }
  if (::rename(temporary.c_str(), output.c_str()) != 0) {
    const int e = errno;
    remove_quietly(temporary);
    // Puts the earlier file back under its name, so a failed swap does not cost the user the
    // previous export.
    if (old) (void)::rename(old->c_str(), output.c_str());
    return std::unexpected("Couldn't finish " + shown + ": " + os_error_text(e));
  }
  if (old) remove_quietly(*old);
  sync_folder(output.parent_path());
  return {};
}

}  // namespace tarrow
