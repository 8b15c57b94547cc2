#!/usr/bin/env bash
# `cpack -G DEB` from the build's own configuration, into a scratch directory: one .deb whose
# control data names the package, a maintainer, a description and a section, whose files are
# the binary, both man pages (compressed), the copyright file and the changelog under /usr,
# whose binary runs from a scratch root it was unpacked into with `dpkg -x`, and on which
# lintian reports nothing: no error, no warning, no note (an overridden tag is not reported).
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

while IFS= read -r line; do
  [ ${#line} -le 80 ] || fail "Description line over 80 characters: '$line'"
done <"$scratch/description"

dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$scratch/contents"
for f in /usr/bin/dishward /usr/share/man/man1/dishward.1.gz /usr/share/man/man5/dward.cfg.5.gz \
  /usr/share/doc/dishward/copyright /usr/share/doc/dishward/changelog.gz \
  /usr/share/lintian/overrides/dishward /usr/share/doc/dishward/README.md.gz \
  /usr/lib/systemd/system/dishward.service /usr/lib/systemd/system/dishward@.service \
  /usr/lib/systemd/system/dishward.timer /usr/lib/systemd/system/dishward@.timer \
  /usr/lib/systemd/system/dishward.path /usr/lib/systemd/system/dishward@.path \
  /usr/lib/sysusers.d/dishward.conf /usr/lib/tmpfiles.d/dishward.conf \
  /usr/share/doc/dishward/examples/station/DWARD.CFG \
  /usr/share/doc/dishward/examples/station/DWARD.CFG.commented \
  /usr/share/doc/dishward/examples/station/lists/UPLD.LST \
  /usr/share/doc/dishward/examples/cron/dishward \
  /usr/share/doc/dishward/examples/logrotate/dishward \
  /usr/share/bash-completion/completions/dishward; do
  grep -qxF "$f" "$scratch/contents" || fail "not in the package: $f"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
[ -x "$root/usr/bin/dishward" ] || fail "the unpacked /usr/bin/dishward is not executable"
check_installed_binary "$root/usr/bin/dishward"

# The copyright file in the machine-readable format, naming the licence of LICENSE.
copyright="$root/usr/share/doc/dishward/copyright"
if [ -f "$copyright" ]; then
  [ "$(head -n 1 "$copyright")" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "copyright: not the machine-readable format: '$(head -n 1 "$copyright")'"
  grep -qxF "Copyright: 2026 The Dishward developers" "$copyright" ||
    fail "copyright: no 'Copyright: 2026 The Dishward developers'"
  grep -qxF "License: Expat" "$copyright" || fail "copyright: no 'License: Expat'"
  grep -qF "Permission is hereby granted" "$source_dir/LICENSE" ||
    fail "LICENSE is not the MIT licence the copyright file names"
fi
# The changelog's latest entry is this version, signed by the package's maintainer.
changelog="$root/usr/share/doc/dishward/changelog.gz"
if [ -f "$changelog" ]; then
  zcat "$changelog" >"$scratch/changelog"
  [[ "$(head -n 1 "$scratch/changelog")" == "dishward ($(field Version)) "* ]] ||
    fail "changelog: first entry '$(head -n 1 "$scratch/changelog")' is not $(field Version)"
  grep -qF " -- $(field Maintainer)  " "$scratch/changelog" ||
    fail "changelog: not signed by '$(field Maintainer)'"
fi
# Hardening and the stripped binary, checked on the ELF itself as well as by lintian below; a
# sanitizer or fuzzing build makes no release package, so neither check is made on its.
release=yes
release_build "$build_dir" || release=no
if [ "$release" = no ]; then
  echo "note: not a release build (sanitizers, fuzzing or no hardening): no hardening or lintian check"
elif command -v readelf >/dev/null; then
  readelf -d "$root/usr/bin/dishward" >"$scratch/dynamic"
  grep -qE 'FLAGS_1.* NOW.* PIE' "$scratch/dynamic" || fail "dishward: not PIE with BIND_NOW"
  readelf -lW "$root/usr/bin/dishward" >"$scratch/segments"
  grep -q GNU_RELRO "$scratch/segments" || fail "dishward: no RELRO segment"
  readelf -SW "$root/usr/bin/dishward" >"$scratch/sections"
  grep -qF ' .comment ' "$scratch/sections" && fail "dishward: has a .comment section"
  readelf -sW --dyn-syms "$root/usr/bin/dishward" >"$scratch/symbols"
  grep -q '__stack_chk_fail' "$scratch/symbols" || fail "dishward: no stack protector"
  grep -qE '__[a-z_]+_chk@' "$scratch/symbols" || fail "dishward: no fortified calls"
fi

# The units and what they need; nothing enabled.
grep -E '^/etc/' "$scratch/contents" && fail "the package installs files under /etc"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$scratch" ./postinst ./postrm
for script in postinst postrm; do
  grep -vE '^ *#' "$scratch/$script" | grep -qE 'systemctl +(enable|start|restart)|deb-systemd-(helper +enable|invoke)' &&
    fail "$script enables or starts a unit"
done
mkdir -p "$root/etc"
DPKG_ROOT="$root" sh "$scratch/postinst" configure >"$scratch/postinst.log" 2>&1 ||
  { fail "postinst configure in a scratch root failed:"; cat "$scratch/postinst.log" >&2; }
grep -q '^dishward:x:[0-9]*:[0-9]*:[^:]*:/var/lib/dishward:' "$root/etc/passwd" 2>/dev/null ||
  fail "postinst made no user dishward with home /var/lib/dishward"
uid=$(grep '^dishward:' "$root/etc/passwd" 2>/dev/null | cut -d: -f3) || true
if [ ! -d "$root/var/lib/dishward" ] ||
  [ "$(stat -c %u "$root/var/lib/dishward")" != "${uid:-none}" ]; then
  fail "postinst made no /var/lib/dishward owned by the user"
fi
[ "$(stat -c '%u %a' "$root/run/dishward" 2>/dev/null)" = "${uid:-none} 755" ] ||
  fail "postinst made no /run/dishward of the user's, mode 755"
if command -v systemd-analyze >/dev/null; then
  verify_units "$root/usr/lib/systemd/system" /usr/bin/dishward "$root/usr/bin/dishward" \
    "$root/usr/share/man"
fi
# The sample station: 21 configuration lines, the notes after the same 21, real archives.
sample="$root/usr/share/doc/dishward/examples/station"
[ "$(wc -l <"$sample/DWARD.CFG")" -eq 21 ] || fail "sample DWARD.CFG: not 21 lines"
head -n 21 "$sample/DWARD.CFG.commented" | cmp -s - "$sample/DWARD.CFG" ||
  fail "DWARD.CFG.commented does not start with the sample's 21 lines"
(cd "$sample" && "$root/usr/bin/dishward" --check >"$scratch/check" 2>&1) || true
grep -q 'DWARD.CFG has' "$scratch/check" && fail "sample DWARD.CFG: --check: $(cat "$scratch/check")"
for zip in "$sample"/incoming/*.ZIP; do
  if command -v unzip >/dev/null; then
    unzip -tq "$zip" >/dev/null 2>&1 || fail "${zip##*/}: not a zip archive"
  else
    [ "$(head -c 4 "$zip" | od -An -tx1 | tr -d ' ')" = 504b0304 ] || fail "${zip##*/}: not a zip archive"
  fi
done

[ "$release" = yes ] || { finish; exit 0; }
# lintian: every tag, notes included, is either fixed or overridden with its reason.
if ! command -v lintian >/dev/null; then
  [ "$failures" -eq 0 ] || finish
  skip "lintian is not installed; the rest passed"
fi
lintian --display-info "$deb" >"$scratch/lintian" 2>"$scratch/lintian.err" || true
if grep -E '^[EWI]: ' "$scratch/lintian" >"$scratch/tags"; then
  fail "lintian reports:"
  cat "$scratch/tags" >&2
fi
grep -vF 'running with root privileges' "$scratch/lintian.err" >&2 || true
finish
