# Front end. Every target installs the Debian packages it needs first.
#   make run      build the router's programs and start the simulated router (sim/router) from
#                 its factory defaults, every time (a router running in .router is stopped first)
#   make test     sanitizer build + all tests (what CI runs)
#   make fuzz     short libFuzzer runs over the saved corpus
#   make bench    bus round-trip benchmark (release build)
#   make target-test  cross build for the router (32-bit little-endian MIPS) + unit tests under qemu
#   make target-size  stripped sizes of the router's deliverables (-Os build) against the budget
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

# Unit tests for the router under qemu (the end-to-end tests and the host-only tests left out);
# the size report comes first so that ctest's summary stays the last line.
target-test:
	@scripts/deps.sh target
	cmake -S . -B $(TARGET_BUILD) $(TARGET_CMAKE) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(TARGET_BUILD) -j$(JOBS)
	$(MAKE) --no-print-directory target-size
	scripts/target-ctest.sh $(TARGET_BUILD) -j$(JOBS)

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
