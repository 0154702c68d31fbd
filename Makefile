# Front end. Every target installs the Debian packages it needs first.
#   make run      build the router's programs and start the simulated router (sim/router) from
#                 its factory defaults, every time (a router running in .router is stopped first)
#   make test     sanitizer build + all tests (what CI runs)
#   make fuzz     short libFuzzer runs over the saved corpus
#   make bench    bus round-trip benchmark (release build)
#   make target-test  cross build for the router (32-bit little-endian MIPS) + unit tests under qemu,
#                     then end-to-end suites with the router's own programs (sim/router --target)
#   make target-size  stripped sizes of the router's deliverables (-Os build) against the budget,
#                     also written to $(TARGET_SIZE_BUILD)/size.md
#   make api-doc  rewrite docs/api.md from the daemons' method tables (ctest fails while it is stale)
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= build-test
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
# The router: Debian's mipsel cross compiler, the target's libraries in a sysroot fetched by
# scripts/target-sysroot.sh (shared by both builds), tests run by qemu-mipsel.
TARGET_BUILD ?= build-mips
TARGET_SIZE_BUILD ?= build-mips-size
TARGET_SYSROOT ?= $(abspath $(TARGET_BUILD))/sysroot
TARGET_CMAKE = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mipsel-linux-gnu.cmake \
	-DTARGET_SYSROOT=$(TARGET_SYSROOT) -DBUILD_BENCH=OFF
# End-to-end tests run against the router's own programs (ctest -R pattern, in $(TEST_BUILD)):
# the spine (mgmtd_e2e), the `system` object (system_e2e) and taskd (taskd_e2e).
TARGET_E2E_TESTS ?= ^(RouterTest|SystemTest|TaskdRouter)\.
# Unit tests that start other MIPS programs (ubusd, mgmtd, ubus, flash), run once more the way
# kernels without a private binfmt_misc run them (scripts/target-qemu.sh's wrappers).
TARGET_NO_BINFMT_TESTS ?= ^(BusTest|MgmtdOnBus|FlashToolTest)\.

.PHONY: all build run test fuzz bench target-test target-size api-doc clean

all: build

build:
	@scripts/deps.sh build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run:
	@scripts/deps.sh build run
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target router
	SIM_BUILD=$(CURDIR)/$(BUILD) sim/router up --factory
	@echo "try: sim/router call system deviceInfo.get; sim/router exec flash all; sim/router down"

test:
	@scripts/deps.sh build test fuzz
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON >/dev/null
	cmake --build $(TEST_BUILD) -j$(JOBS)
	$(MAKE) --no-print-directory fuzz
	cd $(TEST_BUILD) && ctest --output-on-failure -j$(JOBS)

fuzz:
	@scripts/deps.sh build fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DBUILD_FUZZ=ON -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_blobmsg fuzz_ubusd
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench:
	@scripts/deps.sh build
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
	cmake --build build-bench -j$(JOBS) --target bus_roundtrip ubusd
	build-bench/bench/bus_roundtrip

# Unit tests for the router under qemu (the host-only tests left out), then end-to-end suites
# in the simulated router running the router's own programs under qemu, driven by the host
# test build's e2e tests (built here when missing); the size report comes first so that
# ctest's summary stays the last line. TARGET_QEMU_NO_BINFMT=1 runs all unit tests the way
# older kernels (before Linux 6.7) do.
target-test:
	@scripts/deps.sh build test target
	cmake -S . -B $(TARGET_BUILD) $(TARGET_CMAKE) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(TARGET_BUILD) -j$(JOBS)
	$(MAKE) --no-print-directory target-size
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON >/dev/null
	cmake --build $(TEST_BUILD) -j$(JOBS) --target e2e_test
	scripts/target-ctest.sh $(TARGET_BUILD) -j$(JOBS)
	TARGET_QEMU_NO_BINFMT=1 scripts/target-ctest.sh $(TARGET_BUILD) -j$(JOBS) -R '$(TARGET_NO_BINFMT_TESTS)'
	TARGET_E2E_TESTS='$(TARGET_E2E_TESTS)' scripts/target-e2e.sh $(TEST_BUILD) $(TARGET_BUILD)

target-size:
	@scripts/deps.sh target
	cmake -S . -B $(TARGET_SIZE_BUILD) $(TARGET_CMAKE) -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF >/dev/null
	cmake --build $(TARGET_SIZE_BUILD) -j$(JOBS)
	scripts/target-size.sh $(TARGET_SIZE_BUILD)

api-doc:
	@scripts/deps.sh build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target api-doc

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(FUZZ_BUILD) $(TARGET_BUILD) $(TARGET_SIZE_BUILD) build-bench
