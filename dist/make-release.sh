#!/usr/bin/env bash
# Builds Dewlark's release from this checkout: the portable zip, the installer, and the station's
# Debian package.
#   dist/make-release.sh [BUILD_DIR]        (default build-release; `make dist` calls it)
# BUILD_DIR is made anew each time; the three files land in BUILD_DIR/packages/:
#   dewlark-VERSION-win32.zip    dewlark.exe, README.txt, LICENSE.txt, the stand-in meter
#                                library in a folder of its own, and the station for Windows
#                                (station\dewlark-station.exe and its zone files, station\zoneinfo\)
#   dewlark-VERSION-setup.exe    the installer (NSIS), for the current user, with the station as
#                                its component "History page on this PC"
#   dewlark-station_VERSION_ARCH.deb   the station as a service (dpkg-buildpackage on station/debian),
#                                for this machine (amd64) and cross-built for arm64
# The version is the CMake project's. Two runs on the same commit give the same bytes: every time
# stamp (PE headers, zip entries, the installer's files) comes from the last commit's time,
# SOURCE_DATE_EPOCH, unless that is set already; the .deb's come from its changelog's date.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-build-release}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

for tool in cmake ninja i686-w64-mingw32-g++-posix i686-w64-mingw32-gcc-posix i686-w64-mingw32-windres makensis zip git dpkg-buildpackage dh aarch64-linux-gnu-g++; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make-release: $tool is missing; run scripts/setup.sh as root" >&2
    exit 1
  fi
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
# Zip entries hold local time; the sort order and the tools' messages must not follow the user.
export TZ=UTC LC_ALL=C
umask 022

# A release never reuses objects from an earlier build. Only a build folder is removed.
if [ -e "$build" ] && [ ! -f "$build/CMakeCache.txt" ] && [ -n "$(ls -A "$build" 2>/dev/null)" ]; then
  echo "make-release: $build exists and is not a build folder; give another one" >&2
  exit 1
fi
rm -rf "$build"
mkdir -p "$build"

# The linker stamps no time into the PE headers and keeps no symbol table (whose file names
# would carry the build's paths); the compiler writes paths relative to the source.
link_flags="-s -Wl,--no-insert-timestamp"
compile_flags="-ffile-prefix-map=$root/=  -ffile-prefix-map=$build/="
(cd "$root" && cmake --preset release -B "$build" \
  -DCMAKE_EXE_LINKER_FLAGS="$link_flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$link_flags" \
  -DCMAKE_C_FLAGS="$compile_flags" \
  -DCMAKE_CXX_FLAGS="$compile_flags") >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  exit 1
}
cmake --build "$build" --target dewlark usb_meter_sim

# The station for Windows (its preset station-windows, with SQLite's amalgamation that
# scripts/setup.sh unpacks), with the same flags, in a build folder of its own inside this one.
station_windows="$build/station-windows"
(cd "$root/station" && cmake --preset station-windows -B "$station_windows" \
  -DCMAKE_EXE_LINKER_FLAGS="$link_flags" \
  -DCMAKE_C_FLAGS="$compile_flags" \
  -DCMAKE_CXX_FLAGS="$compile_flags") >"$build/configure-station-windows.log" 2>&1 || {
  cat "$build/configure-station-windows.log" >&2
  exit 1
}
cmake --build "$station_windows" -j "${JOBS:-$(nproc)}" --target dewlark-station station_zone_files

# The tests of the packages check their time stamps against it.
echo "$SOURCE_DATE_EPOCH" >"$build/source-date-epoch"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "make-release: no project version in $build/CMakeCache.txt" >&2
  exit 1
fi

