# The front door: `make run` indexes the bundled sample demo, `make test` runs every test;
# `make test-asan` runs them again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and `make fuzz` runs every fuzz target for a bounded time.
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs for.
FUZZ_SECONDS ?= 60
ASAN_TEST_OPTIONS ?= detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
JOBS ?= $(shell nproc)
SAMPLE ?= samples/sample.dem
OUT ?= $(BUILD)/sample.vjs

.PHONY: all bootstrap configure build run test test-asan fuzz bench clean

all: build

bootstrap:
	bash scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the tool it runs; `make test` builds the rest.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target plova-demo-voice-indexer
	$(BUILD)/src/plova-demo-voice-indexer $(SAMPLE) $(OUT)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole-run benchmark and the micro-benchmarks' Snappy figures (bench/RESULTS.md).
bench:
	bash bench/run

# The whole suite again with the sanitizers; any finding aborts the test that hit it.
test-asan: bootstrap
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVA_SANITIZE=ON \
		-DPLOVA_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=$(ASAN_TEST_OPTIONS) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The libFuzzer targets (clang), each run for FUZZ_SECONDS from seeds of our own demo writer.
fuzz: bootstrap
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVA_FUZZ=ON \
		-DPLOVA_BUILD_TESTS=OFF -DPLOVA_BUILD_BENCH=OFF \
		-DCMAKE_CXX_COMPILER=clang++-19
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target plova_fuzz
	bash fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

# The Windows executable: cross-built with mingw-w64 (scripts/bootstrap --windows
# installs the compiler, Wine and the libraries built for the target), fully static,
# at $(WINDOWS_BUILD)/src/plova-demo-voice-indexer.exe. Optimised like the Linux
# build (-O2), but without its debug information, which would make the executable
# ten times larger. `make test-windows` runs its unit tests and the end-to-end tests
# against it under Wine.
WINDOWS_BUILD ?= build-windows

.PHONY: windows configure-windows test-windows

configure-windows:
	bash scripts/bootstrap --windows $(WINDOWS_BUILD)/deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DPLOVA_BUILD_BENCH=OFF \
	  -DPLOVA_WINDOWS_DEPS=$(abspath $(WINDOWS_BUILD))/deps/prefix

windows: configure-windows
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target plova-demo-voice-indexer

test-windows: configure-windows configure
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cmake --build $(BUILD) -j $(JOBS) --target e2e_tests
	bash scripts/test-windows $(BUILD) $(WINDOWS_BUILD) $(JOBS)
