#!/usr/bin/env bash
# Checks the station's Debian package as Debian's own tools see it:
#   deb_test.sh DEB VERSION CHANGELOG WORK_DIR [ARCH]
# its control fields, its files with their modes, owners and times (the date of CHANGELOG, the
# package's debian/changelog), its maintainer scripts (debhelper's own), its systemd unit
# (systemd-analyze verify, and its exposure under systemd-analyze security), lintian with no
# error, and an install into a throwaway root, where the service is enabled and the installed
# binary answers --help and --version and stores a report it is sent, then its removal (which keeps
# the defaults file) and purge.
# ARCH (default: this machine's) is the package's architecture; a package for another one (the
# arm64 build) must hold a binary of that machine, which `file` names, and is run here under
# Debian's qemu-user-static.
set -euo pipefail
deb=${1:?usage: deb_test.sh DEB VERSION CHANGELOG WORK_DIR}
version=${2:?}
epoch=$(dpkg-parsechangelog -l "${3:?}" -S Timestamp)
work=${4:?}
arch=${5:-$(dpkg --print-architecture)}
native=$(dpkg --print-architecture)
# What `file` calls each architecture's programs, and the emulator that runs a foreign one.
case "$arch" in
  amd64) machine="x86-64" emulator="" ;;
  arm64) machine="ARM aarch64" emulator="qemu-aarch64-static" ;;
  *) echo "FAIL: deb_test.sh knows no architecture $arch" >&2; exit 1 ;;
esac
[ "$arch" = "$native" ] && emulator=""
export LC_ALL=C TZ=UTC
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if [ ! -f "$deb" ]; then
  echo "FAIL: $deb is missing: make dist builds it" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work"

# The control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = dewlark-station ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for library in libc6 libsqlite3-0 libstdc++6; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] || fail "Depends ($depends) lacks $library"
done
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)
[ "$conffiles" = /etc/default/dewlark-station ] || fail "conffiles holds: $conffiles"
echo "control: $(field Package) $(field Version) $(field Architecture); Depends: $depends"

# The files: mode, owner and path of each, and every one stamped with the release's time.
listing=$(dpkg-deb --contents "$deb")
files=$(awk '{ print $1, $2, $6 }' <<<"$listing")
expected="drwxr-xr-x root/root ./
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/default/
-rw-r--r-- root/root ./etc/default/dewlark-station
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./lib/systemd/system/dewlark-station.service
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/dewlark-station
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/dewlark-station/
-rw-r--r-- root/root ./usr/share/doc/dewlark-station/README.Debian
-rw-r--r-- root/root ./usr/share/doc/dewlark-station/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/dewlark-station/copyright
drwxr-xr-x root/root ./usr/share/doc/dewlark-station/examples/
-rw-r--r-- root/root ./usr/share/doc/dewlark-station/examples/dewlark-station-alerts.yml
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/dewlark-station.1.gz"
[ "$files" = "$expected" ] || fail "the package holds:
$files
expected:
$expected"
stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
odd_times=$(awk -v stamp="$stamp" '$4 " " $5 != stamp' <<<"$listing")
[ -z "$odd_times" ] || fail "entries not stamped $stamp:
$odd_times"
echo "contents: $(wc -l <<<"$files") entries, as expected, all stamped $stamp"

# The maintainer scripts are debhelper's, each made of its generated sections only, so that none
# drifts from what Debian's other services do.
for script in postinst prerm postrm; do
  text=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO "./$script" 2>/dev/null) || { fail "no $script"; continue; }
  own=$(sed -e '/^# Automatically added by dh_/,/^# End automatically added section/d' \
    -e '/^#!\/bin\/sh$/d' -e '/^set -e$/d' -e '/^$/d' <<<"$text")
  [ -n "$own" ] && fail "$script has lines debhelper did not write:
$own"
  grep -q '^# Automatically added by dh_installsystemd/' <<<"$text" || fail "$script has no dh_installsystemd section"
done
echo "maintainer scripts: debhelper's"

