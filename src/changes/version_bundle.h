// Everything the page needs about a list of takes in one call: per take its
// record and events, projected set, parameter changes, note edits, clip
// events and moments (after bringing its projection up to date), and the
// saves of all of them. Forgiving per take: one whose parts cannot be read is
// left out with a warning. A take that exists but whose projection could not
// be rebuilt, and the saves read, fail the whole bundle.
#pragma once

#include "records/change_records.h"
#include "storage/read_stop.h"
#include "storage/storage.h"

#include <expected>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kBundleLogTarget = "tarrow_studio_lib::storage";

std::expected<VersionBundle, std::string> read_version_bundle(const Storage& storage,
                                                              const std::vector<std::string>& session_ids);

// The same, handing each capture to `visit` as soon as it is read instead of
// holding them all (a long take's records run to a hundred megabytes), and
// answering the saves. The captures a failed saves read already handed over
// are to be dropped by the caller.
std::expected<std::vector<ObservedSave>, std::string> visit_version_bundle(
    const Storage& storage, const std::vector<std::string>& session_ids,
    const std::function<void(VersionCapture&)>& visit);

// One take of a bundle, as `visit_version_bundle` reads it: nothing when it
// is left out (with its warning); an error only when the take exists but its
// rebuild failed, or kReadGivenUp (without a warning) once `stop` is asked.
std::expected<std::optional<VersionCapture>, std::string> read_bundle_capture(const Storage& storage,
                                                                             const std::string& id,
                                                                             ReadStop stop = {});

// A first look at a bundle, for a record that opens on its newest work
// before the rest is read. A take holding at most `tail_rows` events is read
// whole (`Whole`); of the longer ones, the one that started last is handed
// over with only its latest `tail_rows` events and what was made from the
// first of them on, its schema and moments whole (`Latest`), and every other
// is named but not read (`Later`, with no capture). Takes left out are left
// out as `visit_version_bundle` leaves them; the saves are all of them.
enum class FirstLookPart { Whole, Latest, Later };
std::expected<std::vector<ObservedSave>, std::string> visit_version_bundle_first(
    const Storage& storage, const std::vector<std::string>& session_ids, size_t tail_rows,
    const std::function<void(VersionCapture*, const std::string& id, FirstLookPart part)>& visit);

// The rest of a version bundle whose first look the page already has, read
// and handed out one piece at a time: a long take's records run to tens of
// megabytes, which the page takes in bounded pieces it can fold in between
// frames instead of one answer it must read in a single stretch.

// Events and changes a piece holds at most.
inline constexpr size_t kBundlePieceRows = 10'000;
// The latest events a first look at a long take holds: a screenful of its
// record many times over, and quick to read and to model.
inline constexpr size_t kBundleFirstLookRows = 2'000;

// Held readings, by their handle. Takes are read ahead of the page, each on
// a thread of its own: the first as the reading is held, alone; once it is
// read, the next ones, and more each time the pieces of one are taken over.
// One take is read ahead, and one more for each idle core up to three, so at
// most four takes' pieces are held at a time (the one being handed out among
// them).
class BundlePieces {
 public:
  // Holds the reading of `pending` (each an index into the whole bundle's
  // captures and the take's id) and answers its handle; its first take is
  // read at once. `most_ahead` (when not 0) fixes how many takes are read
  // ahead. The oldest held reading is let go when too many are held: its
  // reads under way stop early.
  std::string hold(const Storage& storage, std::vector<std::pair<size_t, std::string>> pending,
                   size_t most_ahead = 0);

  // Piece `number` (counted from 0, asked for in order) of a held reading:
  // {"capture": {...}, "more": bool}. The reading is let go after its last.
  // A piece asked for while up to three before it are still to be handed
  // out waits for them; one asked for twice, or after the last, is missing.
  std::expected<std::string, std::string> next(const std::string& handle, int64_t number);

  // Waits until no take of any reading is being read (those of readings let
  // go included): for a caller that must not leave reads behind it.
  void settle();

  static BundlePieces& shared();
};

}  // namespace tarrow
