# Dewlark's two commands: `make run` and `make test`. Both install what is missing first
# (scripts/setup.sh, as root), configure and build with CMake, then start or test the program.
# With CI set in the environment, the build treats warnings as errors.

PRESET := $(if $(CI),ci,mingw)
BUILD_DIR := $(if $(CI),build-ci,build)
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test clean host-configure host-build host-test fuzz format format-check

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

# Every test: the code's format, the host build under sanitizers, the bounded fuzz run, the
# release's packages and their tests, the station's tests (its page's in chromium among them) and
# fuzz run, then the Windows test programs under Wine.
test: format-check build host-test fuzz dist-test station-test
	@ctest --preset $(PRESET) -j $(JOBS)

# The platform-free code built for this machine under AddressSanitizer and UBSan, running the same
# case files as the Windows tests, and its fuzz targets (clang's libFuzzer), all side by side for
# FUZZ_SECONDS each: `make fuzz FUZZ_SECONDS=600` for a longer run.
HOST_BUILD_DIR := build-host
HOST_CXX ?= clang++
FUZZ_SECONDS ?= 20

host-configure: setup
	@cmake -S tests/host -B $(HOST_BUILD_DIR) -G Ninja -DCMAKE_CXX_COMPILER=$(HOST_CXX) \
	  -DDEWLARK_WERROR=$(if $(CI),ON,OFF) >/dev/null

host-build: host-configure
	@cmake --build $(HOST_BUILD_DIR)

host-test: host-build
	@ctest --test-dir $(HOST_BUILD_DIR) -j $(JOBS) --output-on-failure

fuzz: host-build
	@bash fuzz/run-fuzzers $(HOST_BUILD_DIR)/fuzz $(FUZZ_SECONDS)

# The whole system: Dewlark under Wine with the stand-in meter, and the station on 127.0.0.1:80
# with a week of demo history; its page at http://127.0.0.1/.
run: build station-build
	@bash scripts/run-demo.sh $(BUILD_DIR) $(STATION_BUILD_DIR)

# The station alone on the data folder DATA: `make station DATA=/srv/dewlark` (LISTEN=ADDR:PORT,
# default 0.0.0.0:80, where Dewlark reports).
.PHONY: station
station: station-build
	@if [ -z "$(DATA)" ]; then echo "make station: name its data folder, make station DATA=DIR" >&2; exit 1; fi
	@$(STATION_BUILD_DIR)/dewlark-station serve --data "$(DATA)" $(if $(LISTEN),--listen $(LISTEN))

# The release, made anew in build-release/: build-release/packages/dewlark-VERSION-win32.zip,
# dewlark-VERSION-setup.exe and the station's dewlark-station_VERSION_amd64.deb, the same bytes
# from every build of one commit. `make dist-test` then runs the release's own tests (the
# installer under Wine, the zip's listing, the .deb's contents, unit, lintian and install into a
# throwaway root, two more builds compared byte for byte).
.PHONY: dist dist-test
dist: setup
	@bash dist/make-release.sh build-release

dist-test: dist
	@cmake -B build-release -DDEWLARK_RELEASE_TESTS=ON >/dev/null
	@cmake --build build-release --target dewlark_release_tests
	@ctest --test-dir build-release -L release --output-on-failure

clean:
	rm -rf build build-ci build-release build-host build-station

# The station (station/, a Linux program of its own): built in build-station/ with the machine's
# clang++ (which also builds its fuzz target), warnings as errors under CI. station-test runs its
# tests (the end-to-end one drives Dewlark's build, so it builds Dewlark first) and its fuzz
# target for FUZZ_SECONDS.
.PHONY: station-configure station-build station-test station-bench
STATION_BUILD_DIR := build-station
STATION_JOBS ?= 8

station-configure: setup
	@cmake -S station -B $(STATION_BUILD_DIR) -G Ninja -DCMAKE_CXX_COMPILER=$(HOST_CXX) \
	  -DSTATION_WERROR=$(if $(CI),ON,OFF) -DSTATION_DEWLARK_BUILD=$(CURDIR)/$(BUILD_DIR) >/dev/null

station-build: station-configure
	@cmake --build $(STATION_BUILD_DIR) -j $(STATION_JOBS)

station-test: build station-build
	@ctest --test-dir $(STATION_BUILD_DIR) -j 4 --output-on-failure
	@bash station/fuzz/run-fuzz $(STATION_BUILD_DIR) $(FUZZ_SECONDS)

# The station's benchmarks (ingest against nginx with ab, the range query against brute force,
# bytes per reading), written into docs/performance.md; make bench runs them after its own.
station-bench: station-build
	@bash station/bench/run-bench.sh $(STATION_BUILD_DIR)

# The benchmarks, in release mode, each side by side with its baseline; writes docs/performance.md.
# `make bench IDLE_MINUTES=2` shortens the idle run from its ten minutes, for a quicker look.
.PHONY: bench
IDLE_MINUTES ?= 10
bench: setup
	@IDLE_MINUTES=$(IDLE_MINUTES) bash bench/run-bench.sh
	@$(MAKE) --no-print-directory station-bench
	@$(MAKE) --no-print-directory page-bench

# The station's page in headless chromium on a year of minutes: navigation start to the first
# chart drawn, into docs/performance.md (its own section, after the table above is written).
.PHONY: page-bench
page-bench: station-build
	@cd station/tests/browser && STATION_BINARY=$(CURDIR)/$(STATION_BUILD_DIR)/dewlark-station \
	  STATION_TEST_TIMEOUT=900 ../run-isolated node page-bench.mjs $(CURDIR)/docs/performance.md

# The soak: the program runs with its window shown and both outputs set for MINUTES sampled
# minutes while its handles, USER and GDI objects and private bytes are sampled every minute; it
# fails on growth beyond noise. make test runs a two-minute version of the same test.
.PHONY: soak
MINUTES ?= 30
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
