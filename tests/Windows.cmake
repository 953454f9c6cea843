# The test suite of a Windows build (the MinGW-w64 cross build, or a native
# one). GoogleTest is built from source with the target's compiler when no
# build of it is found (Debian's googletest package installs the sources in
# /usr/src/googletest). The in-process tests run as one program: under Wine
# every start of a process costs a good part of a second. Sources that need
# what a Windows build lacks are left out, and the configure step says how
# many: the pseudo-terminal and child-process runners are POSIX, and there is
# no libpng for the cross compiler.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(VARNLEX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest sources, built with the target's compiler")
  if(NOT EXISTS ${VARNLEX_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(STATUS "Windows test build skipped: no GoogleTest build found and no sources in "
      "${VARNLEX_GOOGLETEST_SOURCE} (Debian: googletest)")
    return()
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${VARNLEX_GOOGLETEST_SOURCE} ${CMAKE_CURRENT_BINARY_DIR}/googletest
    EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()
find_package(ZLIB QUIET)
if(NOT ZLIB_FOUND)
  message(STATUS "Windows test build skipped: no zlib for the target (Debian: libz-mingw-w64-dev)")
  return()
endif()
find_package(PNG QUIET)

file(GLOB_RECURSE VARNLEX_TEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
# The Wine runs of a Windows build are a Linux program (wine/).
list(FILTER VARNLEX_TEST_SOURCES EXCLUDE REGEX "/tests/wine/")
set(VARNLEX_LEFT_OUT_POSIX "")
set(VARNLEX_LEFT_OUT_PNG "")
set(VARNLEX_LEFT_OUT_TESTS 0)
foreach(source IN LISTS VARNLEX_TEST_SOURCES)
  file(READ ${source} text)
  set(reason "")
  if(text MATCHES "#include <(unistd|termios|poll|fcntl|sys/[a-z]+)\\.h>"
     OR text MATCHES "#include \"(support/TerminalRunner|support/TempDir|hostile/ChildRun)\\.h\""
     # Tests of the built Linux program (VARNLEX_BINARY).
     OR text MATCHES "VARNLEX_BINARY")
    set(reason POSIX)
  elseif(text MATCHES "#include <png\\.h>" AND NOT PNG_FOUND)
    set(reason PNG)
  endif()
  if(reason)
    list(REMOVE_ITEM VARNLEX_TEST_SOURCES ${source})
    file(RELATIVE_PATH name ${CMAKE_CURRENT_SOURCE_DIR} ${source})
    list(APPEND VARNLEX_LEFT_OUT_${reason} ${name})
    string(REGEX MATCHALL "\n(TEST|TEST_F|TEST_P)\\(" tests "${text}")
    list(LENGTH tests count)
    math(EXPR VARNLEX_LEFT_OUT_TESTS "${VARNLEX_LEFT_OUT_TESTS} + ${count}")
  endif()
endforeach()
list(LENGTH VARNLEX_LEFT_OUT_POSIX posixCount)
list(LENGTH VARNLEX_LEFT_OUT_PNG pngCount)
math(EXPR leftOut "${posixCount} + ${pngCount}")
list(JOIN VARNLEX_LEFT_OUT_POSIX ", " VARNLEX_LEFT_OUT_POSIX)
list(JOIN VARNLEX_LEFT_OUT_PNG ", " VARNLEX_LEFT_OUT_PNG)
message(STATUS "Windows test build: ${leftOut} test sources with ${VARNLEX_LEFT_OUT_TESTS} "
  "test definitions left out (POSIX only: ${VARNLEX_LEFT_OUT_POSIX}; need libpng: "
  "${VARNLEX_LEFT_OUT_PNG})")

add_executable(varnlex_tests ${VARNLEX_TEST_SOURCES})
target_include_directories(varnlex_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(varnlex_tests PRIVATE
  varnlex_core varnlex_options varnlex_warnings GTest::gtest GTest::gtest_main ZLIB::ZLIB)
target_compile_definitions(varnlex_tests PRIVATE
  VARNLEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# One test for the whole program; CMAKE_CROSSCOMPILING_EMULATOR (Wine) runs
# it in a cross build, in a Wine prefix of this build (made on first use,
# about ten seconds) unless WINEPREFIX names one.
add_test(NAME varnlex_tests COMMAND varnlex_tests --gtest_brief=1)
set_tests_properties(varnlex_tests PROPERTIES TIMEOUT 300)
set(VARNLEX_TEST_ENVIRONMENT "")
if(CMAKE_CROSSCOMPILING)
  if(DEFINED ENV{WINEPREFIX})
    set(prefix $ENV{WINEPREFIX})
  else()
    set(prefix ${CMAKE_BINARY_DIR}/wine-prefix)
  endif()
  set(VARNLEX_TEST_ENVIRONMENT "WINEPREFIX=${prefix}" "WINEDEBUG=-all")
  set_tests_properties(varnlex_tests PROPERTIES ENVIRONMENT "${VARNLEX_TEST_ENVIRONMENT}")
  # A Wine server started by a test would inherit its output pipe, and CTest
  # would wait for the server's end, seconds after the test's. One started
  # first, with no pipe, serves all runs and ends 5 s after the last; the
  # prefix is made at that start too.
  get_filename_component(wineDirectory ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
  find_program(VARNLEX_WINESERVER NAMES wineserver PATHS ${wineDirectory} NO_DEFAULT_PATH)
  if(VARNLEX_WINESERVER)
    add_test(NAME WineServer COMMAND sh -c
      "\"$0\" -p5 </dev/null >/dev/null 2>&1; \"$1\" \"$2\" --gtest_list_tests </dev/null >/dev/null 2>&1"
      ${VARNLEX_WINESERVER} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:varnlex_tests>)
    set_tests_properties(WineServer PROPERTIES ENVIRONMENT "${VARNLEX_TEST_ENVIRONMENT}"
      FIXTURES_SETUP wine TIMEOUT 120)
    set_tests_properties(varnlex_tests PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endif()
# The checksum paths forced one by one, as in a Linux build: their
# processor-specific code as the Windows compiler built it.
foreach(forced IN LISTS VARNLEX_FORCED_PATHS)
  string(REPLACE "," "_" name "${forced}")
  add_test(NAME ForcedChecksums.${name}
    COMMAND varnlex_tests --gtest_brief=1 "--gtest_filter=${VARNLEX_FORCED_SUITES}")
  set_tests_properties(ForcedChecksums.${name} PROPERTIES
    ENVIRONMENT "VARNLEX_TEST_FORCE_CHECKSUMS=${forced};${VARNLEX_TEST_ENVIRONMENT}" TIMEOUT 300
    SKIP_REGULAR_EXPRESSION "this processor has no [a-z0-9]+ path")
  if(TEST WineServer)
    set_tests_properties(ForcedChecksums.${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endforeach()
