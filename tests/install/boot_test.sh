#!/usr/bin/env bash
# The units under systemd as init: a minimal Debian root made by mmdebstrap (kept under the build
# directory for later runs), booted with systemd-nspawn as a container with a network of its own
# (loopback only), the package the package test built installed there as a sysop would. From
# inside: nothing enabled by the install; passes of dishward.service (rename mode) and of the
# template instance dishward@north (copy mode) under the units' sandbox; a tick of the timer
# that meets a pass holding the incoming directory's lock in /run/dishward ends 75 and counts as
# success; the path unit starts a pass when UPLD.LST changes; the journal holds the passes;
# the node exporter of the container scrapes both stations' metrics; removal stops the timers.
# A machine that cannot make or boot the container skips the test and says why.
# Usage: boot_test.sh <source-dir> <build-dir>
set -euo pipefail
source_dir=$1
build_dir=$2
# shellcheck source=tests/install/common.sh
. "$source_dir/tests/install/common.sh"
[ "$(id -u)" -eq 0 ] || skip "not root: systemd-nspawn boots no container"
for tool in mmdebstrap systemd-nspawn nsenter; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
deb=$(find "$build_dir/package" -maxdepth 1 -name 'dishward_*.deb' 2>/dev/null | head -n 1)
[ -n "$deb" ] || skip "no package built (the package test made none in $build_dir/package)"

# The root: minbase with systemd as init, the node exporter, curl and setfacl.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$suite" ] || skip "the machine names no Debian release to make the container of"
base="$build_dir/boot-root-$suite.tar"
if [ ! -f "$base" ] || [ ! -s "$base" ]; then
  rm -rf "$base" "$base.part"
  if ! mmdebstrap --variant=minbase --format=tar \
    --include=systemd,systemd-sysv,dbus,prometheus-node-exporter,curl,acl \
    "$suite" "$base.part" >"$scratch/mmdebstrap.log" 2>&1; then
    rm -f "$base.part"
    skip "mmdebstrap could not make a $suite root: $(tail -n 1 "$scratch/mmdebstrap.log")"
  fi
  mv "$base.part" "$base"
fi
root="$scratch/root"
mkdir "$root"
tar -x -C "$root" -f "$base"
cp "$deb" "$root/root/dishward.deb"

nspawn=
leader=
stop_container() {
  if [ -n "$leader" ]; then
    in_ct systemctl poweroff >/dev/null 2>&1 || true
  fi
  if [ -n "$nspawn" ]; then
    for _ in $(seq 1 100); do
      kill -0 "$nspawn" 2>/dev/null || break
      sleep 0.1
    done
    kill "$nspawn" 2>/dev/null || true
    wait "$nspawn" 2>/dev/null || true
  fi
}
trap 'stop_container; rm -rf "$scratch"' EXIT
# A command inside the container, with its environment alone, as root there.
in_ct() {
  timeout 120 nsenter --target "$leader" --mount --uts --ipc --net --pid --cgroup -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 SYSTEMD_PAGER= "$@"
}
# As the stations' user, in a directory.
as_dishward() { in_ct runuser -u dishward -- "$@"; }
# A unit's property.
prop() { in_ct systemctl show -p "$2" --value "$1"; }

systemd-nspawn --boot --register=no --keep-unit --private-network --console=read-only \
  --machine="dw-boot-$$" -D "$root" </dev/null >"$scratch/boot.log" 2>&1 &
nspawn=$!
# The container's init: systemd, in a process-id namespace of its own (never this one's), once
# its manager listens.
for _ in $(seq 1 300); do
  kill -0 "$nspawn" 2>/dev/null || break
  for pid in $(ps -o pid= --ppid "$nspawn" 2>/dev/null); do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = systemd ] &&
      [ "$(readlink "/proc/$pid/ns/pid")" != "$(readlink /proc/self/ns/pid)" ] &&
      [ -S "/proc/$pid/root/run/systemd/private" ]; then
      leader=$pid
    fi
  done
  [ -n "$leader" ] && break
  sleep 0.1