# The program is one for that machine, stripped.
tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
binary_type=$(file -b "$tree/usr/bin/dewlark-station")
[[ "$binary_type" == *"ELF 64-bit LSB pie executable, $machine,"* && "$binary_type" == *", stripped" ]] ||
  fail "the binary is not a stripped $machine program: $binary_type"
echo "binary: $machine, stripped"

# The unit, in the package's own tree beside the host's targets, which it names; its manual page
# is found there too. verify warns (and still succeeds) on a bad setting, so any word is a fault.
cp /lib/systemd/system/*.target "$tree/lib/systemd/system/"
if ! verify=$(MANPATH="$tree/usr/share/man" systemd-analyze verify --root="$tree" dewlark-station.service 2>&1) ||
   [ -n "$verify" ]; then
  fail "systemd-analyze verify: $verify"
fi
# The settings the service is promised with, each as the unit's own line; then the hardening
# as systemd weighs it (10 is fully exposed; the threshold counts tenths): 1.8 now, failed above 2.0.
unit="$tree/lib/systemd/system/dewlark-station.service"
for setting in DynamicUser=yes StateDirectory=dewlark-station AmbientCapabilities=CAP_NET_BIND_SERVICE \
    ProtectSystem=strict ProtectHome=yes NoNewPrivileges=yes PrivateTmp=yes \
    "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" EnvironmentFile=-/etc/default/dewlark-station \
    Type=notify NotifyAccess=main Restart=on-failure RestartSec=5 "RestartPreventExitStatus=2 3" \
    "After=time-sync.target network-online.target" Wants=network-online.target \
    ProtectProc=invisible ProcSubset=pid SystemCallFilter=@system-service SystemCallErrorNumber=EPERM; do
  grep -qxF "$setting" "$unit" || fail "the unit lacks $setting"
done
if ! security=$(systemd-analyze security --offline=yes --root="$tree" --threshold=20 dewlark-station.service 2>&1); then
  fail "systemd-analyze security: $(tail -n 1 <<<"$security")"
fi
echo "unit: verified; $(tail -n 1 <<<"$security" | sed 's/^→ //')"

# The manual page: groff finds nothing to warn about, and it has the sections an operator looks
# for.
page="$tree/usr/share/man/man1/dewlark-station.1.gz"
if ! warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) || [ -n "$warnings" ]; then
  fail "the manual page: $warnings"
fi
sections=$(zcat "$page" | sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p')
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  grep -qxF "$section" <<<"$sections" || fail "the manual page has no $section section"
done
grep -qF /var/lib/private/dewlark-station <(zcat "$page") || fail "the manual page does not name the real data path"
echo "manual page: $(wc -l <<<"$sections") sections, no warnings"

# lintian: no error (warnings and notes are shown, not failed on).
if ! tags=$(lintian --fail-on error --display-info "$deb" 2>&1 | grep -v '^running with root privileges'); then
  fail "lintian:
$tags"
fi
echo "lintian: ${tags:-no tags}"

# Installed into a root of its own. Its maintainer scripts run outside it (no shell lives
# there) and see DPKG_ROOT; its libraries are the host's, so dependencies are not checked.
target="$work/root"
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
: >"$target/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$target" --log=/dev/null --force-script-chrootless "$@" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; return 1; }; }
# A foreign package goes into that root all the same (its dpkg database knows no architecture).
force=--force-depends
[ "$arch" = "$native" ] || force=--force-depends,architecture
if dpkg_root "$force" --install "$deb"; then
  status=$(dpkg-query --root="$target" -W -f='${Status}' dewlark-station)
  [ "$status" = "install ok installed" ] || fail "installed package's status: $status"
  # Enabled in that root, and only there.
  wants=etc/systemd/system/multi-user.target.wants/dewlark-station.service
  [ "$(readlink "$target/$wants")" = /lib/systemd/system/dewlark-station.service ] ||
    fail "the service is not enabled in the throwaway root ($target/$wants)"
  [ ! -e "/$wants" ] || fail "the install enabled the service on this machine (/$wants)"
  if help=$(timeout 60 $emulator "$target/usr/bin/dewlark-station" --help 2>&1); then
    for command in serve import add list rename backup; do
      grep -qw "$command" <<<"$help" || fail "the installed binary's --help does not name $command: $help"
    done
  else
    fail "the installed binary's --help failed: $help"
  fi
  # The package's binary carries the package's version (the build took it from the changelog).
  installed=$(timeout 60 $emulator "$target/usr/bin/dewlark-station" --version 2>&1) ||
    fail "the installed binary's --version failed: $installed"
  [ "$installed" = "dewlark-station $version" ] ||
    fail "the installed binary says '$installed', not 'dewlark-station $version'"
  # A round trip on the installed binary: it serves a data folder on a loopback port of the
  # system's choosing, a station is added to it, a report in Dewlark's own bytes (HTTP/1.0, no
  # Host) is stored, and the station's list gives it back. Every wait has its deadline.
  data="$work/data"
  binary=("$target/usr/bin/dewlark-station")
  [ -z "$emulator" ] || binary=("$emulator" "${binary[@]}")
  exchange() { timeout 20 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" && printf "%s" "$2" >&3 && cat <&3' _ "$1" "$2"; }
  timeout 120 "${binary[@]}" serve --data "$data" --listen 127.0.0.1:0 >"$work/serve.log" 2>&1 &
  serve=$!
  trap 'kill "$serve" 2>/dev/null || true' EXIT
  port=""
  for _ in $(seq 300); do # 30 s
    if grep -q '^dewlark-station: started' "$work/serve.log"; then
      port=$(sed -n 's/^dewlark-station: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/serve.log")
      break
    fi
    kill -0 "$serve" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    fail "the installed binary did not start serving: $(cat "$work/serve.log")"
  else
    key=$(timeout 60 "${binary[@]}" add --data "$data" Attic 2>&1) || fail "add failed: $key"
    reply=$(exchange "$port" "GET $key?temp=24.500000&humid=51.250000 HTTP/1.0"$'\r\n\r\n') || true
    [[ "$reply" == "HTTP/1."[01]" 200 "* && "$reply" == *$'\r\n\r\n'"stored"* ]] ||
      fail "the report to $key was answered: $reply"
    list=$(exchange "$port" "GET /api/stations HTTP/1.0"$'\r\n\r\n') || true
    if ! python3 -c '
import json, sys
stations = json.loads(sys.stdin.read().split("\r\n\r\n", 1)[1])["stations"]
attic = [s for s in stations if s["name"] == "Attic"]
assert len(stations) == 1 and attic[0]["count"] == 1, stations
assert attic[0]["latest"]["temperature"] == 24.5 and attic[0]["latest"]["humidity"] == 51.25, attic
' <<<"$list"; then
      fail "the station's list does not hold the report: $list"
    fi
  fi
  kill "$serve" 2>/dev/null || true
  wait "$serve" 2>/dev/null || true
  trap - EXIT
  echo "round trip: a report on port ${port:-none} stored and read back${emulator:+ under $emulator}"
  dpkg_root --remove dewlark-station || fail "dpkg --remove failed"
  [ ! -e "$target/usr/bin/dewlark-station" ] || fail "the binary is still there after removal"
  [ -f "$target/etc/default/dewlark-station" ] || fail "removal took the defaults file, a conffile"
  dpkg_root --purge dewlark-station || fail "dpkg --purge failed"
  [ ! -e "$target/etc/default/dewlark-station" ] || fail "the defaults file is still there after purge"
  [ ! -e "$target/$wants" ] || fail "the service is still enabled after purge"
  echo "install: into $target, --help and --version answered${emulator:+ under $emulator}, removed and purged"
else
  fail "dpkg --install into a throwaway root failed"
fi

if [ "$failures" -ne 0 ]; then
  echo "FAIL: $failures check(s) failed" >&2
  exit 1
fi
rm -rf "$work"
