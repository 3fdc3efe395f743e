# Dewlark and its station. `make run` starts the whole system and `make test` runs every test;
# `make help` lists the other targets. Each installs what is missing first (scripts/setup.sh, as
# root), then runs CMake's presets: mingw/ci/release (CMakePresets.json), host
# (tests/host/CMakePresets.json) and station, station-asan, station-tsan, station-arm64
# (station/CMakePresets.json), and station-windows (the station built for Windows). With CI set in the environment, every build treats warnings as
# errors. JOBS (default: every core) is the job count of every build and test run.

PRESET := $(if $(CI),ci,mingw)
BUILD_DIR := $(if $(CI),build-ci,build)
HOST_BUILD_DIR := build-host
STATION_BUILD_DIR := build-station
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
IDLE_MINUTES ?= 10
MINUTES ?= 30
export FUZZ_SECONDS

# The station's presets are run in station/, the host's in tests/host/; Dewlark's end-to-end test
# of the station drives this make's own Dewlark build.
STATION_PRESET = cd station && cmake --preset $(1) -DSTATION_DEWLARK_BUILD=$(CURDIR)/$(BUILD_DIR) >/dev/null && \
  cmake --build --preset $(1) -j $(JOBS)
HOST_PRESET = cd tests/host && cmake --preset host >/dev/null && cmake --build --preset host -j $(JOBS)

.DEFAULT_GOAL := build
.PHONY: help all setup configure build run test clean host-configure host-build host-test fuzz \
  station station-configure station-build station-test station-asan station-tsan station-arm64 station-windows station-wine sanitize tidy \
  dist dist-test bench station-bench page-bench soak format format-check

help:
	@echo "make run            the whole system: Dewlark under Wine with the stand-in meter, the station on 127.0.0.1:80"
	@echo "make test           every test: format, host, fuzz, tidy, release, the station plain, under sanitizers, on arm64 and Windows, Wine"
	@echo "make build          Dewlark for Windows (preset mingw, or ci under CI) in $(BUILD_DIR)/"
	@echo "make host-test      the platform-free code on this machine under ASan+UBSan (preset host)"
	@echo "make fuzz           every fuzz target's seeds, then FUZZ_SECONDS=$(FUZZ_SECONDS) of fuzzing each (ctest label fuzz)"
	@echo "make tidy           clang-tidy over the host and station builds' own code (.clang-tidy)"
	@echo "make station DATA=DIR  the station alone on the data folder DIR (LISTEN=ADDR:PORT, default 0.0.0.0:80)"
	@echo "make station-build  the station in $(STATION_BUILD_DIR)/ (preset station)"
	@echo "make station-test   the station's tests (its end-to-end one builds Dewlark first)"
	@echo "make station-asan   the station's tests under AddressSanitizer and UBSan (preset station-asan)"
	@echo "make station-tsan   the station's server and writer tests under ThreadSanitizer (preset station-tsan)"
	@echo "make station-arm64  the station cross-built for arm64 (a Raspberry Pi), its tests under qemu-user"
	@echo "make station-windows  the station for Windows in build-station-windows/ (dewlark-station.exe, zoneinfo/)"
	@echo "make station-wine   the station's tests against its Windows build under Wine (preset station-wine)"
	@echo "make sanitize       station-asan and station-tsan"
	@echo "make dist           the release in build-release/packages/: zip, installer, the station's .deb (amd64, arm64)"
	@echo "make dist-test      the release's own tests: installer under Wine, zip, .deb with lintian, reproducibility"
	@echo "make bench          the benchmarks beside their baselines, into docs/performance.md (IDLE_MINUTES=$(IDLE_MINUTES))"
	@echo "make station-bench  the station's benchmarks, into docs/performance.md"
	@echo "make page-bench     the station's page on a year of minutes in headless chromium"
	@echo "make soak           the program for MINUTES=$(MINUTES) sampled minutes, failing on growth"
	@echo "make format         applies .clang-format to every C++ file"
	@echo "make format-check   fails on any drift from .clang-format"
	@echo "make clean          removes every build folder"

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# Every test: the code's format, the host build under sanitizers, the fuzz targets for
# FUZZ_SECONDS each, clang-tidy, the release's packages and their tests, the station's tests
# (its page's in chromium among them) plain, under the sanitizers and cross-built for arm64 under
# qemu-user and built for Windows against its Windows build under Wine, then the Windows test
# programs under Wine.
test: format-check build host-test fuzz tidy dist-test station-test sanitize station-arm64 station-wine
	@ctest --preset $(PRESET) -j $(JOBS)