done
if [ -z "$leader" ]; then
  skip "systemd-nspawn could not boot the container: $(grep -v '^$' "$scratch/boot.log" | tail -n 1)"
fi
state=$(in_ct systemctl is-system-running --wait 2>"$scratch/state.err") || state="$state $(cat "$scratch/state.err")"
case $state in
  running | degraded) ;;
  *) skip "the container's systemd did not come up (state '$state'): $(tail -n 1 "$scratch/boot.log")" ;;
esac
[ "$state" = running ] || echo "note: the container is $state: $(in_ct systemctl --failed --no-legend | paste -sd' ')"
echo "container booted: $(in_ct systemctl --version | head -n 1)"

# Installed: the user and its directories made, the units known, none enabled or started.
in_ct dpkg -i /root/dishward.deb >"$scratch/dpkg.log" 2>&1 ||
  { fail "dpkg -i in the container:"; cat "$scratch/dpkg.log" >&2; finish; }
in_ct id -u dishward >/dev/null 2>&1 || fail "the install made no user dishward"
[ "$(in_ct stat -c '%U %a' /run/dishward /var/lib/dishward | paste -sd' ')" = "dishward 755 dishward 755" ] ||
  fail "the install made no /run/dishward and /var/lib/dishward of the user's, mode 755"
for unit in dishward.timer dishward.path; do
  [ "$(in_ct systemctl is-enabled "$unit" 2>&1)" = disabled ] ||
    fail "$unit after the install: $(in_ct systemctl is-enabled "$unit" 2>&1), not disabled"
  [ "$(in_ct systemctl is-active "$unit" 2>&1)" = inactive ] || fail "the install started $unit"
done

# The README's station in /var/lib/dishward, in the sample's rename mode (line 16 blank), and
# the template's in /var/lib/dishward/north, in copy mode (line 16 Y); the metrics directory
# the user's to write in, as the README says.
lay_out() {
  local dir=$1
  as_dishward mkdir -p "$dir"
  as_dishward cp -r /usr/share/dishward/station/. "$dir/"
  (cd "$root$dir" && mkdir fido files usenet rime secure logs reports excluded)
  in_ct chown -R dishward:dishward "$dir"
}
lay_out /var/lib/dishward
lay_out /var/lib/dishward/north
sed -i -e 's|/var/lib/dishward/|/var/lib/dishward/north/|' -e '16s/^[^\r]*/Y/' \
  "$root/var/lib/dishward/north/DWARD.CFG"
in_ct chown dishward:dishward /var/lib/dishward/north/DWARD.CFG
in_ct setfacl -m u:dishward:rwx /var/lib/prometheus/node-exporter
in_ct systemctl enable --now dishward.timer dishward.path dishward@north.timer dishward@north.path \
  >"$scratch/enable.log" 2>&1 || { fail "systemctl enable --now:"; cat "$scratch/enable.log" >&2; }
for unit in dishward.timer dishward.path dishward@north.timer dishward@north.path; do
  [ "$(in_ct systemctl is-active "$unit" 2>&1)" = active ] || fail "$unit is not active once enabled"
done

# One pass of a unit as the timer starts it, waited for; its result and exit status.
run_unit() {
  in_ct systemctl start "$1" >"$scratch/start.log" 2>&1 ||
    { fail "systemctl start $1:"; cat "$scratch/start.log" >&2; }
  echo "$(prop "$1" Result) $(prop "$1" ExecMainStatus)"
}
inode() { stat -c %i "$root$1"; }
before_rename=$(inode /var/lib/dishward/incoming/PCUSENET.001)
before_copy=$(inode /var/lib/dishward/north/incoming/PCUSENET.001)
for station in /var/lib/dishward /var/lib/dishward/north; do
  unit=dishward.service
  [ "$station" = /var/lib/dishward ] || unit=dishward@north.service
  ended=$(run_unit "$unit")
  [ "$ended" = "success 0" ] || fail "$unit: '$ended', not 'success 0'"
  [ "$(tr -d '\r' <"$root$station/DWARD.DBG")" = "Dishward v 1.01 : Debug Code = Normal Exit" ] ||
    fail "$unit: DWARD.DBG '$(cat "$root$station/DWARD.DBG")'"
  if [ ! -f "$root$station/usenet/PCUSENET.001" ] || [ -e "$root$station/incoming/PCUSENET.001" ]; then
    fail "$unit: PCUSENET.001 did not move to usenet"
  fi
