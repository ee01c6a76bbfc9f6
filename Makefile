# The two commands of a fresh machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_ARGS ?=
PREFIX ?= /usr/local

.PHONY: all deps configure build run test install package fuzz clean

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/korvin --tape-in examples/demo.tzx

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	@cd $(BUILD) && cpack -G DEB

# The libFuzzer targets, built with clang in build-fuzz, each run from its seed corpus for
# FUZZ_RUNS inputs (10 million by default) or FUZZ_SECONDS seconds, in FUZZ_JOBS processes;
# see fuzz/run.sh.
fuzz:
	@tools/install-deps.sh fuzz
	@fuzz/run.sh

clean:
	rm -rf $(BUILD)
