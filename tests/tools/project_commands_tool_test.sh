#!/usr/bin/env bash
# The project library's commands through the command tool against one real
# library: connect copies of the real project folders, rescan, refresh and
# list their sets, then the planner, notes, reflections and achievement
# commands, each answer checked by its text.
set -euo pipefail
tool="$1"
data_root="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/data"
music="$work/Music"
mkdir -p "$music"
cp -r "$data_root/projects/DHT_FREEZE Project" "$data_root/projects/ableton_test_project Project" "$music/"

run() { "$tool" --data "$data" "$@" 2>/dev/null; }
expect() {
  local want="$1"; shift
  local got
  got=$(run "$@") || { echo "$1 failed"; exit 1; }
  [ "$got" = "$want" ] || { echo "$1 answered: $got (wanted $want)"; exit 1; }
}
rejects() {
  local want="$1"; shift
  local err rc
  set +e
  err=$("$tool" --data "$data" "$@" 2>&1 >/dev/null); rc=$?
  set -e
  [ $rc -eq 1 ] && [ "$err" = "rejected: $want" ] || { echo "$1: $rc $err"; exit 1; }
}
# Prints a JavaScript expression over the JSON read from standard input, as
# `j`: a text as it is, anything else as JSON.
js() { node -e "const j = JSON.parse(require('fs').readFileSync(0, 'utf8')); const v = ($1); console.log(typeof v === 'string' ? v : JSON.stringify(v))"; }

expect 2 connect_project_folder "{\"path\":\"$music\"}"
expect 0 connect_project_folder "{\"path\":\"$music\"}"
projects=$(run list_projects)
[ "$(echo "$projects" | js 'j.length')" = 2 ] || { echo "projects: $projects"; exit 1; }
dht=$(echo "$projects" | js "j.find((p) => p.display_name === 'DHT_FREEZE').id")
facts=$(echo "$projects" | js "((p) => [p.folder_metadata.file_count, p.folder_metadata.audio_file_count, p.capture_count])(j.find((p) => p.id === '$dht'))")
[ "$facts" = "[3,1,1]" ] || { echo "DHT_FREEZE facts: $facts"; exit 1; }
expect 0 rescan_project_folder "{\"projectId\":\"$dht\"}"
expect '{"refreshed":2,"unavailable":0}' refresh_project_folder_metadata
expect "[{\"name\":\"DHT_FREEZE\",\"path\":\"$music/DHT_FREEZE Project/DHT_FREEZE.als\"}]" list_project_als_files "{\"projectId\":\"$dht\"}"
rejects '"No Ableton projects (.als) found in that folder."' connect_project_folder "{\"path\":\"$music/DHT_FREEZE Project/Samples\"}"

id=$(run create_project '{"displayName":" Night Drive /"}' | js 'j')
expect null rename_project "{\"projectId\":\"$id\",\"displayName\":\"Night Drive II\"}"
expect null archive_project "{\"projectId\":\"$id\"}"
rejects '"[PROJECT_ARCHIVE] Archiving the project: Project not found: nope"' archive_project '{"projectId":"nope"}'
expect null unarchive_project "{\"projectId\":\"$id\"}"
rejects '"[PROJECT_UNARCHIVE] Restoring the project: This project is not archived."' unarchive_project "{\"projectId\":\"$id\"}"
suggested=$(run suggest_music_folders)
case "$suggested" in \[*\]) ;; *) echo "suggestions: $suggested"; exit 1 ;; esac

task=$(run create_planner_task '{"id":"t1","title":" Bounce ","dueDate":"2024-02-29","dueTime":" 09:30 ","taskType":"Mix"}')
[ "$(echo "$task" | js "[j.title, j.due_time, j.task_type, j.completed]")" = '["Bounce","09:30","mix",false]' ] ||
  { echo "task: $task"; exit 1; }
rejects '"Choose a valid due date."' create_planner_task '{"id":"t2","title":"X","dueDate":"2023-02-29","taskType":"mix"}'
run update_planner_task '{"id":"t1","title":"Bounce","dueDate":"2024-03-01","taskType":"mix","completed":true}' >/dev/null
[ "$(run list_planner_tasks | js "j.map((t) => t.due_date)")" = '["2024-03-01"]' ] ||
  { echo "planner list"; exit 1; }
expect null delete_planner_task '{"id":"t1"}'
rejects '"[PLANNER_DELETE] Deleting the task: Planner task not found: t1"' delete_planner_task '{"id":"t1"}'

note='{"id":"n1","title":"Hook","body":"la","project_id":null,"created_at_ms":1,"updated_at_ms":5}'
expect true import_producer_notes "{\"notes\":[$note]}"
expect false import_producer_notes '{"notes":[]}'
expect false save_producer_note '{"note":{"id":"n1","title":"Old","body":"","created_at_ms":1,"updated_at_ms":4}}'
expect "[$note]" list_producer_notes
expect null delete_producer_note '{"id":"n1"}'

expect null add_report_reflection '{"id":"r1","scopeKey":"k","scopeLabel":"L","context":"c","text":"t","captureIds":"[]","evidenceIds":"[]","createdAtMs":7}'
expect null update_report_reflection '{"id":"r1","text":"u"}'
expect '[{"id":"r1","scope_key":"k","scope_label":"L","context":"c","text":"u","capture_ids":"[]","evidence_ids":"[]","created_at_ms":7}]' list_report_reflections
expect null delete_report_reflection '{"id":"r1"}'

facts=$(run get_achievement_facts)
[ "$(echo "$facts" | js "[j.project_count, j.captures, j.most_shared_device]")" = '[3,[],null]' ] ||
  { echo "facts: $facts"; exit 1; }
echo "project commands through the tool ok"
