/*
 * Turns a received ZIP archive into a saved release, working from the outside in. The file's
 * length, its end record, the manifest and the sizes the entries declare are checked in that
 * order, and only then is audio written to disk. Small entries go through read_bundle_entry into
 * memory and audio goes through copy_entry_to into a staging folder, both on top of stream_entry,
 * which enforces the byte cap. A rename then gives the folder its final name, and
 * import_shared_release saves the record under the storage lock. A failure after the staging
 * folder exists tries to remove the folder again, so no audio should stay behind without a
 * release.
 */
#include "share/share_import.h"

#include "base/base64.h"
#include "base/text.h"
#include "command/command_error.h"
#include "command/lock_helpers.h"
#include "platform/os_error.h"
#include "release/cache_files.h"
#include "release/file_names.h"
#include "release/release_store.h"
#include "share/share_manifest.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

namespace tarrow {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTooManyFiles =
    "This share bundle contains more files than a real release should — refusing to import.";
// Written in lower case because staged_extension compares them with an extension that has already
// been lowered.
constexpr std::array<std::string_view, 9> kKeptAudioExtensions = {"wav", "wave", "aif", "aiff", "flac",
                                                                  "mp3", "m4a",  "aac", "ogg"};
constexpr size_t kCopyBlock = 1 << 16;

std::string zip_bomb(std::string_view name) {
  return std::string(name) + " contains more data than the archive declared — refusing to import a bundle that may be a zip bomb.";
}
std::string missing_entry(std::string_view name) {
  return "Share bundle is missing the file it references: " + std::string(name);
}

// Discarding instead of closing drops the handle without writing anything back, which suits an
// archive that is only read.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryReader = std::unique_ptr<zip_file_t, EntryCloser>;

// The text returned by zip_error_strerror belongs to the error object, so it is copied into a
// string before zip_error_fini releases it.
std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// The entry named exactly so, with its declared uncompressed size.
struct Entry {
  zip_uint64_t index = 0;
  uint64_t size = 0;
};

std::optional<Entry> find_entry(zip_t* archive, const std::string& name) {
  // Flags of 0 ask for an exact, case-sensitive match on the full name, so "Mix.wav" does not find
  // "mix.wav".
  const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::nullopt;
  // When the archive states no size the entry counts as 0 bytes long, so the callers, which read
  // one byte past the size, refuse it as soon as it yields any data.
  return Entry{static_cast<zip_uint64_t>(index), (st.valid & ZIP_STAT_SIZE) ? st.size : 0};
}

// Reads the entry's data, handing each piece to `sink`, but never more than
// `cap` bytes. Answers how many bytes came out, or the reader's error text.
template <class Sink>
std::expected<uint64_t, std::string> stream_entry(zip_t* archive, const Entry& entry, uint64_t cap, Sink sink) {
  // The sink reports success with an empty string and failure with its error text, which ends the
  // read at once. The answer can be as large as `cap` itself, and that is how callers notice an
  // entry that holds too much.
  EntryReader file(zip_fopen_index(archive, entry.index, 0));
  if (!file) return std::unexpected(std::string(zip_error_strerror(zip_get_error(archive))));
  std::vector<char> block(kCopyBlock);
  uint64_t total = 0;
  while (total < cap) {
    // The last request shrinks to what is left of the cap: with a cap of 100,000 the first asks
    // for 65,536 bytes and, if that is filled, the next for 34,464.
    const uint64_t want = std::min<uint64_t>(block.size(), cap - total);
    const zip_int64_t n = zip_fread(file.get(), block.data(), want);
    if (n < 0) return std::unexpected(std::string(zip_error_strerror(zip_file_get_error(file.get()))));
    if (n == 0) break;
    if (auto err = sink(block.data(), static_cast<size_t>(n)); !err.empty()) return std::unexpected(std::move(err));
    total += static_cast<uint64_t>(n);
  }
  return total;
}

// The entry's bytes, cut off one byte past the smaller of the limit and its
// declared size: what an entry yields beyond what it declared is refused.
std::expected<std::string, std::string> read_bundle_entry(zip_t* archive, const std::string& name, uint64_t limit) {
  const auto entry = find_entry(archive, name);
  if (!entry) return std::unexpected(missing_entry(name));
  // An entry that declares 100 bytes under a limit of 2,000,000 is read up to 101 bytes; getting
  // 101 back proves that it holds more than it declared. An entry that declares more than the
  // limit is cut at the limit plus one and refused in the same way, so memory use stays bounded by
  // the limit and not by the archive.
  const uint64_t allowed = std::min(limit, entry->size);
  std::string bytes;
  auto read = stream_entry(archive, *entry, allowed + 1, [&](const char* data, size_t n) {
    bytes.append(data, n);
    return std::string();
  });
  if (!read) return std::unexpected("Failed to read " + name + " from the share bundle: " + read.error());
  if (*read > allowed) return std::unexpected(zip_bomb(name));
  return bytes;
}

// Looks at the end record before the archive reader builds its directory:
// an archive that declares too many entries is refused without being opened.
// Any other outcome (no record found, a read failure) gives no verdict.
bool declares_too_many_entries(int fd, uint64_t length) {
  // The end record is 22 bytes followed by a comment of at most 65,535, so a window of 65,557
  // bytes reaches it wherever it starts. A shorter file is read whole.
  const uint64_t window = std::min(length, kEndRecordWindow);
  std::string tail(window, '\0');
  size_t got = 0;
  while (got < window) {
    // pread takes its own offset and leaves the descriptor's position alone, so the archive reader
    // later gets the descriptor as it was opened. A read may return less than asked, hence the
    // loop.
    const ssize_t n = ::pread(fd, tail.data() + got, window - got, static_cast<off_t>(length - window + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Besides giving up after a short read, this keeps window - 4 below from wrapping around on a
  // tiny file.
  if (got < window || window < 4) return false;
  // Searches backwards, from window - 4 down to 0, so the signature nearest the end of the file is
  // the one that counts.
  for (size_t at = window - 4 + 1; at-- > 0;) {
    if (tail.compare(at, 4, "PK\x05\x06") != 0) continue;
    // A full record must fit behind the signature; this also keeps the reads at offsets 10 and 11
    // inside the window.
    if (window - at < 22) return false;
    // The entry count is a 16-bit little-endian number: bytes 0x21 0x03 give 33 + 768 = 801, one
    // more than the 800 allowed.
    const uint64_t total = static_cast<uint8_t>(tail[at + 10]) | (static_cast<uint8_t>(tail[at + 11]) << 8);
    return total > kMaxBundleEntries;
  }
  return false;
}

// Entry names are only ever looked up, never turned into paths; still, a
// manifest that points outside the archive's own folders is not a bundle
// any honest writer makes.
bool is_bundle_name(std::string_view name) {
  // Refusing NUL matters for the lookup too: find_entry passes the name as a C string, which would
  // end at the first NUL and could match a different, shorter entry. This check therefore has to
  // come before the lookups.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  // Catches names that begin with a drive letter, such as "C:mix.wav".
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  // Whole path parts are compared, so "audio/../mix.wav" is refused while "mix..wav" passes.
  for (auto part : split_any(name, "/"))
    if (part == "..") return false;
  return true;
}

// A missing extension and one that is not valid UTF-8 both come back empty, which matches no known
// type in the callers.
std::string lower_extension(std::string_view name) {
  const auto ext = file_extension(name);
  if (!ext || !is_valid_utf8(*ext)) return {};
  return ascii_lower(*ext);
}

// Answers the subtype for the data URL, which is why "jpg" becomes "jpeg". The type is judged by
// the name alone and the image bytes are not looked at.
std::optional<std::string> cover_image_type(std::string_view name) {
  const std::string ext = lower_extension(name);
  if (ext == "png") return "png";
  if (ext == "jpg" || ext == "jpeg") return "jpeg";
  if (ext == "webp") return "webp";
  return std::nullopt;
}

// The result becomes part of a file name on disk, so it can only be one of the listed extensions:
// "Mix.FLAC" gives "flac", and "mix.exe" or a name without an extension gives "wav".
std::string staged_extension(std::string_view name) {
  const std::string ext = lower_extension(name);
  for (auto kept : kKeptAudioExtensions)
    if (ext == kept) return ext;
  return "wav";
}

std::string utc_date(int64_t now_ms) {
  using namespace std::chrono;
  // Rounds down to the start of the UTC day: 86,400,000 ms gives 1970-01-02, and a time before
  // 1970 still falls on the right day.
  const auto day = floor<days>(sys_time<milliseconds>(milliseconds(now_ms)));
  const year_month_day ymd(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

// Errors are dropped on purpose: this runs as cleanup, and the callers go on to report the failure
// that led to it.
void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// Staging folders of imports that never finished (the program ended during
// a copy) are taken away before the next import starts; imports run one at
// a time, so none of them is in use.
void sweep_interrupted_imports(const fs::path& imports) {
  std::error_code ec;
  // A missing imports folder sets the error code and the loop does not run. Finished imports are
  // spared because their folder names start with the release id and not with the staging prefix.
  for (fs::directory_iterator it(imports, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(kStagingPrefix)) remove_folder(it->path());
  }
}

std::expected<void, std::string> copy_entry_to(zip_t* archive, const Entry& entry, const std::string& asset,
                                               const fs::path& target) {
  // O_NOFOLLOW makes the open fail if the target name is a symbolic link, so data is not written
  // through it to another place.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected("Failed to stage " + asset + ": " + os_error_text(errno));
  // The size plus one cannot overflow here, since open_bundle has already refused entries above
  // the audio limit.
  auto copied = stream_entry(archive, entry, entry.size + 1, [&](const char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
      // One write may take only part of the block, so the loop continues from what was accepted
      // and repeats a call that a signal interrupted.
      const ssize_t w = ::write(fd, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return os_error_text(errno);
      done += static_cast<size_t>(w);
    }
    return std::string();
  });
  // The descriptor is closed before any result is examined, so no return below leaks it. A failed
  // close counts as a failed copy because some file systems report a write error only then. The
  // partial file is left for the caller, which removes the whole staging folder.
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (!copied) return std::unexpected("Failed to stage " + asset + ": " + copied.error());
  if (*copied > entry.size) return std::unexpected(zip_bomb(asset));
  if (closed) return std::unexpected("Failed to stage " + asset + ": " + os_error_text(closed));
  return {};
}

std::expected<OrganizerProject, std::string> stage_shared_release(const ShareManifest& manifest, const Json& value,
                                                                  zip_t* archive, const fs::path& staging,
                                                                  const std::string& release_id,
                                                                  const Clock& clock) {
  std::optional<std::string> cover_url;
  if (manifest.cover_asset) {
    auto bytes = read_bundle_entry(archive, *manifest.cover_asset, kMaxImportCoverBytes);
    if (!bytes) return std::unexpected(bytes.error());
    // A cover of an unknown type does not stop the import; the release simply gets no cover.
    if (auto type = cover_image_type(*manifest.cover_asset))
      cover_url = "data:image/" + *type + ";base64," + base64_encode(*bytes);
  }

  // One reading of the clock serves the ids, the date in the name and both time stamps, so they
  // agree with each other. The release id was drawn earlier by open_bundle and may carry a
  // slightly earlier time.
  auto now = now_ms(clock);
  if (!now) return std::unexpected(now.error());
  std::vector<OrganizerBounce> mixes;
  for (const auto& track : manifest.tracks) {
    OrganizerBounce mix = track.bounce;
    mix.id = new_import_id("bounce", *now);
    auto file_name = cache_file_name(mix.id, "import", staged_extension(track.audio_asset));
    if (!file_name) return std::unexpected(file_name.error());
    const auto entry = find_entry(archive, track.audio_asset);
    if (!entry) return std::unexpected(missing_entry(track.audio_asset));
    if (auto copied = copy_entry_to(archive, *entry, track.audio_asset, staging / *file_name); !copied)
      return std::unexpected(copied.error());
    mix.source_bounce_id = track.source_bounce_id;
    mix.owns_audio_file = true;
    // Only the bare file name for now, as the folder still has its staging name; open_bundle puts
    // the final folder in front after the rename.
    mix.source_path = *file_name;
    mixes.push_back(std::move(mix));
  }

  OrganizerProject release;
  release.id = release_id;
  release.name = manifest.name + " (imported " + utc_date(*now) + ")";
  release.artist = manifest.artist;
  release.release_date = manifest.release_date;
  release.notes = manifest.notes;
  release.release_type = manifest.release_type;
  release.cover_image_data_url = std::move(cover_url);
  release.created_at_ms = *now;
  release.updated_at_ms = *now;
  release.origin = "imported";
  release.origin_manifest = value;
  release.source_producer = manifest.source_producer;
  release.share_id = manifest.share_id;
  release.share_show_time = false;
  // mixes was filled in manifest order, so index i refers to the same track in both lists. The id
  // must be copied into final_bounce_id before the mix is moved into the track.
  for (size_t i = 0; i < manifest.tracks.size(); ++i) {
    OrganizerTrack track;
    track.id = new_import_id("track", *now);
    track.title = manifest.tracks[i].title;
    track.comment = manifest.tracks[i].comment;
    track.include_in_export = true;
    track.final_bounce_id = mixes[i].id;
    track.source_track_id = manifest.tracks[i].source_track_id;
    track.bounces.push_back(std::move(mixes[i]));
    release.tracks.push_back(std::move(track));
  }
  // Comment ids are keys of the whole library: the sender's ids would make
  // a second import of the same bundle collide with the first. The
  // originals stay in the stored manifest.
  for (auto& track : release.tracks)
    for (auto& mix : track.bounces)
      for (auto& comment : mix.timed_comments) comment.id = new_import_id("comment", *now);
  return release;
}

// Checks, stages and moves the audio into place; answers the release ready
// to save, or the error text before the open mapping.
std::expected<OrganizerProject, std::string> open_bundle(const fs::path& bundle, const fs::path& organizer,
                                                         const Clock& clock) {
  auto file = open_regular_file(bundle);
  if (!file) return std::unexpected("Could not open the share bundle: " + open_refusal_text(file.error()));
  const uint64_t length = file->size();
  if (length > kMaxBundleBytes) return std::unexpected(std::string("This file is larger than a share bundle should be."));
  if (declares_too_many_entries(file->fd(), length)) return std::unexpected(std::string(kTooManyFiles));

  // Ownership of the descriptor passes to the archive only if zip_fdopen succeeds; on failure it
  // is still ours and has to be closed by hand.
  const int fd = file->release();
  int zip_code = 0;
  Archive archive(zip_fdopen(fd, 0, &zip_code));
  if (!archive) {
    ::close(fd);
    return std::unexpected("This file is not a valid share bundle (not a zip): " + zip_error_text(zip_code));
  }
  // Counts again from the directory libzip has read, because the earlier look at the end record
  // may have given no verdict.
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || static_cast<uint64_t>(count) > kMaxBundleEntries) return std::unexpected(std::string(kTooManyFiles));

  auto text = read_bundle_entry(archive.get(), "manifest.json", kMaxManifestEntryBytes);
  if (!text) return std::unexpected(text.error());
  if (text->starts_with("\xEF\xBB\xBF"))
    return std::unexpected(std::string("manifest.json is not valid JSON: the text begins with a byte-order mark"));
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("manifest.json is not valid JSON: the text is not UTF-8"));
  auto value = parse_json(*text);
  if (!value) return std::unexpected("manifest.json is not valid JSON: " + value.error());
  // The reader gets a copy because the parsed value is still needed: stage_shared_release stores
  // it whole as the release's origin manifest.
  auto manifest = read_share_manifest(Json(*value));
  if (!manifest) return std::unexpected("manifest.json does not match the expected shape: " + manifest.error());

  if (manifest->format_version != kManifestFormatVersion) {
    return std::unexpected("This share bundle was made by a newer version of Tarrow (manifest format " +
                           std::to_string(manifest->format_version) + ", this app supports " +
                           std::to_string(kManifestFormatVersion) + "). Update Tarrow to import it.");
  }
  if (manifest->tracks.empty()) return std::unexpected(std::string("This share bundle has no tracks to import."));
  if (manifest->tracks.size() > kMaxImportTracks) {
    return std::unexpected("This share bundle has " + std::to_string(manifest->tracks.size()) +
                           " tracks, more than Tarrow will import (" + std::to_string(kMaxImportTracks) + " max).");
  }
  for (const auto& track : manifest->tracks) {
    if (!is_bundle_name(track.audio_asset))
      return std::unexpected("Share bundle names a file outside the bundle: " + track.audio_asset);
  }
  if (manifest->cover_asset && !is_bundle_name(*manifest->cover_asset))
    return std::unexpected("Share bundle names a file outside the bundle: " + *manifest->cover_asset);

  uint64_t total = 0;
  // The sum sticks at the largest value when it would overflow; wrapping around would turn a huge
  // total into a small one that passes the limit.
  auto add = [&total](uint64_t size) {
    total = size > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max() : total + size;
  };
  // An entry named by two tracks counts twice, as each track gets its own copy on disk. The sizes
  // are the declared ones, and copy_entry_to later holds each entry to them.
  for (const auto& track : manifest->tracks) {
    const auto entry = find_entry(archive.get(), track.audio_asset);
    if (!entry)
      return std::unexpected("Share bundle is missing the audio it references for \"" + track.title + "\": " + track.audio_asset);
    if (entry->size > kMaxImportAudioBytes)
      return std::unexpected("\"" + track.title + "\" is larger than Tarrow will import (500 MB max).");
    add(entry->size);
  }
  if (manifest->cover_asset) {
    const auto entry = find_entry(archive.get(), *manifest->cover_asset);
    if (!entry) return std::unexpected(std::string("Share bundle references a cover image that isn't in the archive."));
    if (entry->size > kMaxImportCoverBytes) return std::unexpected(std::string("The share bundle's cover image is unexpectedly large."));
    add(entry->size);
  }
  // Reaching the limit exactly is accepted: four tracks of 524,288,000 bytes without a cover make
  // 2,097,152,000 and pass.
  if (total > kMaxImportTotalBytes)
    return std::unexpected(std::string("This share bundle totals more than Tarrow will import (2000 MB max)."));

  auto now = now_ms(clock);
  if (!now) return std::unexpected(now.error());
  const std::string release_id = new_import_id("imported", *now);
  const fs::path imports = organizer / kImportsFolder;
  const fs::path staging = imports / (std::string(kStagingPrefix) + release_id);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected("Failed to prepare import staging: " + os_error_text(ec.value()));

  auto release = stage_shared_release(*manifest, *value, archive.get(), staging, release_id, clock);
  if (!release) {
    remove_folder(staging);
    return std::unexpected(release.error());
  }
  const fs::path folder = imports / release_id;
  // Both names lie in the same imports folder, so the rename moves no data and the final name
  // appears in one step. The error number is saved first because the cleanup may overwrite it.
  if (::rename(staging.c_str(), folder.c_str()) != 0) {
    const int err = errno;
    remove_folder(staging);
    return std::unexpected("Failed to finish importing the share bundle: " + os_error_text(err));
  }
  for (auto& track : release->tracks)
    for (auto& mix : track.bounces) mix.source_path = to_valid_utf8((folder / *mix.source_path).native());
  return release;
}

}  // namespace

std::string new_import_id(std::string_view prefix, int64_t now_ms) {
  // The counter starts at 0 in each process, and the time part keeps ids from different runs
  // apart. With the counter at 7, "track" at 1000 ms gives "track-1000-7".
  static std::atomic<uint64_t> counter{0};
  return std::string(prefix) + "-" + std::to_string(now_ms) + "-" + std::to_string(counter.fetch_add(1));
}

std::expected<OrganizerProject, std::string> import_shared_release(AppState& state, const std::string& zip_path) {
  fs::path organizer;
  {
    // The lock is held only while the folder is looked up. Unpacking may take long, so it runs
    // unlocked, and the lock is taken again for the save.
    auto storage = expect_storage_lock(state.storage_state);
    auto dir = organizer_dir(*storage);
    if (!dir) return std::unexpected(dir.error());
    organizer = std::move(*dir);
  }
  sweep_interrupted_imports(organizer / kImportsFolder);

  auto release = map_result_error_with_subject(open_bundle(zip_path, organizer, *state.clock), "SHARED_RELEASE_OPEN",
                                               "Opening the shared release", fs::path(zip_path));
  if (!release) return std::unexpected(release.error());

  auto storage = expect_storage_lock(state.storage_state);
  if (auto saved = save_release(*storage, *release); !saved) {
    // The folder already has its final name, so the sweep before the next import would not find
    // it; it has to be removed here.
    remove_folder(organizer / kImportsFolder / release->id);
    return std::unexpected(map_command_error("SHARED_RELEASE_SAVE", "Saving the shared release to your library", saved.error()));
  }
  return release;
}

}  // namespace tarrow
