/*
 * Gathers records through the same calls a JsonWriter takes and writes them as columns instead of
 * objects. Each field adds a cell to the column of its key and kind; the list of columns a record
 * used is its shape, and neighbouring records of equal shape are counted as one run. To read the
 * rows back, follow the runs and take the next cell from each column the shape names. Writing the
 * columns also fills the TextTable, so the table must be written after them.
 */
#include "records/column_rows.h"

#include <algorithm>
#include <unordered_set>

namespace tarrow {

namespace {

// Whole numbers a page sums exactly: with every number at most 2^52 in
// size, every step is at most 2^53 and every running sum is exact in a double.
constexpr uint64_t kExactWhole = uint64_t(1) << 52;

// A text that is a prefix followed by a number written plainly (no leading
// zero, few enough digits to read back exactly), as row ids are.
struct Numbered {
  // A view into the text that was split, valid only as long as that text.
  std::string_view prefix;
  uint64_t number = 0;
};

// Splits "ev-120" into "ev-" and 120. "ev-007" is refused, as 7 would read back as "ev-7"; "ev-0"
// is accepted, and so is "42", with an empty prefix.
std::optional<Numbered> numbered(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= '0' && text[text.size() - 1 - digits] <= '9') {
    ++digits;
  }
  // Fifteen digits stay below 10^15, which is under kExactWhole, so the deltas of such numbers
  // also sum exactly.
  if (digits == 0 || digits > 15) return std::nullopt;
  const std::string_view number = text.substr(text.size() - digits);
  if (number.size() > 1 && number[0] == '0') return std::nullopt;
  Numbered n{text.substr(0, text.size() - digits), 0};
  for (const char d : number) n.number = n.number * 10 + uint64_t(d - '0');
  return n;
}

// The leading comma relies on a member already standing in the object. The caller writes the
// closing "]}".
void open_list(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":[";
}

}  // namespace

// Indexes follow the order of first use, and a repeated text gets its first index back.
uint32_t TextTable::index(std::string_view text) {
  const auto [at, added] = places_.try_emplace(text, uint32_t(texts_.size()));
  if (added) texts_.push_back(text);
  return at->second;
}

void TextTable::write(JsonWriter& w) const {
  w.begin_array();
  for (const auto text : texts_) w.value(text);
  w.end_array();
}

void TextTable::clear() {
  places_.clear();
  texts_.clear();
}

ColumnRows& ColumnRows::begin_object() {
  row_.clear();
  return *this;
}

