#!/usr/bin/env bash
# Builds the station's Debian package from this checkout:
#   station/packaging/make-deb.sh [BUILD_DIR]      (default build-release; dist/make-release.sh calls it)
# The station is built anew in BUILD_DIR/station (release mode, Debian's hardening flags) and the
# package lands in BUILD_DIR/packages/dewlark-station_VERSION_ARCH.deb, VERSION being the project's
# (the top-level CMakeLists.txt). Two runs on the same commit give the same bytes: every time
# comes from SOURCE_DATE_EPOCH (the last commit's, unless set), every owner is root, and no path
# of the checkout or of the build reaches the binary.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build-release}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

for tool in cmake ninja g++ dpkg-deb dpkg-shlibdeps strip gzip git; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make-deb: $tool is missing; run scripts/setup.sh as root" >&2
    exit 1
  fi
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
umask 022

version=$(sed -n 's/^project(Dewlark VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "make-deb: no project version in $root/CMakeLists.txt" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
package=dewlark-station
maintainer="Quorvale Laboratories <dewlark@quorvale.example>"

station_build="$build/station"
stage="$build/deb-stage/$package"
rm -rf "$station_build" "$build/deb-stage"
mkdir -p "$station_build" "$stage/DEBIAN" "$build/packages"

# Debian's hardening flags (as dpkg-buildflags gives them), without debug information, and with
# the checkout's and the build's folders cut from every path the compiler writes.
compile_flags="-O2 -fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat -Werror=format-security"
compile_flags="$compile_flags -D_FORTIFY_SOURCE=2 -ffile-prefix-map=$root/= -ffile-prefix-map=$station_build/="
link_flags="-Wl,-z,relro -Wl,-z,now -Wl,--build-id=sha1"
cmake -S "$root/station" -B "$station_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-DNDEBUG" \
  -DCMAKE_CXX_FLAGS="$compile_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$link_flags" \
  -DBUILD_TESTING=OFF >"$station_build.configure.log" 2>&1 || {
  cat "$station_build.configure.log" >&2
  exit 1
}
cmake --build "$station_build" --target dewlark-station -j "${JOBS:-8}"

# The files, in the places Debian gives them.
install -D -m 755 "$station_build/dewlark-station" "$stage/usr/bin/$package"
# As dh_strip does: no symbols, no compiler notes.
strip --remove-section=.comment --remove-section=.note "$stage/usr/bin/$package"
install -D -m 644 "$here/dewlark-station.service" "$stage/lib/systemd/system/$package.service"
install -D -m 644 "$here/dewlark-station.default" "$stage/etc/default/$package"
doc="$stage/usr/share/doc/$package"
install -D -m 644 "$here/copyright" "$doc/copyright"
release_date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
man_date=$(date -u +%Y-%m-%d -d "@$SOURCE_DATE_EPOCH")
{
  echo "$package ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version: the station receives Dewlark's reports, keeps them in SQLite"
  echo "    and serves their history as a page, JSON, CSV and Prometheus metrics."
  echo
  echo " -- $maintainer  $release_date"
} | gzip -9n >"$doc/changelog.gz"
mkdir -p "$stage/usr/share/man/man1"
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$man_date/g" "$here/dewlark-station.1" |
  gzip -9n >"$stage/usr/share/man/man1/$package.1.gz"

# What the binary links against, as dpkg-shlibdeps finds it (it wants a debian/control to read).
shlibs_work="$build/deb-stage/shlibs"
mkdir -p "$shlibs_work/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$shlibs_work/debian/control"
depends=$(cd "$shlibs_work" && dpkg-shlibdeps -O "-e$stage/usr/bin/$package" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
if [ -z "$depends" ]; then
  echo "make-deb: dpkg-shlibdeps found no dependencies of the binary" >&2
  exit 1
fi
rm -rf "$shlibs_work"

for script in postinst prerm postrm; do
  install -m 755 "$here/$script" "$stage/DEBIAN/$script"
done
echo "/etc/default/$package" >"$stage/DEBIAN/conffiles"
chmod 644 "$stage/DEBIAN/conffiles"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | sort | xargs md5sum) \
  >"$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/md5sums"
installed_size=$(du -k -s --apparent-size --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends, init-system-helpers (>= 1.54~)
Section: net
Priority: optional
Description: receives Dewlark's thermo-hygrometer reports and serves their history
 Dewlark, a Windows program that watches a USB thermo-hygrometer, reports a
 reading once a minute to port 80 of a host. This service is that host: it
 takes the reports of one or many meters, keeps every reading in SQLite,
 imports Dewlark's log files, and serves the history as a page with charts,
 as JSON and CSV, and as Prometheus metrics.
EOF
chmod 644 "$stage/DEBIAN/control"

find "$stage" -type d -exec chmod 755 {} +
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb="$build/packages/${package}_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
touch -d "@$SOURCE_DATE_EPOCH" "$deb"
echo "make-deb: $(stat -c %s "$deb") bytes  $deb"
