#!/usr/bin/env bash
# Installs, on Debian and its derivatives, what a part of the build needs
# and is missing. The program itself needs only a C++20 compiler, CMake and
# Ninja; the parts named on the command line need more:
#   tests   GoogleTest, zlib and libpng (references for the test suite),
#           Python 3 (the test of docs/messages.md), GNU parallel (the test
#           of a run spread over several processes)
#   bench   Google Benchmark, zlib, libdeflate and ISA-L (the benchmarks and the
#           reference checkers they are measured against), Pillow (the peer
#           of the collection benchmark)
#   fuzz    clang and its libFuzzer runtime
#   windows the MinGW-w64 cross compiler, zlib for it, GoogleTest's sources
#           and Wine (the Windows build and its tests)
#   package lintian (checks the .deb) and the MinGW-w64 cross compiler (the
#           Windows .zip); CPack itself comes with CMake
#   web     emscripten with node-acorn (the web page), Chromium, Node and
#           npm, Python 3, and the browser driver of web/tests from the npm
#           registry at the version its package-lock.json names (the tests)
# As root it runs apt-get itself, else through sudo when sudo works without
# a password prompt; otherwise it prints the one command to run and fails.
# Never asks anything: it runs with no terminal and no standard input.
set -euo pipefail

need=()
want() { # want PACKAGE TEST...: the package when the test fails
  local package=$1
  shift
  if ! "$@" >/dev/null 2>&1; then
    for known in "${need[@]}"; do [ "$known" = "$package" ] && return 0; done
    need+=("$package")
  fi
}
have_file() { [ -e "$1" ]; }
have_glob() { compgen -G "$1" >/dev/null; }

want cmake command -v cmake
want ninja-build command -v ninja
want g++ command -v g++
want make command -v make
for part in "$@"; do
  case "$part" in
    tests)
      want libgtest-dev have_file /usr/include/gtest/gtest.h
      want zlib1g-dev have_file /usr/include/zlib.h
      want libpng-dev have_file /usr/include/png.h
      want python3 command -v python3
      want nlohmann-json3-dev have_file /usr/include/nlohmann/json.hpp
      # GNU parallel, not the parallel of moreutils (the same command name).
      want parallel sh -c 'parallel --version </dev/null 2>/dev/null | grep -q "GNU parallel"'
      ;;
    bench)
      want libbenchmark-dev have_file /usr/include/benchmark/benchmark.h
      want zlib1g-dev have_file /usr/include/zlib.h
      want libdeflate-dev have_file /usr/include/libdeflate.h
      want libisal-dev have_file /usr/include/isa-l/igzip_lib.h
      want python3-pil /usr/bin/python3 -c 'import PIL'
      ;;
    fuzz)
      want clang command -v clang++
      want libclang-rt-dev have_glob "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a"
      ;;
    windows)
      want g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
      want libz-mingw-w64-dev have_file /usr/x86_64-w64-mingw32/include/zlib.h
      want googletest have_file /usr/src/googletest/CMakeLists.txt
      want wine64 have_file /usr/lib/wine/wine64
      ;;
    package)
      want lintian command -v lintian
      want g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
      ;;
    web)
      want emscripten command -v emcc
      want node-acorn have_file /usr/share/nodejs/acorn/package.json
      want chromium command -v chromium
      want nodejs command -v node
      want npm command -v npm
      want python3 command -v python3
      want_npm=1
      ;;
    *)
      echo "install-deps.sh: unknown part '$part' (tests, bench, fuzz, windows, package, web)" >&2
      exit 2
      ;;
  esac
done

# The web tests' driver (puppeteer-core: no browser of its own is fetched;
# the tests use the system's Chromium), after the packages that bring npm.
npm_part() {
  [ -n "${want_npm:-}" ] || return 0
  local tests
  tests="$(dirname "$0")/../web/tests"
  [ -e "$tests/node_modules/puppeteer-core/package.json" ] && return 0
  echo "installing: the npm packages of web/tests (npm ci)"
  (cd "$tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error </dev/null)
}

if [ ${#need[@]} -eq 0 ]; then
  npm_part
  exit 0
fi

if ! command -v apt-get >/dev/null; then
  echo "install-deps.sh: missing: ${need[*]} (Debian package names); install them" \
    "with the system's package manager" >&2
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  echo "install-deps.sh: missing: ${need[*]}. Install them with:" >&2
  echo "  sudo apt-get install -y ${need[*]}" >&2
  exit 1
fi
echo "installing: ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq </dev/null
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" </dev/null
npm_part
