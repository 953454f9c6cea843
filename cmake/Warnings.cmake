# Warning flags, carried by the interface target varnlex_warnings.
option(VARNLEX_WERROR "Treat warnings as errors" OFF)
add_library(varnlex_warnings INTERFACE)
target_compile_options(varnlex_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow)
if(VARNLEX_WERROR)
  target_compile_options(varnlex_warnings INTERFACE -Werror)
endif()
