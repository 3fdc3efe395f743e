# Cross-compiles the station for 64-bit ARM Linux (a Raspberry Pi running Debian's arm64) with
# Debian's g++-aarch64-linux-gnu. The arm64 libraries and their headers come from Debian's
# multiarch packages (libsqlite3-dev:arm64 and the like, which scripts/setup.sh installs): their
# libraries in /usr/lib/aarch64-linux-gnu, their headers where every architecture shares them,
# the same layout as dpkg-buildpackage -a arm64 uses. The programs built run here under
# qemu-user, which ctest puts before each test program.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The programs find the arm64 loader and C library where a Pi has them (/lib/ld-linux-aarch64.so.1,
# /lib/aarch64-linux-gnu), installed here through multiarch, so qemu needs no -L prefix. With
# `-L /usr/aarch64-linux-gnu` (the cross toolchain's own C library) qemu 7.2 hung in the first
# pthread_create of every program.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

# Only the arm64 libraries: pkg-config reads the arm64 .pc files and never the machine's own.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
