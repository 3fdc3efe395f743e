#!/usr/bin/env bash
# Builds the release twice from scratch and compares its packages byte for byte (the zip, the
# installer and the station's Debian packages, amd64 and the arm64 one cross-built):
#   reproducible_test.sh WORK_DIR
# The second build is of a copy of the sources in another folder, so that neither the source
# nor the build folder's path can reach the files. Both take the time of the same commit.
set -euo pipefail
work=${1:?usage: reproducible_test.sh WORK_DIR}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export LC_ALL=C
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct)}
export SOURCE_DATE_EPOCH

rm -rf "$work"
mkdir -p "$work/source"
# The sources as they stand, committed or not, without build folders or anything git ignores.
(cd "$repo" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/source")
# The page's npm packages (scripts/setup.sh installs them; git ignores them) go with it.
cp -a "$repo/station/web/node_modules" "$work/source/station/web/node_modules"
# So does SQLite's amalgamation, which the station for Windows compiles in.
mkdir -p "$work/source/.deps"
cp -a "$repo/.deps/sqlite-amalgamation" "$work/source/.deps/sqlite-amalgamation"

bash "$repo/dist/make-release.sh" "$work/first" >"$work/first.log" 2>&1 || { cat "$work/first.log" >&2; exit 1; }
sleep 2  # a clock that leaked into a file would now differ by at least one zip time step
bash "$work/source/dist/make-release.sh" "$work/second" >"$work/second.log" 2>&1 || { cat "$work/second.log" >&2; exit 1; }

failures=0
count=0
for first in "$work"/first/packages/*; do
  name=$(basename "$first")
  count=$((count + 1))
  if cmp "$first" "$work/second/packages/$name"; then
    echo "same bytes: $name ($(stat -c %s "$first") bytes)"
  else
    failures=$((failures + 1))
  fi
done
[ "$count" -eq 4 ] || { echo "FAIL: expected a zip, an installer and two .deb (amd64, arm64), found $count files" >&2; failures=$((failures + 1)); }

# Nothing of the build's time in the PE headers of the programs and the stand-in: the COFF
# header's TimeDateStamp, 8 bytes after the PE signature, is zero.
for pe in app/dewlark.exe simulator/USBMeter.dll station-windows/dewlark-station.exe; do
  file="$work/first/$pe"
  header=$(od -An -t u4 -j 60 -N 4 "$file" | tr -d ' ')
  stamp=$(od -An -t u4 -j $((header + 8)) -N 4 "$file" | tr -d ' ')
  if [ "$stamp" != 0 ]; then
    echo "FAIL: $pe has the time stamp $stamp" >&2
    failures=$((failures + 1))
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "FAIL: $failures check(s) failed" >&2
  exit 1
fi
rm -rf "$work"
