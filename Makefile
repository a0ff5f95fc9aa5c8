# Thin wrapper: every target calls CMake or CTest.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build check test demo bench clean sanitize package fuzz check-macos format

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The suite alone: what to run between changes.
check: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Every test: the suite, the suite again under the sanitizers, and the macOS compile. One
# after another, so the dependency installs never run at once.
test: check
	$(MAKE) sanitize
	$(MAKE) check-macos

# Asserts stay on; -O1 and line tables only build and run the suite far faster than -O0 -g,
# and still give sanitizer reports with file and line.
sanitize: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DNUVEMO_SANITIZE=ON \
	  $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# Each libFuzzer target runs FUZZ_SECONDS (default 60) from its seed corpus; findings go
# to $(FUZZ_DIR)/artifacts. `make test` only replays the seeds.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-19
fuzz:
	bash scripts/install-deps.sh --fuzz
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DNUVEMO_FUZZ=ON -DNUVEMO_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	bash scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# Compiles every source file for macOS on arm64 and x86_64 (zig's clang, libc++ and macOS
# headers, installed with npm into the build folder); compile only, warnings are errors.
check-macos: configure
	bash scripts/install-deps.sh --macos-check
	cmake --build $(BUILD_DIR) --target nuvemo_build_stamp
	JOBS=$(JOBS) bash scripts/check-macos.sh $(BUILD_DIR)

package: build
	cd $(BUILD_DIR) && cpack

demo: build
	bash scripts/demo.sh $(BUILD_DIR)

bench: build
	bash bench/run.sh $(BUILD_DIR)

# Formats our own C++ sources in place with the style in .clang-format.
format:
	bash scripts/install-deps.sh --format
	bash scripts/format.sh

clean:
	rm -rf $(BUILD_DIR) build-asan $(FUZZ_DIR)
