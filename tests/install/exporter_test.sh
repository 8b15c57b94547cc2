#!/usr/bin/env bash
# The metrics files as Debian's node exporter reads them: passes of two stations (north and
# south, as dishward@NAME runs them) made by the units' user under the units' umask 077 write
# into a textfile directory; the exporter, started on a free port as a user of its own with
# --collector.textfile.directory, serves over HTTP every series of both files, with their
# values, and no scrape error.
# Usage: exporter_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
build_dir=$2
. "$source_dir/tests/install/common.sh"

exporter=$(command -v prometheus-node-exporter || command -v node_exporter) ||
  skip "the node exporter is not installed (Debian package prometheus-node-exporter)"
[ "$(id -u)" -eq 0 ] || skip "not root: the passes and the exporter must run as users of their own"
for tool in setpriv curl python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# The station's user is the units' where the package made it; the exporter's is Debian's.
station_uid=$(id -u dishward 2>/dev/null || echo 65534)
exporter_uid=$(id -u prometheus 2>/dev/null || echo 65533)
[ "$exporter_uid" != "$station_uid" ] || exporter_uid=65533
as_user() {
  local uid=$1
  shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
}

chmod 0755 "$scratch"
textfile="$scratch/textfile"
mkdir "$textfile"
for name in north south; do
  make_station "$scratch/$name" no
done
chown -R "$station_uid:$station_uid" "$textfile" "$scratch/north" "$scratch/south"
for name in north south; do
  (cd "$scratch/$name/prog" && ASAN_OPTIONS=detect_leaks=0 as_user "$station_uid" \
    sh -c 'umask 077 && exec "$@"' sh "$build_dir/dishward" \
    --metrics "$textfile/dishward-$name.prom" --metrics-station "$name" \
    </dev/null >"$scratch/$name.out" 2>&1) || fail "pass of $name: status $?"
  mode=$(stat -c %a "$textfile/dishward-$name.prom")
  [ "$mode" = 644 ] || fail "dishward-$name.prom: mode $mode, not 644"
done

# The exporter on a port free a moment ago; another process may take it first: try again.
started=
for _ in 1 2 3 4 5; do
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  # setpriv itself in the background (it becomes the exporter), so that $! is the exporter and
  # the kill below ends it; a function there would leave it running behind its subshell.
  setpriv --reuid="$exporter_uid" --regid="$exporter_uid" --clear-groups "$exporter" \
    --web.listen-address="127.0.0.1:$port" --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$textfile" >"$scratch/exporter.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    if curl -sf "http://127.0.0.1:$port/metrics" >"$scratch/scrape" 2>/dev/null; then
      started=yes
      break 2
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
[ -n "$started" ] || { cat "$scratch/exporter.log" >&2; fail "the exporter did not start"; finish; }
kill "$pid"
wait "$pid" 2>/dev/null || true

grep -qx 'node_textfile_scrape_error 0' "$scratch/scrape" ||
  fail "scrape: $(grep '^node_textfile_scrape_error' "$scratch/scrape" || echo 'no node_textfile_scrape_error'); exporter: $(grep -i error "$scratch/exporter.log" | head -n 3)"
# Each sample of the files, labels in any order, values as numbers, must be in the scrape.
python3 - "$scratch/scrape" "$textfile"/*.prom >"$scratch/missing" <<'EOF'
import re, sys

sample = re.compile(r'([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
label = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')

def samples(path):
    found = {}
    for line in open(path):
        m = sample.match(line.rstrip('\n'))
        if line.startswith('#') or not m:
            continue
        labels = tuple(sorted(label.findall(m.group(2) or '')))
        found[(m.group(1), labels)] = float(m.group(3))
    return found

scraped = samples(sys.argv[1])
count = 0
for path in sys.argv[2:]:
    for key, value in samples(path).items():
        count += 1
        if scraped.get(key) != value:
            print(f'{key[0]}{dict(key[1])} = {value}: scraped {scraped.get(key)}')
if count == 0:
    print('the metrics files hold no sample')
EOF
if [ -s "$scratch/missing" ]; then
  fail "series of the metrics files not served by the exporter:"
  cat "$scratch/missing" >&2
fi
for name in north south; do
  grep -q "^dishward_last_run_timestamp_seconds{station=\"$name\"}" "$scratch/scrape" ||
    fail "scrape: no dishward_last_run_timestamp_seconds for $name"
done
finish
