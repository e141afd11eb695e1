# The two commands of the README:
#   make test   installs dependencies, configures, builds and runs every test
#   make run    builds and starts the box
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure --no-label-summary -j $(JOBS)

run: build
	$(BUILD)/platform/box/box

clean:
	rm -rf $(BUILD)
