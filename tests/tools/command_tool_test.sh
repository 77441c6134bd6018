#!/usr/bin/env bash
# The command tool against a fresh data folder: an empty session list, a
# rejection with its exact text, and an unknown name; and its list of every
# name a page call reaches.
set -euo pipefail
tool="$1"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

out=$("$tool" --data "$data" list_saved_sessions 2>/dev/null)
[ "$out" = "[]" ] || { echo "list_saved_sessions answered: $out"; exit 1; }
[ -f "$data/tarrow-studio.sqlite" ] || { echo "no library created"; exit 1; }

set +e
err=$("$tool" --data "$data" load_session_events '{"sessionId":"x"}' 2>&1 >/dev/null); rc=$?
set -e
[ $rc -eq 1 ] && [ "$err" = 'rejected: "Saved session not found: x"' ] || { echo "rejection: $rc $err"; exit 1; }

set +e
"$tool" --data "$data" no_such_command_here >/dev/null 2>&1; rc=$?
set -e
[ $rc -eq 2 ] || { echo "unknown command exited $rc"; exit 1; }
names=$("$tool" --list-commands)
# the shell's own commands, the subsystems' and the bridge's facilities
for want in get_keep_in_tray list_saved_sessions list_projects 'plugin:app|version'; do
  grep -qxF "$want" <<<"$names" || { echo "--list-commands lacks $want"; exit 1; }
done
[ "$names" = "$(LC_ALL=C sort -u <<<"$names")" ] || { echo "--list-commands is not sorted and unique"; exit 1; }
echo "command tool ok"
