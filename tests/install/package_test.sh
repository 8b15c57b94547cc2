#!/usr/bin/env bash
# The Debian source package built by `dpkg-buildpackage -us -uc` out of a copy of the tree (the
# build leaves nothing in the tree), in the README's build type: a .dsc, the source tarball, the
# .deb and its -dbgsym package. The .deb's control data, files, hardening (with dpkg-buildflags'
# compiler flags) and units; lintian at --pedantic --display-info on every artifact without an
# error, warning or note (an overridden tag is not reported); the package installed with dpkg
# into a scratch root (its maintainer scripts run there through DPKG_ROOT), on an image that
# drops /usr/share/doc, then removed and purged.
# Usage: package_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
build_dir=$2
# shellcheck source=tests/install/common.sh
. "$source_dir/tests/install/common.sh"
for tool in dpkg-buildpackage dh dpkg-deb; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if ! release_build "$build_dir"; then
  skip "not a release build (sanitizers, fuzzing or no hardening): the package is built from the plain one"
fi

# The tree as git has it (or as it is, without build directories), in a directory of its own.
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
tree="$scratch/src/dishward-$version"
mkdir -p "$tree"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -co --exclude-standard | while IFS= read -r f; do
    if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
  done | xargs -0 tar -c) | tar -x -C "$tree"
else
  tar -c -C "$source_dir" --exclude='./build*' . | tar -x -C "$tree"
fi
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc) \
  >"$scratch/build.log" 2>&1; then
  tail -n 30 "$scratch/build.log" >&2
  fail "dpkg-buildpackage -us -uc failed"
  finish
fi
for f in "$source_dir"/debian/{dishward,.debhelper,files,debhelper-build-stamp} "$source_dir"/obj-* \
  "$source_dir"/../dishward_"$version"*; do
  [ ! -e "$f" ] || fail "the package build left $f in or beside the source tree"
done

arch=$(dpkg --print-architecture)
out="$scratch/src"
deb="$out/dishward_${version}_$arch.deb"
dbgsym="$out/dishward-dbgsym_${version}_$arch.deb"
for f in "dishward_$version.dsc" "dishward_$version.tar.xz" "${deb##*/}" "${dbgsym##*/}" \
  "dishward_${version}_$arch.changes"; do
  [ -f "$out/$f" ] || { fail "dpkg-buildpackage made no $f"; finish; }
done
echo "package: ${deb##*/}"
# Kept for the test that boots a container and installs the package there.
rm -rf "$build_dir/package"
mkdir -p "$build_dir/package"
cp "$deb" "$dbgsym" "$build_dir/package/"

# The README's build type is the package's.
readme_type=$(grep -oE -- '-DCMAKE_BUILD_TYPE=[A-Za-z]+' "$source_dir/README.md" | sort -u)
[ "$(wc -l <<<"$readme_type")" -eq 1 ] || fail "README names build types: $readme_type"
grep -qF -- "$readme_type" "$source_dir/debian/rules" ||
  fail "debian/rules does not build with the README's $readme_type"
# The compiler flags are dpkg-buildflags' for the hardening debian/rules asks for: each of them
# (but the build directory's own file prefix map) is on the line that compiles main.cc.
flags=$(cd "$tree" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
compile=$(grep -E ' -c [^ ]*src/main\.cc' "$scratch/build.log" | head -n 1)
[ -n "$compile" ] || fail "the build log has no compile line of main.cc"
for flag in $flags; do
  case $flag in -ffile-prefix-map=*) continue ;; esac
  grep -qF -- " $flag " <<<"$compile " || fail "main.cc compiled without dpkg-buildflags' $flag"
done

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = dishward ] || fail "Package: '$(field Package)', not dishward"
[ "$(field Version)" = 1.01 ] || fail "Version: '$(field Version)', not 1.01"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] ||
  fail "Maintainer: '$(field Maintainer)', not 'Name <address>'"
