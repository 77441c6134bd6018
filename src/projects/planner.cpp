/*
 * Checks planner tasks and keeps them in the planner_tasks table. Validation builds a new, cleaned
 * set of fields; insert and edit bind whatever they receive without checking it, so a caller must
 * validate first and pass on the result, not its own input. Each store function opens its own
 * connection and runs a single statement, whose failure is returned with a prefix naming the step.
 * Insert and edit assemble the task they return from the values they bound, without a second
 * query.
 */
#include "projects/planner.h"

#include "storage/row_columns.h"
#include "projects/store_failure.h"

#include "base/text.h"

#include <algorithm>
#include <array>

namespace tarrow {
namespace {

constexpr std::array<std::string_view, 4> kTaskTypes = {"artist", "mix", "master", "admin"};

size_t code_points(std::string_view text) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é", two bytes long,
  // counts as one.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Reads ASCII digits only: a sign or a blank is not a number here.
std::optional<unsigned> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // There is no overflow check: callers pass at most four digits, so the value stays at or below
    // 9999.
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

unsigned days_in_month(unsigned year, unsigned month) {
  switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    // Century years are leap years only when 400 divides them: 2000 and 2024 have 29 days, 1900
    // has 28.
    case 2: return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 29 : 28;
    // Any other number also gets 31, so the month must be checked before calling.
    default: return 31;
  }
}

bool valid_due_date(std::string_view d) {
  // The length test comes first because it makes the two index reads valid. It also demands zero
  // padding: "2024-2-9" is refused. Reading by text order relies on that fixed width.
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  const auto year = digits(d.substr(0, 4)), month = digits(d.substr(5, 2)), day = digits(d.substr(8, 2));
  // The month range is settled here, before days_in_month is asked below. The year 0000 is
  // refused.
  if (!year || !month || !day || *year == 0 || *month < 1 || *month > 12) return false;
  return *day >= 1 && *day <= days_in_month(*year, *month);
}

bool valid_due_time(std::string_view t) {
  if (t.size() != 5 || t[2] != ':') return false;
  const auto hour = digits(t.substr(0, 2)), minute = digits(t.substr(3, 2));
  // The values are unsigned, so upper bounds are enough: "23:59" passes and "24:00" does not.
  return hour && minute && *hour < 24 && *minute < 60;
}

bool is_opt_text(const Statement& st, int col) { return st.is_null(col) || column_is_text(st, col); }

}  // namespace

void write_json(JsonWriter& w, const PlannerTask& t) {
  w.begin_object()
      .field("id", t.id)
      .field("title", t.title)
      .field("due_date", t.due_date)
      .field("due_time", t.due_time)
      .field("task_type", t.task_type)
      .field("project_id", t.project_id)
      .field("notes", t.notes)
      .field("completed", t.completed)
      .field("created_at_ms", t.created_at_ms)
      .field("updated_at_ms", t.updated_at_ms)
      .end_object();
}

std::expected<std::optional<std::string>, std::string> check_optional_text(const std::optional<std::string>& text,
                                                                          size_t limit, std::string_view label) {
  if (!text) return std::optional<std::string>{};
  const std::string_view trimmed = trim_text(*text);
  if (trimmed.empty()) return std::optional<std::string>{};
  // The limit applies after trimming and counts bytes, unlike the title's, which counts code
  // points.
  if (trimmed.size() > limit) return std::unexpected(std::string(label) + " is too long.");
  return std::optional<std::string>(std::string(trimmed));
}

std::expected<PlannerFields, std::string> validate_planner_task(const PlannerFields& f) {
  PlannerFields out;
  out.title = std::string(trim_text(f.title));
  if (out.title.empty()) return std::unexpected(std::string(kTaskNameMissing));
  if (code_points(out.title) > kMaxTaskTitleChars) return std::unexpected(std::string(kTaskNameTooLong));

  // The date is the one text not trimmed, so a blank around it makes it invalid.
  if (!valid_due_date(f.due_date)) return std::unexpected(std::string(kTaskDateInvalid));
  out.due_date = f.due_date;

  // The length is judged before the form: "12:300" is reported as too long, while "1230" reaches
  // the next check and is reported as an invalid time.
  auto time = check_optional_text(f.due_time, kMaxTaskTimeBytes, "Task time");
  if (!time) return std::unexpected(time.error());
  if (*time && !valid_due_time(**time)) return std::unexpected(std::string(kTaskTimeInvalid));
  out.due_time = std::move(*time);

  // Trimmed and lowered before the lookup, so " Mix " is accepted and stored as "mix".
  out.task_type = ascii_lower(trim_text(f.task_type));
  if (std::find(kTaskTypes.begin(), kTaskTypes.end(), out.task_type) == kTaskTypes.end())
    return std::unexpected(std::string(kTaskTypeInvalid));

  // Only the length is checked; whether such a project exists is not looked up here.
  auto project = check_optional_text(f.project_id, kMaxTaskProjectBytes, "Project reference");
  if (!project) return std::unexpected(project.error());
  out.project_id = std::move(*project);

  auto notes = check_optional_text(f.notes, kMaxTaskNotesBytes, "Task notes");
  if (!notes) return std::unexpected(notes.error());
  out.notes = std::move(*notes);
  return out;
}

std::optional<std::string> planner_task_id(std::string_view id) {
  const std::string_view trimmed = trim_text(id);
  if (trimmed.empty() || trimmed.size() > kMaxTaskIdBytes) return std::nullopt;
  return std::string(trimmed);
}

