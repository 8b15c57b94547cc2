#!/usr/bin/env bash
# The alert rules in contrib/prometheus/: `promtool check rules` accepts them, and their unit
# tests (dishward-rules-test.yml: a healthy station and each dead state) pass.
# Usage: monitoring_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
. "$source_dir/tests/install/common.sh"

command -v promtool >/dev/null || skip "promtool is not installed (Debian package prometheus)"
rules="$source_dir/contrib/prometheus/dishward-rules.yml"
promtool check rules "$rules" >"$scratch/check" 2>&1 ||
  fail "promtool check rules: $(cat "$scratch/check")"
# The tests name the rules by the path this checkout has.
sed "s|^  - RULES\$|  - $rules|" "$source_dir/tests/install/dishward-rules-test.yml" \
  >"$scratch/rules-test.yml"
promtool test rules "$scratch/rules-test.yml" >"$scratch/test" 2>&1 ||
  fail "promtool test rules: $(cat "$scratch/test")"
finish