done
# Rename mode moved the file itself, copy mode wrote a copy and removed the original.
[ "$(inode /var/lib/dishward/usenet/PCUSENET.001)" = "$before_rename" ] ||
  fail "dishward.service (rename mode) copied PCUSENET.001 instead of renaming it"
[ "$(inode /var/lib/dishward/north/usenet/PCUSENET.001)" != "$before_copy" ] ||
  fail "dishward@north.service (copy mode) renamed PCUSENET.001 instead of copying it: $(in_ct journalctl --no-pager -o cat -u dishward@north | grep PCUSENET.001)"
metrics=/var/lib/prometheus/node-exporter
for file in dishward.prom dishward-north.prom; do
  owner=$(in_ct stat -c '%U %a' "$metrics/$file" 2>&1) || true
  [ "$owner" = "dishward 644" ] || fail "$metrics/$file: '$owner', not the user's, 0644"
done

# A pass that holds the incoming directory's lock in /run/dishward (here a process of the
# user's standing for it), and a tick of the timer meanwhile: that pass ends 75, a success.
as_dishward sh -c 'echo "a bag the path unit moves" >/var/lib/dishward/incoming/PCUSENET.003'
read -r dev ino < <(in_ct stat -c '%d %i' /var/lib/dishward/incoming)
lock="/run/dishward/incoming-$dev-$ino.lck"
# shellcheck disable=SC2016 # perl's own variables
as_dishward perl -e 'use Fcntl; sysopen(my $f, $ARGV[0], O_RDWR | O_CREAT, 0600) or die "$!";
  my $whole = pack("s s x4 q q i x4", F_WRLCK, 0, 0, 0, 0);
  fcntl($f, F_SETLK, $whole) or die "lock: $!";
  $| = 1; print "held $$\n"; sleep 300' "$lock" >"$scratch/holder.out" 2>&1 &
holder=$!
for _ in $(seq 1 100); do
  grep -q held "$scratch/holder.out" && break
  sleep 0.1