std::expected<std::vector<PlannerTask>, std::string> read_planner_tasks(const Storage& storage) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // Open tasks come first, then by date and time. Zero-padded text sorts chronologically, and
  // '99:99' lies beyond every valid time, so a task without a time follows the timed ones of its
  // day.
  auto st = conn->prepare(
      "SELECT id, title, due_date, due_time, task_type, project_id, notes, completed,\n"
      "created_at_ms, updated_at_ms\n"
      "FROM planner_tasks\n"
      "ORDER BY completed ASC, due_date ASC, COALESCE(due_time, '99:99') ASC,\n"
      "created_at_ms ASC");
  if (!st) return prefixed_failure("Failed to prepare planner task query: ", st.error());
  std::vector<PlannerTask> tasks;
  // The flag only picks the error text: a failure on the first step is one of reading, a later one
  // is one of collecting.
  for (bool first = true;; first = false) {
    auto row = st->step();
    if (!row)
      return prefixed_failure(first ? "Failed to read planner tasks: " : "Failed to collect planner tasks: ",
                              row.error());
    if (!*row) break;
    // SQLite may hold a value of another type than its column declares, so types are checked
    // before the values are read. One bad row fails the whole list instead of being dropped
    // silently.
    if (!column_is_text(*st, 0) || !column_is_text(*st, 1) || !column_is_text(*st, 2) || !is_opt_text(*st, 3) ||
        !column_is_text(*st, 4) || !is_opt_text(*st, 5) || !is_opt_text(*st, 6) || !column_is_integer(*st, 7) ||
        !column_is_integer(*st, 8) || !column_is_integer(*st, 9))
      return prefixed_failure("Failed to collect planner tasks: ", "invalid column type");
    // Columns are matched by position: the SELECT list, the checks above and the field order of
    // PlannerTask have to change together.
    tasks.push_back(PlannerTask{st->text(0), st->text(1), st->text(2), st->opt_text(3), st->text(4), st->opt_text(5),
                                st->opt_text(6), st->int64(7) != 0, st->int64(8), st->int64(9)});
  }
  return tasks;
}

std::expected<PlannerTask, std::string> insert_planner_task(const Storage& storage, std::string_view id,
                                                            const PlannerFields& f) {
  // The clock is read first, so when it fails nothing has been opened or written.
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // Parameter 8 fills both time columns, so a new task starts with equal creation and update
  // times; it also starts as not completed.
  auto st = conn->prepare(
      "INSERT INTO planner_tasks (id, title, due_date, due_time, task_type, project_id, notes, completed, "
      "created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?8)");
  if (!st) return prefixed_failure("Failed to create planner task: ", st.error());
  st->bind(1, id).bind(2, f.title).bind(3, f.due_date).bind(4, f.due_time).bind(5, f.task_type).bind(6, f.project_id)
      .bind(7, f.notes).bind(8, *now);
  if (auto r = st->run(); !r) return prefixed_failure("Failed to create planner task: ", r.error());
  return PlannerTask{std::string(id), f.title, f.due_date, f.due_time, f.task_type, f.project_id, f.notes, false,
                     *now, *now};
}

std::expected<PlannerTask, std::string> edit_planner_task(const Storage& storage, std::string_view id,
                                                          const PlannerFields& f, bool completed) {
  auto now = now_ms(storage);
  if (!now) return std::unexpected(now.error());
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  // The creation time comes back from the update itself: a separate read
  // after the commit could fail and report a saved change as lost.
  auto st = conn->prepare(
      "UPDATE planner_tasks SET title = ?2, due_date = ?3, due_time = ?4, task_type = ?5, project_id = ?6, "
      "notes = ?7, completed = ?8, updated_at_ms = ?9 WHERE id = ?1 RETURNING created_at_ms");
  if (!st) return prefixed_failure("Failed to update planner task: ", st.error());
  st->bind(1, id).bind(2, f.title).bind(3, f.due_date).bind(4, f.due_time).bind(5, f.task_type).bind(6, f.project_id)
      .bind(7, f.notes).bind(8, completed).bind(9, *now);
  auto row = st->step();
  if (!row) return prefixed_failure("Failed to update planner task: ", row.error());
  // An update that matches no id is no SQL error; it simply returns no row, which is how an
  // unknown task is noticed.
  if (!*row) return prefixed_failure("Planner task not found: ", std::string(id));
  // Read before the next step, which would invalidate the current row's columns.
  const int64_t created = st->int64(0);
  // The change is committed when the statement runs to its end.
  if (auto done = st->step(); !done) return prefixed_failure("Failed to update planner task: ", done.error());
  return PlannerTask{std::string(id), f.title, f.due_date, f.due_time, f.task_type, f.project_id, f.notes, completed,
                     created, *now};
}

std::expected<void, std::string> remove_planner_task(const Storage& storage, std::string_view id) {
  auto conn = open_connection(storage);
  if (!conn) return std::unexpected(conn.error());
  auto st = conn->prepare("DELETE FROM planner_tasks WHERE id = ?1");
  if (!st) return prefixed_failure("Failed to delete planner task: ", st.error());
  st->bind(1, id);
  if (auto r = st->run(); !r) return prefixed_failure("Failed to delete planner task: ", r.error());
  // Deleting an absent row succeeds in SQL, so the change count tells the difference: deleting the
  // same id a second time answers "not found".
  if (conn->changes() == 0) return prefixed_failure("Planner task not found: ", std::string(id));
  return {};
}

}  // namespace tarrow