[[ "$(field Section)" =~ ^(utils|misc)$ ]] || fail "Section: '$(field Section)'"
field Description >"$scratch/description"
[ "$(wc -l <"$scratch/description")" -ge 2 ] || fail "Description has no long text"
while IFS= read -r line; do
  [ ${#line} -le 80 ] || fail "Description line over 80 characters: '$line'"
done <"$scratch/description"
# What dpkg-shlibdeps found (libc6 at least), and a tool that makes the user, whatever init.
depends=$(field Depends)
grep -q 'libc6' <<<"$depends" || fail "Depends: '$depends' lacks libc6"
grep -qF 'systemd | systemd-standalone-sysusers | systemd-sysusers' <<<"$depends" ||
  fail "Depends: '$depends' names no systemd-sysusers"

dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$scratch/contents"
units=/lib/systemd/system
for f in /usr/bin/dishward /usr/share/man/man1/dishward.1.gz /usr/share/man/man5/dward.cfg.5.gz \
  /usr/share/doc/dishward/copyright /usr/share/doc/dishward/changelog.gz \
  /usr/share/lintian/overrides/dishward /usr/share/doc/dishward/README.md.gz \
  $units/dishward.service $units/dishward@.service $units/dishward.timer \
  $units/dishward@.timer $units/dishward.path $units/dishward@.path \
  /usr/lib/sysusers.d/dishward.conf /usr/lib/tmpfiles.d/dishward.conf \
  /etc/logrotate.d/dishward \
  /usr/share/dishward/station/DWARD.CFG /usr/share/dishward/station/DWARD.CFG.commented \
  /usr/share/dishward/station/DWARD.EXC /usr/share/dishward/station/lists/UPLD.LST \
  /usr/share/dishward/station/incoming/PCUSENET.001 \
  /usr/share/doc/dishward/examples/cron/dishward \
  /usr/share/doc/dishward/examples/tmpfiles.d/dishward-reports.conf \
  /usr/share/bash-completion/completions/dishward; do
  grep -qxF "$f" "$scratch/contents" || fail "not in the package: $f"
done
# Under /etc only the logrotate snippet, a conffile; no unit enabled.
grep -E '^/etc/.*[^/]$' "$scratch/contents" | grep -vxF /etc/logrotate.d/dishward &&
  fail "the package installs other files under /etc"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$scratch" ./conffiles ./postinst
[ "$(cat "$scratch/conffiles")" = /etc/logrotate.d/dishward ] ||
  fail "conffiles: '$(cat "$scratch/conffiles")', not /etc/logrotate.d/dishward"

root="$scratch/root"
dpkg -x "$deb" "$root"
check_installed_binary "$root/usr/bin/dishward"
if command -v readelf >/dev/null; then
  readelf -d "$root/usr/bin/dishward" >"$scratch/dynamic"
  grep -qE 'FLAGS_1.* NOW.* PIE' "$scratch/dynamic" || fail "dishward: not PIE with BIND_NOW"
  readelf -lW "$root/usr/bin/dishward" >"$scratch/segments"
  grep -q GNU_RELRO "$scratch/segments" || fail "dishward: no RELRO segment"
  readelf -SW "$root/usr/bin/dishward" >"$scratch/sections"
  grep -qF ' .comment ' "$scratch/sections" && fail "dishward: has a .comment section"
  grep -qF ' .debug_info ' "$scratch/sections" && fail "dishward: not stripped"
  readelf -sW --dyn-syms "$root/usr/bin/dishward" >"$scratch/symbols"
  grep -q '__stack_chk_fail' "$scratch/symbols" || fail "dishward: no stack protector"
  grep -qE '__[a-z_]+_chk@' "$scratch/symbols" || fail "dishward: no fortified calls"
  # The debug symbols of this very binary, by its build ID, in the -dbgsym package.
  id=$(readelf -n "$root/usr/bin/dishward" | awk '/Build ID:/ { print $3 }')
  dpkg-deb --contents "$dbgsym" >"$scratch/dbgsym"
  grep -qF "./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" "$scratch/dbgsym" ||
    fail "dishward-dbgsym has no debug file for build ID '$id'"
fi
if command -v systemd-analyze >/dev/null; then
  verify_units "$root$units" /usr/bin/dishward "$root/usr/bin/dishward" "$root/usr/share/man"
fi

# The copyright file in the machine-readable format, naming the licence of LICENSE.
copyright="$root/usr/share/doc/dishward/copyright"
[ "$(head -n 1 "$copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "copyright: not the machine-readable format: '$(head -n 1 "$copyright")'"
grep -qxF "License: Expat" "$copyright" || fail "copyright: no 'License: Expat'"
grep -qF "Permission is hereby granted" "$source_dir/LICENSE" ||
  fail "LICENSE is not the MIT licence the copyright file names"
# The changelog's latest entry is this version, signed by the package's maintainer.
zcat "$root/usr/share/doc/dishward/changelog.gz" >"$scratch/changelog"
[[ "$(head -n 1 "$scratch/changelog")" == "dishward ($(field Version)) "* ]] ||
  fail "changelog: first entry '$(head -n 1 "$scratch/changelog")' is not $(field Version)"
grep -qF " -- $(field Maintainer)  " "$scratch/changelog" ||
  fail "changelog: not signed by '$(field Maintainer)'"

# The sample station: 21 configuration lines, the notes after the same 21, real archives, and
# a --check that finds nothing wrong in DWARD.CFG.
sample="$root/usr/share/dishward/station"
[ "$(wc -l <"$sample/DWARD.CFG")" -eq 21 ] || fail "sample DWARD.CFG: not 21 lines"
head -n 21 "$sample/DWARD.CFG.commented" | cmp -s - "$sample/DWARD.CFG" ||
  fail "DWARD.CFG.commented does not start with the sample's 21 lines"
(cd "$sample" && "$root/usr/bin/dishward" --check >"$scratch/check" 2>&1) || true
grep -q 'DWARD.CFG has' "$scratch/check" && fail "sample DWARD.CFG: --check: $(cat "$scratch/check")"
for zip in "$sample"/incoming/*.ZIP; do
  [ "$(head -c 4 "$zip" | od -An -tx1 | tr -d ' ')" = 504b0304 ] || fail "${zip##*/}: not a zip archive"
done

# Installed into a scratch root by dpkg, its maintainer scripts run outside a chroot with
# DPKG_ROOT (the libraries and systemd it depends on are the machine's). Paths of /usr/share/doc
# are left out, as small images do.
target="$scratch/target"
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates" "$target/etc"
: >"$target/var/lib/dpkg/status"
pkg() {
  dpkg --root="$target" --force-script-chrootless --force-depends --force-not-root \
    --path-exclude='/usr/share/doc/*' "$@" >>"$scratch/dpkg.log" 2>&1 ||
    { fail "dpkg $*:"; cat "$scratch/dpkg.log" >&2; }
}
pkg -i "$deb"
check_user_and_directories "$target" "the install"
[ -f "$target/usr/share/dishward/station/DWARD.CFG" ] ||
  fail "without /usr/share/doc the sample station is gone"
[ -e "$target/usr/share/doc/dishward/README.md.gz" ] && fail "dpkg's --path-exclude was not kept"
find "$target/etc" -name '*dishward*' ! -path '*/logrotate.d/*' >"$scratch/enabled"
[ -s "$scratch/enabled" ] && fail "the install enabled units: $(cat "$scratch/enabled")"
# Installed again over itself (what an upgrade runs): the same user, no second one.
pkg -i "$deb"
[ "$(grep -c '^dishward:' "$target/etc/passwd")" -eq 1 ] || fail "a second install made a second user"
# Removed: the files go, the user, its directories and the conffile stay. Purged with a station
# laid out: the station and its directory stay, the empty lock directory and the conffile go.
pkg -r dishward
[ -e "$target/usr/bin/dishward" ] && fail "remove left /usr/bin/dishward"
[ -d "$target/var/lib/dishward" ] || fail "remove took /var/lib/dishward"
[ -f "$target/etc/logrotate.d/dishward" ] || fail "remove took the conffile"
echo station >"$target/var/lib/dishward/DWARD.CFG"
pkg -P dishward
[ "$(cat "$target/var/lib/dishward/DWARD.CFG" 2>/dev/null)" = station ] ||
  fail "purge took a station laid out in /var/lib/dishward"
[ -e "$target/run/dishward" ] && fail "purge left the empty /run/dishward"
[ -e "$target/etc/logrotate.d/dishward" ] && fail "purge left the conffile"
grep -q '^dishward:' "$target/etc/passwd" || fail "purge removed the user, who owns the site's files"
# Purged with the directories empty: all go.
pkg -i "$deb"
rm "$target/var/lib/dishward/DWARD.CFG"
pkg -P dishward
for dir in /var/lib/dishward /var/log/dishward /run/dishward; do
  [ -e "$target$dir" ] && fail "purge left the empty $dir"
done

# Where no systemd-sysusers is (a root without the tool the package depends on), the postinst
# fails and says so rather than make no user.
nosysusers="$scratch/nosysusers"
mkdir -p "$nosysusers/bin" "$nosysusers/root/etc"
for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
  for tool in "$dir"/*; do
    name=${tool##*/}
    [ "$name" = systemd-sysusers ] || [ -e "$nosysusers/bin/$name" ] || ln -s "$tool" "$nosysusers/bin/$name"
  done
done
status=0
PATH="$nosysusers/bin" DPKG_ROOT="$nosysusers/root" sh "$scratch/postinst" configure \
  >"$scratch/nosysusers.log" 2>&1 || status=$?
if [ "$status" -eq 0 ] || ! grep -q 'systemd-sysusers' "$scratch/nosysusers.log"; then
  fail "postinst without systemd-sysusers: status $status, not a failure naming it: $(cat "$scratch/nosysusers.log")"
fi

# lintian on the .dsc, both .debs and the .changes: every tag, notes included, is either fixed
# or overridden with its reason.
if ! command -v lintian >/dev/null; then
  [ "$failures" -eq 0 ] || finish
  skip "lintian is not installed; the rest passed"
fi
lintian --pedantic --display-info "$out/dishward_${version}_$arch.changes" \
  >"$scratch/lintian" 2>"$scratch/lintian.err" || true
if grep -E '^[EWI]: ' "$scratch/lintian" >"$scratch/tags"; then
  fail "lintian reports:"
  cat "$scratch/tags" >&2
fi
grep -vF 'running with root privileges' "$scratch/lintian.err" >&2 || true
finish
