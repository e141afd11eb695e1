# The two commands of the README:
#   make test        installs dependencies, configures, builds and runs every test (one tree, build/)
#   make run         builds and starts the box
# and the suites beside them, each one tree of the whole project:
#   make test-asan   AddressSanitizer and UndefinedBehaviorSanitizer with leak checks (build-asan/)
#   make test-tsan   ThreadSanitizer (build-tsan/)
#   make fuzz        the libFuzzer targets built by clang, each run over its seeds for
#                    FUZZ_SECONDS seconds (build-fuzz/)
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 10
CTEST_FLAGS ?=

ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
SANITIZER_FLAGS = -DBOX_BUILD_BENCH=OFF

.PHONY: deps configure build test run bench clean test-asan test-tsan fuzz

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && bash $(CURDIR)/scripts/ctest-once-more.sh --output-on-failure --no-label-summary -j $(JOBS) $(CTEST_FLAGS)

# `make run URL=<address>` writes the address as `homepage` into the config.ini beside the
# executable (the box itself takes no address on its command line).
run: build
	@if [ -n "$$BOX_URL" ]; then sh scripts/set-homepage.sh $(BUILD)/platform/box/config.ini; fi
	$(BUILD)/platform/box/box
run: export BOX_URL = $(URL)

# The sanitizer suites: the whole project built with the sanitizer, then the tests labelled
# with the suite's name (those that check memory or threads); `ctest -L <label>` in the tree
# runs any module's tests under the same sanitizer. Listing a program's tests checks no leaks
# (each suite test sets its own sanitizer options).
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DSANITIZE=address,undefined $(SANITIZER_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 bash $(CURDIR)/scripts/ctest-once-more.sh --output-on-failure --no-label-summary -j $(JOBS) -L '^asan$$' $(CTEST_FLAGS)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DSANITIZE=thread $(SANITIZER_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && bash $(CURDIR)/scripts/ctest-once-more.sh --output-on-failure --no-label-summary -j $(JOBS) -L '^tsan$$' $(CTEST_FLAGS)

fuzz: deps
	@command -v clang >/dev/null && command -v clang++ >/dev/null && \
	  test -f "$$(clang -print-file-name=libclang_rt.fuzzer-x86_64.a)" || \
	  { echo "make fuzz: clang with its libFuzzer runtime is missing (Debian packages clang and libclang-rt-14-dev)"; exit 1; }
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DBOX_FUZZ=ON -DSANITIZE=address,undefined -DBOX_BUILD_TESTS=OFF $(SANITIZER_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	cd $(FUZZ_BUILD) && FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --output-on-failure --no-label-summary -j $(JOBS) -L '^fuzz$$' $(CTEST_FLAGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
