#!/usr/bin/env bash
# Checks the portable zip as a person unpacking it gets it:
#   zip_listing_test.sh ZIP VERSION BUILD_DIR
# its files under one top folder, in sorted order, no USBMeter.dll beside dewlark.exe, the station
# for Windows with its zone files, the texts with CR LF, and every entry stamped with the time the
# release was built for
# (BUILD_DIR/source-date-epoch, the last commit's at the time). Each entry must also be the file
# in BUILD_DIR/stage, where the tests under Wine run the zip's script.
set -euo pipefail
zip_file=${1:?usage: zip_listing_test.sh ZIP VERSION BUILD_DIR}
version=${2:?}
stage=${3:?}/stage
epoch=$(cat "$3/source-date-epoch")
export LC_ALL=C TZ=UTC
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if [ ! -f "$zip_file" ]; then
  echo "FAIL: $zip_file is missing: make dist builds it" >&2
  exit 1
fi
top="dewlark-$version-win32"
listing=$(unzip -Z1 "$zip_file")
zones=$(grep "^$top/station/zoneinfo/" <<<"$listing" || true)
expected="$top/LICENSE.txt
$top/README.txt
$top/dewlark.exe
$top/stand-in-meter/USBMeter.dll
$top/stand-in-meter/try-dewlark.cmd
$top/station/dewlark-station.exe"
others=$(grep -v "^$top/station/zoneinfo/" <<<"$listing" || true)
[ "$others" = "$expected" ] || fail "besides the zone files the zip holds:
$others
expected:
$expected"
[ "$listing" = "$(sort <<<"$listing")" ] || fail "the entries are not in sorted order"

# The station reads named zones (--timezone Europe/Berlin) from the zone files beside it: compiled
# zones only, each once (no posix/ or right/ copies), a whole tzdata of them.
zone_count=$(grep -c . <<<"$zones" || true)
[ "$zone_count" -ge 300 ] || fail "only $zone_count zone files in station/zoneinfo"
for zone in UTC Europe/Berlin America/New_York Asia/Tokyo Australia/Sydney; do
  grep -qx "$top/station/zoneinfo/$zone" <<<"$zones" || fail "station/zoneinfo has no $zone"
done
extra=$(grep -E "^$top/station/zoneinfo/(posix/|right/|localtime\$|posixrules\$)" <<<"$zones" || true)
[ -z "$extra" ] || fail "station/zoneinfo holds copies or this machine's own choices: $(head -n 3 <<<"$extra" | tr '\n' ' ')"
not_zones=0
while read -r zone; do
  [ "$(unzip -p "$zip_file" "$zone" | head -c 4)" = TZif ] || not_zones=$((not_zones + 1))
done <<<"$zones"
[ "$not_zones" -eq 0 ] || fail "$not_zones file(s) in station/zoneinfo are not compiled zones"
# A 32-bit Windows program, as Dewlark is: "MZ", its PE header's machine x86 (0x14c); and one of
# the GUI subsystem (2), which the sign-in value starts without a console window. Read from the
# staged copy, which the entries are compared with below.
station_exe="$stage/$top/station/dewlark-station.exe"
machine=none
subsystem=none
if [ -f "$station_exe" ] && [ "$(head -c 2 "$station_exe")" = MZ ]; then
  pe=$(od -An -t u4 -j 60 -N 4 "$station_exe" | tr -d ' ')
  machine=$(od -An -t x2 -j $((pe + 4)) -N 2 "$station_exe" | tr -d ' ')
  # The optional header follows the signature (4 bytes) and the file header (20); its subsystem
  # is at 68 in it.
  subsystem=$(od -An -t u2 -j $((pe + 24 + 68)) -N 2 "$station_exe" | tr -d ' ')
fi
[ "$machine" = 014c ] || fail "station/dewlark-station.exe is not a 32-bit Windows program (machine $machine)"
[ "$subsystem" = 2 ] || fail "station/dewlark-station.exe is not a GUI program (subsystem $subsystem)"

# Whatever else changes, a meter library beside the program would take the place of the user's.
exe_folder=$(grep -i '/dewlark\.exe$' <<<"$listing" | head -n 1 | sed 's|[^/]*$||')
if grep -qix "${exe_folder}usbmeter\.dll" <<<"$listing"; then
  fail "a USBMeter.dll sits beside dewlark.exe"
fi

while read -r entry; do
  cmp -s <(unzip -p "$zip_file" "$entry") "$stage/$entry" || fail "$entry differs from $stage/$entry"
done <<<"$listing"
for text in LICENSE.txt README.txt stand-in-meter/try-dewlark.cmd; do
  lf=$(unzip -p "$zip_file" "$top/$text" | tr -cd '\n' | wc -c)
  crlf=$(unzip -p "$zip_file" "$top/$text" | grep -c $'\r$' || true)
  [ "$lf" -gt 0 ] && [ "$lf" -eq "$crlf" ] || fail "$text: $crlf of its $lf lines end in CR LF"
done
unzip -p "$zip_file" "$top/README.txt" | grep -q "^Dewlark $version," || fail "README.txt does not name version $version"
unzip -p "$zip_file" "$top/LICENSE.txt" | grep -q "Quorvale Laboratories" || fail "LICENSE.txt does not name Quorvale Laboratories"

# Zip times are local times of 2 s steps: the release's time in UTC, rounded up to the even second.
stamp=$(date -u -d "@$((epoch + epoch % 2))" +%Y%m%d.%H%M%S)
times=$(unzip -Z -T "$zip_file" | awk 'NF >= 8 && $1 ~ /^-/ {print $7}' | sort -u)
[ "$times" = "$stamp" ] || fail "entry times are $(tr '\n' ' ' <<<"$times")instead of $stamp"

if [ "$failures" -ne 0 ]; then
  echo "FAIL: $failures check(s) failed" >&2
  exit 1
fi
echo "zip listing: all checks passed"
