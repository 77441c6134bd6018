// The producer's notebook in the library. The page owns a note's words and
// time stamps; the library keeps whichever copy is newest. The notebook an
// older page kept in its own storage is carried in once: a fact in
// library_facts records it, written in the same transaction as the notes, so
// a carry-in that fails leaves nothing behind and is tried again.
#pragma once

#include "base/json_read.h"
#include "base/json_write.h"
#include "storage/storage.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr std::string_view kNotesImportedFact = "notes_imported_at_ms";

struct ProducerNote {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> project_id;  // a soft link: the project may be gone
  int64_t created_at_ms = 0;
  int64_t updated_at_ms = 0;
  bool operator==(const ProducerNote&) const = default;
};

void write_json(JsonWriter& w, const ProducerNote& note);

// An object with the six keys (project_id may be missing or null, other keys
// ignored), or the array of the six values in order.
std::expected<ProducerNote, std::string> read_producer_note(const Json& value);

// Writes the note unless the library holds a copy edited later; answers
// whether it wrote.
std::expected<bool, std::string> upsert_producer_note(const Storage& storage, const ProducerNote& note);
// Newest edit first, ties by id.
std::expected<std::vector<ProducerNote>, std::string> read_producer_notes(const Storage& storage);
std::expected<void, std::string> remove_producer_note(const Storage& storage, std::string_view id);
// Carries the notes in unless that was done before; answers whether this
// call did it. All of it or nothing is stored.
std::expected<bool, std::string> import_notes_once(const Storage& storage, const std::vector<ProducerNote>& notes,
                                                   int64_t now_ms);

}  // namespace tarrow