# Windows users read the texts in Notepad: CR LF line ends.
crlf() { sed -e "s/@VERSION@/$version/g" -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"; }

stage="$build/stage"
name="dewlark-$version-win32"
top="$stage/$name"
mkdir -p "$top/stand-in-meter" "$build/packages"
cp "$build/app/dewlark.exe" "$top/dewlark.exe"
crlf "$here/README.txt" "$top/README.txt"
crlf "$here/LICENSE.txt" "$top/LICENSE.txt"
# The stand-in is never beside dewlark.exe, where it would take the place of the vendor's library.
cp "$build/simulator/USBMeter.dll" "$top/stand-in-meter/USBMeter.dll"
crlf "$here/try-dewlark.cmd" "$top/stand-in-meter/try-dewlark.cmd"
# The station finds its zone files beside itself.
mkdir -p "$top/station"
cp "$station_windows/dewlark-station.exe" "$top/station/dewlark-station.exe"
cp -R "$station_windows/zoneinfo" "$top/station/zoneinfo"
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

zip_file="$build/packages/$name.zip"
(cd "$stage" && find "$name" -type f | sort | zip -X -D -9 -q "$zip_file" -@)

setup_file="$build/packages/dewlark-$version-setup.exe"
makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$version" \
  -DSTAGE="$top" \
  -DICON="$root/res/dewlark.ico" \
  -DOUTFILE="$setup_file" \
  "$here/dewlark.nsi"
touch -d "@$SOURCE_DATE_EPOCH" "$zip_file" "$setup_file"

echo "make-release: $(stat -c %s "$zip_file") bytes  $zip_file"
echo "make-release: $(stat -c %s "$setup_file") bytes  $setup_file"

# The station, built for this machine as Debian builds its packages: its folder (as it stands,
# committed or not, without what git ignores, with the page's uPlot files from node_modules) copied to
# BUILD_DIR/station-source/dewlark-station-VERSION, where dpkg-buildpackage runs debian/rules and
# leaves the package beside it. Its times come from debian/changelog, as dpkg-buildpackage sets
# SOURCE_DATE_EPOCH from it when it is not set.
station_version=$(sed -n '1s/^dewlark-station (\([^)]*\)).*/\1/p' "$root/station/debian/changelog")
if [ "$station_version" != "$version" ]; then
  echo "make-release: station/debian/changelog is at ${station_version:-no version}, the project at $version" >&2
  exit 1
fi
station_source="$build/station-source/dewlark-station-$version"
mkdir -p "$station_source"
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  (cd "$root/station" && git ls-files -z --cached --others --exclude-standard . |
    xargs -0 cp --parents -t "$station_source")
else
  # A copy of the sources without git (as the reproducibility test makes): all of it.
  (cd "$root/station" && tar -c --exclude=./web/node_modules .) | tar -x -m -C "$station_source"
fi
uplot="web/node_modules/uplot/dist"
mkdir -p "$station_source/$uplot"
cp "$root/station/$uplot/uPlot.iife.min.js" "$root/station/$uplot/uPlot.min.css" "$station_source/$uplot/"
# First for this machine, then for arm64 (a Raspberry Pi), cross-built from the same tree with
# Debian's g++-aarch64-linux-gnu and the arm64 build dependencies through multiarch: each build
# begins with debian/rules clean, so the second starts from the tree as copied. The cross build
# runs no tests (nocheck); make station-arm64 runs them under qemu-user.
station_deb() { # station_deb ARCH DEB_BUILD_OPTIONS [dpkg-buildpackage options...]
  local arch=$1 options="$2 parallel=${JOBS:-$(nproc)}" log="$build/station-source/build-$1.log"
  shift 2
  (cd "$station_source" &&
    env -u SOURCE_DATE_EPOCH DEB_BUILD_OPTIONS="${options# }" \
      dpkg-buildpackage "$@" -b -us -uc >"$log" 2>&1) || {
    tail -n 60 "$log" >&2
    exit 1
  }
  local deb="$build/packages/dewlark-station_${version}_${arch}.deb"
  mv "$build/station-source/dewlark-station_${version}_${arch}.deb" "$deb"
  echo "make-release: $(stat -c %s "$deb") bytes  $deb"
}
station_deb "$(dpkg --print-architecture)" ""
station_deb arm64 nocheck -a arm64
