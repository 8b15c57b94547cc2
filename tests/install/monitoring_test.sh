#!/usr/bin/env bash
# The alert rules and the Grafana dashboard in contrib/: `promtool check rules` accepts the
# rules, and their tests beside them (dishward-rules-test.yml: a healthy station and each dead
# state) pass, where the sources keep them and where `cmake --install` puts them; every query of
# the dashboard is one promtool accepts and, over the metrics file of a pass, returns something.
# Usage: monitoring_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
build_dir=$2
# shellcheck source=tests/install/common.sh
. "$source_dir/tests/install/common.sh"

command -v promtool >/dev/null || skip "promtool is not installed (Debian package prometheus)"
command -v python3 >/dev/null || skip "python3 is not installed"
prefix="$scratch/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "cmake --install failed"; finish; }
examples="$prefix/share/doc/dishward/examples"
for f in prometheus/dishward-rules.yml prometheus/dishward-rules-test.yml grafana/dishward.json; do
  [ -f "$examples/$f" ] || fail "not installed: share/doc/dishward/examples/$f"
done
# The rules' tests run from another directory, as a sysop would, with the rules beside them.
for dir in "$source_dir/contrib/prometheus" "$examples/prometheus"; do
  [ -f "$dir/dishward-rules-test.yml" ] || continue
  promtool check rules "$dir/dishward-rules.yml" >"$scratch/check" 2>&1 ||
    fail "promtool check rules: $(cat "$scratch/check")"
  (cd "$scratch" && promtool test rules "$dir/dishward-rules-test.yml") >"$scratch/test" 2>&1 ||
    fail "promtool test rules ${dir#"$scratch"/}: $(cat "$scratch/test")"
done

# The dashboard's queries over what a pass of the sample station, labelled north, writes.
make_station "$scratch/north" no
(cd "$scratch/north/prog" && ASAN_OPTIONS=detect_leaks=0 "$build_dir/dishward" \
  --metrics "$scratch/north.prom" --metrics-station north </dev/null >/dev/null 2>&1) ||
  fail "pass of the sample station: status $?"
python3 "$source_dir/tests/install/dashboard_queries.py" "$source_dir/contrib/grafana/dishward.json" \
  "$scratch/north.prom" "$scratch/dashboard-rules.yml" "$scratch/dashboard-test.yml" \
  2>"$scratch/shape" || fail "the dashboard: $(cat "$scratch/shape")"
promtool check rules "$scratch/dashboard-rules.yml" >"$scratch/check" 2>&1 ||
  fail "promtool check rules on the dashboard's queries: $(cat "$scratch/check")"
promtool test rules "$scratch/dashboard-test.yml" >"$scratch/test" 2>&1 ||
  fail "the dashboard's queries return nothing over a pass's metrics: $(cat "$scratch/test")"
finish
