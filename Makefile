# The everyday commands over CMake:
#   make run [FILE=some.png]   builds the program alone and checks a file
#                              (a shipped sample by default)
#   make test                  installs what the tests need when it is
#                              missing (Debian), builds everything, runs
#                              every test
BUILD_DIR ?= build
FILE ?= examples/sample.png
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test sanitize install clean

all: build

# Extra CMake settings, e.g. CMAKE_ARGS=-DVARNLEX_WERROR=ON (as CI does).
CMAKE_ARGS ?=
CONFIGURE = cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

$(BUILD_DIR)/build.ninja:
	$(CONFIGURE)

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the program: it needs nothing but the compiler.
run: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) --target varnlex -j $(JOBS)
	./$(BUILD_DIR)/varnlex "$(FILE)"

# Configured again after the install, so that libraries installed since the
# last configure are found.
test:
	tools/install-deps.sh tests
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j $(JOBS)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	tools/install-deps.sh tests
	cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNLEX_SANITIZE=ON -DVARNLEX_BENCH=OFF $(CMAKE_ARGS)
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j $(JOBS)

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-alone
