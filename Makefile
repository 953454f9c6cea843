# The two everyday commands over CMake:
#   make run [FILE=some.png]   builds and checks a file (a shipped sample by default)
#   make test                  builds and runs every test
BUILD_DIR ?= build
FILE ?= examples/sample.png
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test sanitize install clean

all: build

# Extra CMake settings, e.g. CMAKE_ARGS=-DVARNLEX_WERROR=ON (as CI does).
CMAKE_ARGS ?=

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/varnlex "$(FILE)"

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNLEX_SANITIZE=ON -DVARNLEX_BENCH=OFF $(CMAKE_ARGS)
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-sanitize