# The platform-free code built for this machine under AddressSanitizer and UBSan, running the same
# case files as the Windows tests, and its fuzz targets (clang's libFuzzer).
host-configure: setup
	@cd tests/host && cmake --preset host >/dev/null

host-build: setup
	@$(HOST_PRESET)

host-test: host-build
	@cd tests/host && ctest --preset host -j $(JOBS)

# Each fuzz target of both builds: its seeds once, then FUZZ_SECONDS of fuzzing, side by side:
# `make fuzz FUZZ_SECONDS=600` for a longer run.
fuzz: host-build station-build
	@cd tests/host && ctest --preset host-fuzz -j $(JOBS)
	@cd station && ctest --preset station-fuzz -j $(JOBS)

# clang-tidy, with the checks of .clang-tidy, over the host and station builds' own code.
tidy: host-build station-build
	@JOBS=$(JOBS) bash scripts/tidy $(HOST_BUILD_DIR) $(STATION_BUILD_DIR)

# The whole system: Dewlark under Wine with the stand-in meter, and the station on 127.0.0.1:80
# with a week of demo history; its page at http://127.0.0.1/.
run: build station-build
	@bash scripts/run-demo.sh $(BUILD_DIR) $(STATION_BUILD_DIR)

# The station alone on the data folder DATA: `make station DATA=/srv/dewlark` (LISTEN=ADDR:PORT,
# default 0.0.0.0:80, where Dewlark reports).
station: station-build
	@if [ -z "$(DATA)" ]; then echo "make station: name its data folder, make station DATA=DIR" >&2; exit 1; fi
	@$(STATION_BUILD_DIR)/dewlark-station serve --data "$(DATA)" $(if $(LISTEN),--listen $(LISTEN))

# The station (station/, a Linux program of its own) with the machine's clang++, which also builds
# its fuzz targets. Its tests' end-to-end one drives Dewlark's build, so it builds Dewlark first.
station-configure: setup
	@cd station && cmake --preset station -DSTATION_DEWLARK_BUILD=$(CURDIR)/$(BUILD_DIR) >/dev/null

station-build: setup
	@$(call STATION_PRESET,station)

station-test: build station-build
	@cd station && ctest --preset station -j $(JOBS)

# The station's tests again with every part instrumented, the station binary they start included:
# all of them under AddressSanitizer and UBSan, its server and writer tests under ThreadSanitizer.
# A sanitizer's report fails the test.
station-asan: build setup
	@$(call STATION_PRESET,station-asan)
	@cd station && ctest --preset station-asan -j $(JOBS)

station-tsan: build setup
	@$(call STATION_PRESET,station-tsan)
	@cd station && ctest --preset station-tsan -j $(JOBS)

sanitize: station-asan station-tsan

# The station cross-built for arm64 (a Raspberry Pi) with Debian's g++-aarch64-linux-gnu and the
# arm64 libraries through multiarch (preset station-arm64, in build-station-arm64/), and its tests
# run under qemu-user, each test program and the station it starts: all but the page's in
# chromium and the end-to-end one with Dewlark under Wine, which test no more of the arm64 code
# than the server tests do, and the CSV export's, whose bounds on time beside four full-speed
# exports would measure the emulator. GCC warns of more in the tests than clang does, so warnings stay
# warnings in this build; the clang build (station-build) is the one that fails on them.
station-arm64: setup
	@$(call STATION_PRESET,station-arm64)
	@cd station && ctest --preset station-arm64 -j $(JOBS)

