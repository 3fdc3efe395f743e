#!/usr/bin/env bash
# Installs what building and testing Dewlark needs on a Debian 12 machine, as root.
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail

packages=(
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev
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