// Adds a cell for `key` to the current record, making the column if there is none. One key used
// with two kinds gets two columns.
ColumnRows::Cell& ColumnRows::cell(std::string_view key, Kind kind) {
  const auto matches = [&](size_t i) {
    const Column& c = columns_[i];
    // An equal address settles the match without comparing the text, so the characters of a key
    // must not change while the rows are gathered; literals meet this.
    return c.kind == kind && c.key.size() == key.size() && (c.key_at == key.data() || c.key == key);
  };
  // Records of a list mostly have the keys of the one before them, so the
  // column at the same place in the last shape is tried first.
  size_t found = columns_.size();
  const size_t place = row_.size();
  if (!runs_.empty()) {
    const auto& last = shapes_[runs_.back().first];
    if (place < last.size() && matches(last[place])) found = last[place];
  }
  if (found == columns_.size()) {
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (matches(i)) {
        found = i;
        break;
      }
    }
  }
  if (found == columns_.size()) {
    columns_.push_back(Column{std::string(key), key.data(), kind, {}});
    // Takes over the storage of a column emptied by `clear`.
    if (!spare_.empty()) {
      columns_.back().cells = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  row_.push_back(uint16_t(found));
  return columns_[found].cells.emplace_back(Cell{{nullptr}, 0, false});
}

// Closes the record. Shapes A, A, B, A are stored as the list A, B with the runs (0, 2), (1, 1),
// (0, 1).
ColumnRows& ColumnRows::end_object() {
  ++rows_;
  if (!runs_.empty() && shapes_[runs_.back().first] == row_) {
    ++runs_.back().second;
    return *this;
  }
  const auto known = std::find(shapes_.begin(), shapes_.end(), row_);
  const auto shape = uint32_t(known - shapes_.begin());
  if (known == shapes_.end()) shapes_.push_back(row_);
  runs_.emplace_back(shape, 1);
  return *this;
}

void ColumnRows::clear() {
  for (auto& c : columns_) {
    c.cells.clear();
    spare_.push_back(std::move(c.cells));
  }
  columns_.clear();
  row_.clear();
  shapes_.clear();
  runs_.clear();
  rows_ = 0;
}

void ColumnRows::write_column(JsonWriter& w, const Column& c, TextTable& texts) const {
  // Text is appended to the writer's output directly from here on, so each branch below must
  // complete exactly one JSON object.
  std::string& out = w.raw_value();
  out += "{\"key\":";
  append_json_string(out, c.key);
  // Writes each number as its difference from the last one that was not null, starting from 0:
  // 100, null, 105 become 100, null, 5.
  const auto deltas = [&](const auto& number_of) {
    int64_t last = 0;
    for (size_t i = 0; i < c.cells.size(); ++i) {
      if (i) out += ',';
      if (c.cells[i].null) {
        out += "null";
        continue;
      }
      const int64_t n = number_of(c.cells[i]);
      append_json_number(out, n - last);
      last = n;
    }
    out += "]}";
  };
  const auto texts_at = [](const Cell& cell) { return std::string_view(cell.text, cell.size); };
  switch (c.kind) {
    case Kind::Text: {
      // Ids that run on go as numbers; any other text, or ids that repeat
      // (a track's id on each of its moves), once in the table, so that the
      // page's records share it.
      std::optional<std::string_view> prefix;
      std::vector<uint64_t> numbers;
      bool serial = true;
      bool rising = true;
      for (const auto& cell : c.cells) {
        if (cell.null) continue;
        const auto n = numbered(texts_at(cell));
        // `numbers.back()` is reached only when `prefix` is set, and then `numbers` holds at least
        // one entry.
        if (!n || (prefix && (*prefix != n->prefix || n->number == numbers.back()))) {
          serial = false;
          break;
        }
        rising = rising && (numbers.empty() || n->number > numbers.back());
        prefix = n->prefix;
        numbers.push_back(n->number);
      }
      // Strictly rising numbers cannot repeat, so the set is needed only when the order falls
      // somewhere. 5, 3, 4 stays serial with deltas 5, -2, 1, while 5, 3, 5 goes to the table.
      if (serial && prefix && !rising) {
        std::unordered_set<uint64_t> seen;
        for (const auto n : numbers) {
          if (!seen.insert(n).second) {
            serial = false;
            break;
          }
        }
      }
      // A column of nulls alone has no prefix and is written as texts.
      if (serial && prefix) {
        out += ",\"prefix\":";
        append_json_string(out, *prefix);
        open_list(out, "deltas");
        deltas([&](const Cell& cell) { return int64_t(numbered(texts_at(cell))->number); });
        return;
      }
      open_list(out, "texts");
      std::string_view last;
      uint32_t last_index = 0;
      bool any = false;
      for (size_t i = 0; i < c.cells.size(); ++i) {
        if (i) out += ',';
        if (c.cells[i].null) {
          out += "null";
          continue;
        }
        const std::string_view text = texts_at(c.cells[i]);
        // A run of one text is looked up once. `any` makes an empty first text get its index,
        // since it would otherwise equal the initial `last`.
        if (!any || text.size() != last.size() || text != last) {
          last_index = texts.index(text);
          last = text;
          any = true;
        }
        append_json_number(out, uint64_t(last_index));
      }
      out += "]}";
      return;
    }
    case Kind::Signed:
    case Kind::Unsigned: {
      const bool is_signed = c.kind == Kind::Signed;
      // One number beyond the limit sends the whole column out undifferenced.
      const bool exact = std::all_of(c.cells.begin(), c.cells.end(), [&](const Cell& cell) {
        if (cell.null) return true;
        return is_signed ? int64_t(cell.whole) >= -int64_t(kExactWhole) && int64_t(cell.whole) <= int64_t(kExactWhole)
                         : cell.whole <= kExactWhole;
      });
      if (exact) {
        open_list(out, "deltas");
        deltas([](const Cell& cell) { return int64_t(cell.whole); });
        return;
      }
      open_list(out, "numbers");
      for (size_t i = 0; i < c.cells.size(); ++i) {
        if (i) out += ',';
        if (c.cells[i].null) {
          out += "null";
        } else if (is_signed) {
          append_json_number(out, int64_t(c.cells[i].whole));
        } else {
          append_json_number(out, c.cells[i].whole);
        }
      }
      out += "]}";
      return;
    }
    // Fractions are written as they are, since sums of rounded differences need not return the
    // same values.
    case Kind::Number:
      open_list(out, "numbers");
      for (size_t i = 0; i < c.cells.size(); ++i) {
        if (i) out += ',';
        if (c.cells[i].null) {
          out += "null";
        } else {
          append_json_number(out, c.cells[i].number);
        }
      }
      out += "]}";
      return;
    case Kind::Flag:
      open_list(out, "flags");
      for (size_t i = 0; i < c.cells.size(); ++i) {
        if (i) out += ',';
        out += c.cells[i].null ? "null" : c.cells[i].flag ? "true" : "false";
      }
      out += "]}";
      return;
  }
}

void ColumnRows::write(JsonWriter& w, TextTable& texts) const {
  w.begin_object().key("shapes").begin_array();
  for (const auto& shape : shapes_) {
    w.begin_array();
    for (const auto column : shape) w.value(uint64_t(column));
    w.end_array();
  }
  w.end_array().key("runs").begin_array();
  // The pairs are written flat, shape then count, so the runs above become 0, 2, 1, 1, 0, 1.
  for (const auto& [shape, count] : runs_) w.value(uint64_t(shape)).value(count);
  w.end_array().key("columns").begin_array();
  for (const auto& c : columns_) write_column(w, c, texts);
  w.end_array().end_object();
}

}  // namespace tarrow
