# Dewlark's two commands: `make run` and `make test`. Both install what is missing first
# (scripts/setup.sh, as root), configure and build with CMake, then start or test the program.
# With CI set in the environment, the build treats warnings as errors.

PRESET := $(if $(CI),ci,mingw)
BUILD_DIR := $(if $(CI),build-ci,build)
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

run: build
	@bash scripts/run-demo.sh $(BUILD_DIR)

clean:
	rm -rf build build-ci build-release
