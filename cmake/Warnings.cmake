# Warning flags, carried by the interface target varnlex_warnings.
option(VARNLEX_WERROR "Treat warnings as errors" OFF)
add_library(varnlex_warnings INTERFACE)
if(MSVC)
  # A native Windows build with Microsoft's compiler (not tested here).
  target_compile_options(varnlex_warnings INTERFACE /W4 /utf-8)
  set(VARNLEX_WERROR_FLAG /WX)
else()
  target_compile_options(varnlex_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
  set(VARNLEX_WERROR_FLAG -Werror)
endif()
# -Werror is for the program's own code (see the top-level CMakeLists): the
# tests' use of the standard library draws false positives from some GCC
# versions that the program cannot avoid.
