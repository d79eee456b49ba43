# make run   - installs missing packages, builds, starts the simulated board
# make install PREFIX=DIR - the programs, module, Python package, man pages, guides
# make test  - builds and runs every test
# make test-target - the same for the board's ABI (armhf), run under qemu-arm
# make test-kernel - boots Linux 4.4.1 under qemu-system-arm with the module on
#              a real spidev and runs the guest tests (guest/)
# make fuzz  - builds the fuzz targets with clang, libFuzzer, ASan and UBSan and
#              runs each for FUZZ_TIME seconds (findings in build-fuzz/findings)
BUILD ?= build
TARGET_BUILD ?= build-armhf
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
MOUNT ?= /tmp/vumosim
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60

MAKEFLAGS += --no-print-directory

.PHONY: all deps build test run install bench clean deps-target build-target test-target bench-suites fuzz check-locks module \
	deps-kernel guest test-kernel

all: build

deps:
	@scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

deps-target:
	@scripts/deps.sh target

build-target: deps deps-target
	@cmake -S . -B $(TARGET_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/armhf.cmake $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TARGET_BUILD) -j $(JOBS)

test-target: build-target
	@ctest --test-dir $(TARGET_BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

fuzz: deps
	@scripts/deps.sh fuzz
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_TIME) $(JOBS)

# The board and its tools alone, in their own build directory, so that neither
# GoogleTest nor the benchmarks are needed; silent when nothing changed.
# LOG=FILE: the kernel log goes to FILE too.
RUN_BUILD ?= build-run
LOG ?=
run:
	@scripts/deps.sh board
	@cmake -S . -B $(RUN_BUILD) -DVUMO_BOARD_ONLY=ON $(CMAKE_FLAGS) >/dev/null
	@bash -o pipefail -c 'cmake --build $(RUN_BUILD) -j $(JOBS) | { grep -v -e "Built target" -e "no work to do" || true; }'
	@scripts/run-board.sh $(RUN_BUILD) $(MOUNT) $(LOG)

# What make run builds, installed under PREFIX: bin, lib, share/man, share/doc
# and the Python package (scripts/install-python.sh).
PREFIX ?= /usr/local
install:
	@scripts/deps.sh install
	@cmake -S . -B $(RUN_BUILD) -DVUMO_BOARD_ONLY=ON $(CMAKE_FLAGS) >/dev/null
	@bash -o pipefail -c 'cmake --build $(RUN_BUILD) -j $(JOBS) | { grep -v -e "Built target" -e "no work to do" || true; }'
	@cmake --install $(RUN_BUILD) --prefix $(PREFIX)
	@scripts/install-python.sh $(PREFIX)

# The lock annotations of kernel/ and sim/, checked by clang (-Wthread-safety, warnings
# are errors): a compile of the board's parts, nothing run. Unoptimised and without
# debug information (build type None): the lock analysis and the warnings do not
# need either (the module's stack frame limit only gets stricter), and the compile
# takes a third less.
LOCKS_BUILD ?= build-locks
check-locks: deps
	@CC=clang CXX=clang++ cmake -S . -B $(LOCKS_BUILD) -DVUMO_BOARD_ONLY=ON -DCMAKE_BUILD_TYPE=None >/dev/null
	@cmake --build $(LOCKS_BUILD) -j $(JOBS)

# The module for a real Linux 4.4 ARM kernel: kbuild against KDIR, a configured
# and built tree (see kbuild/README.md), into KERNEL_BUILD/vumospi.ko. Without
# KDIR: the guest kernel's cached tree.
KERNEL_BUILD ?= build-kernel
KDIR ?=
module:
	@kbuild/make-module.sh "$(KDIR)" $(KERNEL_BUILD) $(JOBS)

# The real kernel (guest/): Linux 4.4.1 for qemu's vexpress-a9, built once into
# ~/.cache/vumospi (VUMO_KERNEL_CACHE), with the wire, the simulated board and the
# module; each test script boots it and runs in it (scripts/run-kernel.sh).
# KERNEL_VARIANT=debug: the kernel with lockdep and the atomic-sleep checks.
KERNEL_VARIANT ?=
GUEST_BUILD ?= build-guest$(if $(KERNEL_VARIANT),-$(KERNEL_VARIANT))
GUEST_TESTS ?= guest/tests/wire.sh guest/tests/acceptance.sh
deps-kernel:
	@scripts/deps.sh kernel

guest: deps-kernel
	@JOBS=$(JOBS) VUMO_KERNEL_VARIANT=$(KERNEL_VARIANT) guest/build.sh $(GUEST_BUILD) >/dev/null

test-kernel: guest
	@VUMO_KERNEL_VARIANT=$(KERNEL_VARIANT) guest/tests/runner.sh $(GUEST_BUILD)
	@set -e; for t in $(GUEST_TESTS); do echo "== $$t"; \
	  GUEST_BUILD=$(GUEST_BUILD) VUMO_KERNEL_VARIANT=$(KERNEL_VARIANT) VUMO_GUEST_NO_BUILD=1 scripts/run-kernel.sh -o $(GUEST_BUILD)/$$(basename $$t .sh).log $$t; done

# BENCH_FLAGS: harness options for every program, e.g. --runs 9 --load 4.
BENCH_FLAGS ?=
bench: build
	@bench/goals.py $(BUILD) $(BENCH_FLAGS)

bench-suites: build build-target
	@bench/suite_times.sh $(BUILD) $(TARGET_BUILD) $(JOBS)

clean:
	rm -rf $(BUILD) $(TARGET_BUILD) $(FUZZ_BUILD) build-asan build-tsan $(RUN_BUILD) $(LOCKS_BUILD) $(KERNEL_BUILD) build-guest build-guest-debug
