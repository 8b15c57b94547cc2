#!/usr/bin/env bash
# The scheduling files in contrib/: `systemd-analyze verify` accepts the three units without a
# word (they run the binary installed into a scratch prefix, whose man pages their
# Documentation= names), and the cron.d file has the fields cron.d needs on every job line.
# Usage: schedule_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
build_dir=$2
. "$source_dir/tests/install/common.sh"

# /etc/cron.d: minute, hour, day, month, weekday, user, command; variable lines and comments.
while IFS= read -r line; do
  case "$line" in '' | '#'*) continue ;; esac
  [[ "$line" =~ ^[A-Z_]+= ]] && continue
  read -r -a f <<<"$line"
  if [ ${#f[@]} -lt 7 ] || [ "${f[5]}" != dishward ]; then
    fail "contrib/cron/dishward: not 'm h dom mon dow dishward command': $line"
  elif [[ "${f[*]:6}" != "cd "*" && /usr/bin/dishward "* ]]; then
    fail "contrib/cron/dishward: the job does not cd to the program directory first: $line"
  fi
done <"$source_dir/contrib/cron/dishward"
[ -z "$(tail -c 1 "$source_dir/contrib/cron/dishward")" ] ||
  fail "contrib/cron/dishward: the last line has no line end (cron ignores it)"

if ! command -v systemd-analyze >/dev/null; then
  [ "$failures" -eq 0 ] || finish
  skip "systemd-analyze is not installed; the cron file passed"
fi
prefix="$scratch/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
units="$scratch/units"
mkdir "$units"
for unit in dishward.service dishward.timer dishward.path; do
  sed "s|/usr/bin/dishward|$prefix/bin/dishward|g" "$source_dir/contrib/systemd/$unit" >"$units/$unit"
done
status=0
(cd "$units" && MANPATH="$prefix/share/man" SYSTEMD_LOG_COLOR=0 systemd-analyze verify \
  ./dishward.service ./dishward.timer ./dishward.path) >"$scratch/verify" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ -s "$scratch/verify" ]; then
  fail "systemd-analyze verify: status $status"
  cat "$scratch/verify" >&2
fi
finish
