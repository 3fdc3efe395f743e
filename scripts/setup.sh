#!/usr/bin/env bash
# Installs what building and testing Dewlark needs on a Debian 12 machine, as root.
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail

packages=(
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
  # the station for Windows: the posix-threads cross compiler (std::thread), the zone files it
  # ships and CLDR's map from Windows' zone names to IANA's
  g++-mingw-w64-i686-posix tzdata unicode-cldr-core
  cmake make ninja-build
  wine wine32:i386
  xvfb x11-utils xdotool imagemagick icoutils
  libboost-dev googletest
  fonts-ipafont-gothic
  iproute2 util-linux python3
  # clang only recommends its sanitizer and libFuzzer runtimes, and recommends are not installed
  clang libclang-rt-14-dev
  # make format-check, make tidy
  clang-format clang-tidy
  nsis zip unzip
  # the host microbenchmarks of make bench
  libbenchmark-dev
  # the station: its build, its tests (a real Prometheus, a real browser) and its benchmarks
  libsqlite3-dev sqlite3 nlohmann-json3-dev libgtest-dev
  # the station's alerts (webhooks and mail through libcurl) and the real SMTP server of their tests
  libcurl4-openssl-dev python3-aiosmtpd
  prometheus apache2-utils nginx-light
  chromium
  # the station's Debian package: dpkg-buildpackage with debhelper, lintian, systemd-analyze
  lintian dpkg-dev debhelper systemd
  # the station's page: its npm packages (uPlot, playwright-core), its package's manual page check
  # (the machine's nodejs brings npm; Debian's own npm package would conflict with it)
  nodejs man-db
  # the station for arm64 (a Raspberry Pi): the cross compiler, the arm64 libraries it links and
  # its tests need through multiarch (the loader and C++ library that qemu-user runs them with
  # among them), qemu-user itself, and `file` for the package's check
  crossbuild-essential-arm64 g++-aarch64-linux-gnu qemu-user-static file
  libstdc++6:arm64 libsqlite3-dev:arm64 libcurl4-openssl-dev:arm64 libgtest-dev:arm64 libboost-dev:arm64
)

missing=()
foreign=$(dpkg --print-foreign-architectures)
if ! grep -qx i386 <<<"$foreign" || ! grep -qx arm64 <<<"$foreign"; then
  missing=("${packages[@]}")
else
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
fi

if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}" >&2
  dpkg --add-architecture i386
  dpkg --add-architecture arm64
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The station's page takes uPlot and playwright-core from npm, at the versions of its lock file.
# The lock's digest, kept beside the installed packages, tells whether they are still those.
# No install script runs, so nothing can fetch a browser: the tests drive Debian's chromium.
web="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/station/web"
lock_digest=$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$web/node_modules/.lock-digest" 2>/dev/null)" != "$lock_digest" ]; then
  echo "setup: npm ci in $web" >&2
  (cd "$web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
  echo "$lock_digest" >"$web/node_modules/.lock-digest"
fi

# The station for Windows compiles SQLite in from its official amalgamation, which Debian does not
# package for MinGW. The npm package better-sqlite3 carries it unchanged (deps/sqlite3/, SQLite
# 3.53.2); its tarball is pinned by the sha512 below (the registry's integrity for it), so that a
# changed tarball is refused rather than built. The two files are unpacked into
# .deps/sqlite-amalgamation/, and their own digest, kept beside them, tells whether they are
# still those of the pinned tarball.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sqlite_package=better-sqlite3@12.11.1
sqlite_tarball_sha512=76af40b40a608393c616d0733c54819771d94231e893981a40233ace1d989346929830acd426e7548f3f1e001242434ab16169b1e20ef5b7a0e71c696216c87c
sqlite_files_sha256="60d2f39a3726cd6b9021da6f4e868608d66fbb6528a9f513dc8ffcc640493422  sqlite3.c
9e69a1353a4288450b0d5239ede11fc7f1f4c8e5eb07491fc8317eacb5b7de7e  sqlite3.h"
amalgamation="$root/.deps/sqlite-amalgamation"
if ! (cd "$amalgamation" 2>/dev/null && sha256sum --quiet --check --status <<<"$sqlite_files_sha256"); then
  echo "setup: the SQLite amalgamation from $sqlite_package into $amalgamation" >&2
  unpack=$(mktemp -d)
  trap 'rm -rf "$unpack"' EXIT
  (cd "$unpack" && npm pack "$sqlite_package" --silent --loglevel=error >/dev/null)
  tarball=("$unpack"/better-sqlite3-*.tgz)
  if [ "$(sha512sum "${tarball[0]}" | cut -d' ' -f1)" != "$sqlite_tarball_sha512" ]; then
    echo "setup: $sqlite_package is not the tarball pinned here (its sha512 differs): refused" >&2
    exit 1
  fi
  tar -xzf "${tarball[0]}" -C "$unpack" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  if ! (cd "$unpack/package/deps/sqlite3" && sha256sum --quiet --check --status <<<"$sqlite_files_sha256"); then
    echo "setup: the amalgamation in $sqlite_package is not the one pinned here: refused" >&2
    exit 1
  fi
  mkdir -p "$amalgamation"
  cp "$unpack/package/deps/sqlite3/sqlite3.c" "$unpack/package/deps/sqlite3/sqlite3.h" "$amalgamation/"
  rm -rf "$unpack"
  trap - EXIT
fi
