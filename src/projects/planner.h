// The studio planner's dated tasks, kept in the library beside the captured
// history. Every created or edited task passes validate_planner_task first,
// which stores texts trimmed and the type in lower case; an update answers
// the row as the same statement wrote it, so a committed change is never
// reported as a failure.
#pragma once

#include "base/json_write.h"
#include "storage/storage.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

inline constexpr size_t kMaxTaskIdBytes = 128;
inline constexpr size_t kMaxTaskTitleChars = 160;
inline constexpr size_t kMaxTaskTimeBytes = 5;
inline constexpr size_t kMaxTaskProjectBytes = 128;
inline constexpr size_t kMaxTaskNotesBytes = 4000;

inline constexpr std::string_view kTaskCreateRetry = "Could not create this task. Please try again.";
inline constexpr std::string_view kTaskUpdateRetry = "Could not update this task. Please try again.";
inline constexpr std::string_view kTaskNameMissing = "Give the task a name.";
inline constexpr std::string_view kTaskNameTooLong = "Task names must be 160 characters or fewer.";
inline constexpr std::string_view kTaskDateInvalid = "Choose a valid due date.";
inline constexpr std::string_view kTaskTimeInvalid = "Choose a valid task time.";
inline constexpr std::string_view kTaskTypeInvalid = "Choose an artist, mix, master, or admin task type.";

struct PlannerTask {
  std::string id;
  std::string title;
  std::string due_date;  // YYYY-MM-DD
  std::optional<std::string> due_time;  // HH:MM
  std::string task_type;  // artist, mix, master or admin
  std::optional<std::string> project_id;
  std::optional<std::string> notes;
  bool completed = false;
  int64_t created_at_ms = 0;
  int64_t updated_at_ms = 0;
  bool operator==(const PlannerTask&) const = default;
};

void write_json(JsonWriter& w, const PlannerTask& task);

// The fields a producer edits, as given or as checked.
struct PlannerFields {
  std::string title;
  std::string due_date;
  std::optional<std::string> due_time;
  std::string task_type;
  std::optional<std::string> project_id;
  std::optional<std::string> notes;
};

// Absent, or the trimmed text (blank counts as absent), or "{label} is too
// long." past `limit` bytes.
std::expected<std::optional<std::string>, std::string> check_optional_text(const std::optional<std::string>& text,
                                                                          size_t limit, std::string_view label);

// The fields checked in the order title, date, time, type, project, notes;
// the first failure's text, or the fields as they are stored.
std::expected<PlannerFields, std::string> validate_planner_task(const PlannerFields& fields);

// A task id as given by the page, trimmed; nothing when empty or too long.
std::optional<std::string> planner_task_id(std::string_view id);

std::expected<std::vector<PlannerTask>, std::string> read_planner_tasks(const Storage& storage);
std::expected<PlannerTask, std::string> insert_planner_task(const Storage& storage, std::string_view id,
                                                            const PlannerFields& fields);
std::expected<PlannerTask, std::string> edit_planner_task(const Storage& storage, std::string_view id,
                                                          const PlannerFields& fields, bool completed);
std::expected<void, std::string> remove_planner_task(const Storage& storage, std::string_view id);

}  // namespace tarrow
