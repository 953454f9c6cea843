# Language level and build-wide switches, carried by the interface target
# varnlex_options that every target links.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

option(VARNLEX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VARNLEX_FUZZ "Build the libFuzzer target (clang only)" OFF)
option(VARNLEX_TSAN "Build with ThreadSanitizer" OFF)

add_library(varnlex_options INTERFACE)
target_compile_features(varnlex_options INTERFACE cxx_std_20)
# The program's own code uses no exceptions (the tests do).
if(MSVC)
  set(VARNLEX_NO_EXCEPTIONS /EHs-c-)
else()
  set(VARNLEX_NO_EXCEPTIONS -fno-exceptions)
endif()
if(VARNLEX_SANITIZE)
  target_compile_options(varnlex_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(varnlex_options INTERFACE -fsanitize=address,undefined)
endif()
if(VARNLEX_TSAN)
  target_compile_options(varnlex_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(varnlex_options INTERFACE -fsanitize=thread)
endif()
if(VARNLEX_FUZZ)
  target_compile_options(varnlex_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(varnlex_options INTERFACE -fsanitize=address,undefined)
endif()
