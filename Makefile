# The everyday commands over CMake:
#   make run [FILE=some.png]   builds the program alone and checks a file
#                              (a shipped sample by default)
#   make test                  installs what the tests need when it is
#                              missing (Debian), builds everything, runs
#                              every test
#   make install [PREFIX=dir]  the program and its man page (/usr/local)
#   make package               the .deb, the .tar.gz and the Windows .zip
#                              (build-package/, build-package-windows/)
#   make clean                 removes every build directory
BUILD_DIR ?= build
FILE ?= examples/sample.png
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test sanitize install package clean windows windows-test web web-test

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

# The Windows program, cross-built with MinGW-w64: $(WINDOWS_DIR)/varnlex.exe,
# one statically linked file. windows-test runs the in-process suite under
# Wine, then the end-to-end runs of varnlex.exe under Wine compared with the
# Linux program (built in $(WINDOWS_DIR)/host).
WINDOWS_DIR ?= build-windows
windows:
	cmake -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVARNLEX_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target varnlex

windows-test: windows
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	ctest --test-dir $(WINDOWS_DIR) -V -j $(JOBS) > $(WINDOWS_DIR)/suite.log 2>&1 || { cat $(WINDOWS_DIR)/suite.log; exit 1; }
	@grep -E '\[==========\].*ran|\[  PASSED  \]' $(WINDOWS_DIR)/suite.log
	cmake -S . -B $(WINDOWS_DIR)/host -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNLEX_BENCH=OFF \
	  -DVARNLEX_WINDOWS_EXE=$(abspath $(WINDOWS_DIR))/varnlex.exe $(CMAKE_ARGS)
	cmake --build $(WINDOWS_DIR)/host -j $(JOBS) --target varnlex_wine_tests
	# A Wine process that fails to start on a loaded machine (empty report,
	# exit code 1) is a fault of the harness, not of the program: each Wine
	# test gets one more try; a real difference fails both.
	ctest --test-dir $(WINDOWS_DIR)/host -L wine --output-on-failure -j $(JOBS) --repeat until-pass:2

# The checker as a static web page, built with emscripten into
# $(WEB_DIR)/site (serve that folder as it is). Emscripten's JavaScript
# optimizer needs acorn, which Debian keeps in its own node module folder.
# web-test builds the native program too and compares the page's reports
# with its reports in headless Chromium (tools/install-deps.sh web).
WEB_DIR ?= build-web
WEB_NODE_PATH ?= $(if $(NODE_PATH),$(NODE_PATH):)/usr/share/nodejs:/usr/lib/nodejs
web:
	NODE_PATH=$(WEB_NODE_PATH) emcmake cmake -S . -B $(WEB_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DBUILD_TESTING=OFF -DVARNLEX_BENCH=OFF $(CMAKE_ARGS)
	NODE_PATH=$(WEB_NODE_PATH) cmake --build $(WEB_DIR) -j $(JOBS) --target varnlex_site

web-test: $(BUILD_DIR)/build.ninja
	tools/install-deps.sh web
	$(MAKE) web
	cmake --build $(BUILD_DIR) --target varnlex -j $(JOBS)
	VARNLEX_SITE=$(abspath $(WEB_DIR))/site VARNLEX_NATIVE=$(abspath $(BUILD_DIR))/varnlex \
	  VARNLEX_WEB_ARTIFACTS=$(abspath $(WEB_DIR))/test-artifacts node web/tests/browser-test.mjs

# The program and its man page under PREFIX (bin/, share/man/man1/); only
# the program is built for it. DESTDIR=/staging puts the tree below that.
PREFIX ?= /usr/local
install: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) --target varnlex -j $(JOBS)
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# The packages, with CPack (cmake/Package.cmake): varnlex_VERSION_amd64.deb
# and varnlex-VERSION-linux-x86_64.tar.gz in build-package/, checked with
# lintian (an error or warning tag fails; the overrides are in
# packaging/lintian-overrides), and varnlex-VERSION-windows-x86_64.zip in
# build-package-windows/. VERSION is project(... VERSION) in CMakeLists.txt.
package:
	tools/install-deps.sh package
	cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNLEX_PACKAGE=ON \
	  -DBUILD_TESTING=OFF -DVARNLEX_BENCH=OFF $(CMAKE_ARGS)
	cmake --build build-package -j $(JOBS)
	cd build-package && cpack
	lintian --fail-on error,warning --info --pedantic build-package/varnlex_*_amd64.deb
	cmake -S . -B build-package-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVARNLEX_PACKAGE=ON -DBUILD_TESTING=OFF -DVARNLEX_BENCH=OFF $(CMAKE_ARGS)
	cmake --build build-package-windows -j $(JOBS) --target varnlex
	cd build-package-windows && cpack

# Every build directory these targets and CI make.
clean:
	rm -rf $(BUILD_DIR) build-sanitize build-alone build-fuzz $(WINDOWS_DIR) build-package \
	  build-package-windows $(WEB_DIR)