# The station built for Windows from the same source (preset station-windows): i686 with
# MinGW-w64's posix-threads compilers, linked statically so that it needs only Windows' own DLLs,
# with SQLite's amalgamation compiled in; build-station-windows/dewlark-station.exe and, beside it,
# the zone files it reads (zoneinfo/). Its tests run it under Wine (preset station-wine).
station-windows: setup
	@$(call STATION_PRESET,station-windows)

# The station's tests against its Windows build: the test programs built here (preset
# station-wine, in build-station-wine/) start build-station-windows/dewlark-station.exe under
# Wine, each start in a Wine prefix of its own, and run the cases that hold for Windows (label
# wine); the page's test in chromium and the end-to-end one with Dewlark under Wine among them.
station-wine: build station-windows
	@$(call STATION_PRESET,station-wine)
	@cd station && ctest --preset station-wine -j $(JOBS)

# The release, made anew in build-release/: build-release/packages/dewlark-VERSION-win32.zip,
# dewlark-VERSION-setup.exe and the station's dewlark-station_VERSION_amd64.deb and _arm64.deb
# (dpkg-buildpackage on station/debian, the second with -a arm64), the same bytes from every build
# of one commit. `make dist-test` then runs
# the release's own tests (the installer under Wine, the zip's listing, the .deb's contents, unit,
# lintian and install into a throwaway root, two more builds compared byte for byte).
dist: setup
	@JOBS=$(JOBS) bash dist/make-release.sh build-release

dist-test: dist
	@cmake -B build-release -DDEWLARK_RELEASE_TESTS=ON >/dev/null
	@cmake --build build-release --target dewlark_release_tests -j $(JOBS)
	@ctest --test-dir build-release -L release -j $(JOBS) --output-on-failure

clean:
	rm -rf build build-ci build-release build-host build-station build-station-asan build-station-tsan \
	  build-station-arm64 build-station-windows build-station-wine

# The station's benchmarks (ingest against nginx with ab, the range query against brute force,
# bytes per reading), written into docs/performance.md; make bench runs them after its own.
station-bench: station-build station-windows
	@bash station/bench/run-bench.sh $(STATION_BUILD_DIR)

# The benchmarks, in release mode, each side by side with its baseline; writes docs/performance.md.
# `make bench IDLE_MINUTES=2` shortens the idle run from its ten minutes, for a quicker look.
bench: setup
	@IDLE_MINUTES=$(IDLE_MINUTES) bash bench/run-bench.sh
	@$(MAKE) --no-print-directory station-bench
	@$(MAKE) --no-print-directory page-bench

# The station's page in headless chromium on a year of minutes: navigation start to the first
# chart drawn, into docs/performance.md (its own section, after the table above is written).
page-bench: station-build
	@cd station/tests/browser && STATION_BINARY=$(CURDIR)/$(STATION_BUILD_DIR)/dewlark-station \
	  STATION_TEST_TIMEOUT=900 ../run-isolated node page-bench.mjs $(CURDIR)/docs/performance.md

# The soak: the program runs with its window shown and both outputs set for MINUTES sampled
# minutes while its handles, USER and GDI objects and private bytes are sampled every minute; it
# fails on growth beyond noise. make test runs a two-minute version of the same test.
soak: build
	@bash scripts/soak $(BUILD_DIR) $(MINUTES)

# The .clang-format kept in every C++ file of these folders: `make format` applies it, and
# `make format-check` (part of make test) fails on any drift.
FORMAT_FOLDERS := app outputs settings meter monitor common simulator tests fuzz bench station
FORMAT_FILES = $(shell find $(FORMAT_FOLDERS) -name node_modules -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort)

format: setup
	@clang-format -i $(FORMAT_FILES)

format-check: setup
	@clang-format --dry-run -Werror $(FORMAT_FILES) && echo "format: $(words $(FORMAT_FILES)) files as .clang-format wants them"
