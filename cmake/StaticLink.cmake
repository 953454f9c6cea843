# Static linking of the program itself. A check of a small file should cost
# about a process start; a dynamically linked program spends most of that
# loading and relocating the C++ runtime. The program needs no name service,
# locale or dynamic loading, so a fully static C library is safe for it.
#
# The program gets these options (varnlex_link_statically(varnlex)), and so
# do the whole-program benchmark's tools, for reasons of their own
# (bench/program/CMakeLists.txt); the tests, the other benchmarks and the
# fuzzers stay dynamic, and sanitizer builds link everything dynamically,
# since the sanitizer runtimes need the dynamic loader. What the toolchain
# can do is found by a configure test: fully static (-static) first, else
# only the C++ and GCC runtimes (-static-libstdc++ -static-libgcc), else a
# normal dynamic link.
option(VARNLEX_STATIC "Link the program statically where the toolchain allows it" ON)

include(CheckCXXSourceCompiles)

# The configure test links a program that uses the parts of the C++ runtime
# the checker uses (strings, exit-time destructors), not an empty main. (No
# escape sequences in it: the check macro would expand them.)
set(VARNLEX_STATIC_TEST_SOURCE [=[
#include <cstdio>
#include <string>
static std::string name("varnlex");
int main(int argc, char** argv) {
  std::string s = argc > 1 ? argv[1] : name;
  std::puts(s.c_str());
  return static_cast<int>(s.size() & 1);
}
]=])

function(varnlex_static_check result_var)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${VARNLEX_STATIC_TEST_SOURCE}" ${result_var})
endfunction()

# varnlex_link_statically(target [RUNTIMES_ONLY]): RUNTIMES_ONLY links only
# the C++ and GCC runtimes statically (for the benchmark's reference
# checkers, whose libraries stay shared).
function(varnlex_link_statically target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RUNTIMES_ONLY" "" "")
  if(NOT VARNLEX_STATIC)
    return()
  endif()
  if(VARNLEX_SANITIZE OR VARNLEX_FUZZ OR VARNLEX_TSAN)
    message(STATUS "varnlex: dynamic link of ${target} (sanitizer build)")
    return()
  endif()
  # The flags below are GCC driver flags, which GCC and Clang take; other
  # compilers (MSVC) keep their own runtime choice.
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" OR MSVC)
    message(STATUS "varnlex: dynamic link of ${target} (no GCC-style driver)")
    return()
  endif()

  # Apple's linker has no fully static mode for programs at all.
  if(NOT APPLE AND NOT arg_RUNTIMES_ONLY)
    varnlex_static_check(VARNLEX_LINKS_FULLY_STATIC -static)
  endif()
  if(VARNLEX_LINKS_FULLY_STATIC AND NOT arg_RUNTIMES_ONLY)
    set(options -static)
  else()
    varnlex_static_check(VARNLEX_LINKS_STATIC_RUNTIMES -static-libstdc++ -static-libgcc)
    if(VARNLEX_LINKS_STATIC_RUNTIMES)
      set(options -static-libstdc++ -static-libgcc)
    endif()
  endif()

  if(options)
    string(JOIN " " shown ${options})
    message(STATUS "varnlex: ${target} linked with ${shown}")
    target_link_options(${target} PRIVATE ${options})
  else()
    message(STATUS "varnlex: dynamic link of ${target} (the toolchain cannot link it statically)")
  endif()
endfunction()
