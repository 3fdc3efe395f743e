#!/usr/bin/env bash
# Checks the portable zip as a person unpacking it gets it:
#   zip_listing_test.sh ZIP VERSION BUILD_DIR
# its files under one top folder, in sorted order, no USBMeter.dll beside dewlark.exe, the texts
# with CR LF, and every entry stamped with the time the release was built for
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
expected="$top/LICENSE.txt
$top/README.txt
$top/dewlark.exe
$top/stand-in-meter/USBMeter.dll
$top/stand-in-meter/try-dewlark.cmd"
[ "$listing" = "$expected" ] || fail "the zip holds:
$listing
expected:
$expected"
[ "$listing" = "$(sort <<<"$listing")" ] || fail "the entries are not in sorted order"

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
