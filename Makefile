# The front door: `make run` indexes the bundled sample demo, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
SAMPLE ?= samples/sample.dem
OUT ?= $(BUILD)/sample.vjs

.PHONY: all bootstrap configure build run test clean

all: build

bootstrap:
	bash scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/plova-demo-voice-indexer $(SAMPLE) $(OUT)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
