# make run   - installs missing packages, builds, starts the simulated board
# make test  - builds and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
MOUNT ?= /tmp/vumosim

MAKEFLAGS += --no-print-directory

.PHONY: all deps build test run bench clean

all: build

deps:
	@scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

run: build
	@scripts/run-board.sh $(BUILD) $(MOUNT)

bench: build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) build-asan build-tsan
