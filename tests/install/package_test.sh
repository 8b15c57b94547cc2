#!/usr/bin/env bash
# `cpack -G DEB` from the build's own configuration, into a scratch directory: one .deb whose
# control data names the package, a maintainer, a description and a section, whose files are
# the binary and both man pages under /usr, and whose binary runs from a scratch root it was
# unpacked into with `dpkg -x`.
# Usage: package_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
build_dir=$2
. "$source_dir/tests/install/common.sh"
command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
command -v cpack >/dev/null || skip "cpack is not installed"

out="$scratch/package"
if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB failed"
  finish
fi
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "cpack made no single .deb: ${debs[*]}"; finish; }
deb=${debs[0]}
echo "package: ${deb##*/}"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = dishward ] || fail "Package: '$(field Package)', not dishward"
[ "$(field Version)" = 1.01 ] || fail "Version: '$(field Version)', not 1.01"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] ||
  fail "Maintainer: '$(field Maintainer)', not 'Name <address>'"
[[ "$(field Section)" =~ ^(utils|misc)$ ]] || fail "Section: '$(field Section)'"
field Description >"$scratch/description"
[ "$(wc -l <"$scratch/description")" -ge 2 ] || fail "Description has no long text"
grep -qi cpack "$scratch/description" && fail "Description is CPack's placeholder"
# Depends: what dpkg-shlibdeps found where it is installed (libc6 at least), else none.
if command -v dpkg-shlibdeps >/dev/null; then
  grep -q 'libc6' <<<"$(field Depends)" || fail "Depends: '$(field Depends)' lacks libc6"
fi

dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$scratch/contents"
for f in /usr/bin/dishward /usr/share/man/man1/dishward.1 /usr/share/man/man5/dward.cfg.5; do
  grep -qxF "$f" "$scratch/contents" || fail "not in the package: $f"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
[ -x "$root/usr/bin/dishward" ] || fail "the unpacked /usr/bin/dishward is not executable"
check_installed_binary "$root/usr/bin/dishward"
finish