done
grep -q held "$scratch/holder.out" || fail "no process of the user's could hold $lock: $(cat "$scratch/holder.out")"
invocation=$(prop dishward.service InvocationID)
# The tick falls due a second after the timer restarts (a runtime drop-in, gone again after).
in_ct mkdir -p /run/systemd/system/dishward.timer.d
in_ct sh -c 'printf "[Timer]\nOnActiveSec=1\n" >/run/systemd/system/dishward.timer.d/tick.conf'
in_ct systemctl daemon-reload
in_ct systemctl restart dishward.timer
wait_for_pass() {
  local since=$1 now
  for _ in $(seq 1 300); do
    now=$(prop dishward.service InvocationID)
    if [ -n "$now" ] && [ "$now" != "$since" ] &&
      [ "$(prop dishward.service ActiveState)" != activating ]; then
      echo "$now"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
if tick=$(wait_for_pass "$invocation"); then
  ended="$(prop dishward.service Result) $(prop dishward.service ExecMainStatus)"
  [ "$ended" = "success 75" ] || fail "the tick that met a running pass: '$ended', not 'success 75'"
  in_ct journalctl --no-pager -o cat _SYSTEMD_INVOCATION_ID="$tick" >"$scratch/tick.log"
  grep -qF "holds the lock of /var/lib/dishward/incoming): nothing was touched." "$scratch/tick.log" ||
    fail "the tick's pass did not meet the lock in /run/dishward: $(cat "$scratch/tick.log")"
  [ -f "$root/var/lib/dishward/incoming/PCUSENET.003" ] || fail "the refused tick moved PCUSENET.003"
else
  fail "the timer's tick started no pass"
fi
# (kill is the shell's: the minimal root has no procps)
pid=$(awk '$1 == "held" && $2 ~ /^[0-9]+$/ { print $2 }' "$scratch/holder.out")
[ -z "$pid" ] || in_ct sh -c "kill $pid" || true
wait "$holder" 2>/dev/null || true
in_ct rm -r /run/systemd/system/dishward.timer.d
in_ct systemctl daemon-reload

# The receiver writes a new upload list: the path unit starts a pass, which moves the file.
invocation=$(prop dishward.service InvocationID)
as_dishward cp /usr/share/dishward/station/lists/UPLD.LST /var/lib/dishward/lists/UPLD.LST
if wait_for_pass "$invocation" >/dev/null; then
  ended="$(prop dishward.service Result) $(prop dishward.service ExecMainStatus)"
  [ "$ended" = "success 0" ] || fail "the path unit's pass: '$ended', not 'success 0'"
  [ -f "$root/var/lib/dishward/usenet/PCUSENET.003" ] ||
    fail "the path unit's pass did not move PCUSENET.003"
else
  fail "a new UPLD.LST started no pass"
fi

# The journal holds each pass's console, every file and where it went.
in_ct journalctl --no-pager -o cat -u dishward >"$scratch/journal"
for name in PCUSENET.001 PCUSENET.003; do
  grep -qF "This is a new file coming in  :  $name" "$scratch/journal" ||
    fail "the journal of dishward.service lacks the move of $name: $(grep -F "$name" "$scratch/journal")"
done
in_ct journalctl --no-pager -o cat -u dishward@north >"$scratch/journal-north"
grep -qF 'This is a new file coming in  :  PCUSENET.001' "$scratch/journal-north" ||
  fail "the journal of dishward@north.service lacks its move of PCUSENET.001"
# Stops and warnings at priority warning or higher, the rest at info: keyed to the source, so
# that once the program marks its lines a wrong mark fails the check.
in_ct journalctl --no-pager -o cat -u dishward -p warning >"$scratch/warnings"
if grep -rqF JOURNAL_STREAM "$source_dir/src"; then
  grep -qF 'Missed  ... This file was missed this run' "$scratch/warnings" ||
    fail "journalctl -p warning lacks the passes' Missed lines"
  grep -qF 'This is a new file coming in' "$scratch/warnings" &&
    fail "journalctl -p warning holds the moves, which are info"
else
  echo "note: the program marks no journal priorities yet; journalctl -p warning holds $(wc -l <"$scratch/warnings") lines"
fi

# The node exporter of the container, as Debian runs it, scrapes both stations.
if in_ct curl -sf http://127.0.0.1:9100/metrics >"$scratch/scrape" 2>&1; then
  grep -qx 'node_textfile_scrape_error 0' "$scratch/scrape" ||
    fail "node_textfile_scrape_error: $(grep '^node_textfile_scrape_error' "$scratch/scrape")"
  grep -qE '^dishward_last_exit_status 0$' "$scratch/scrape" ||
    fail "the scrape has no dishward_last_exit_status of dishward.service's station"
  grep -qE '^dishward_last_exit_status\{station="north"\} 0$' "$scratch/scrape" ||
    fail "the scrape has no dishward_last_exit_status of station north"
else
  fail "the container's node exporter answered no scrape: $(in_ct systemctl is-active prometheus-node-exporter)"
fi
echo "systemd-analyze security: $(in_ct systemd-analyze security --no-pager dishward.service dishward@north.service |
  awk '/→ Overall exposure level/ { sub(/^.*→ /, ""); print }' | paste -sd';')"

# Removed: the timers and path units stop; the stations stay.
in_ct dpkg -r dishward >"$scratch/remove.log" 2>&1 ||
  { fail "dpkg -r in the container:"; cat "$scratch/remove.log" >&2; }
for unit in dishward.timer dishward.path; do
  [ "$(in_ct systemctl is-active "$unit" 2>&1)" != active ] || fail "$unit still runs after the removal"
done
[ -f "$root/var/lib/dishward/DWARD.CFG" ] || fail "the removal took the station"
finish
