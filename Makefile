# Front end. Every target installs the Debian packages it needs first.
#   make run      build and start the simulated router with factory defaults (sim/router)
#   make test     sanitizer build + all tests (what CI runs)
#   make fuzz     short libFuzzer runs over the saved corpus
#   make bench    bus round-trip benchmark (release build)
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= build-test
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30

.PHONY: all build run test fuzz bench clean

all: build

build:
	@scripts/deps.sh build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: build
	@scripts/deps.sh run
	SIM_BUILD=$(CURDIR)/$(BUILD) sim/router up
	@echo "try: sim/router call mgmtd logLevel.get; sim/router exec flash all; sim/router down"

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

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(FUZZ_BUILD) build-bench
