# The release program ships without symbols and debug information (the
# MinGW-w64 build carried about 540 KB of debug sections). Release and
# MinSizeRel builds are stripped at link time; Debug and RelWithDebInfo
# keep everything, and so do the tests, benchmarks and fuzzers.
function(varnlex_strip_release target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" AND NOT MSVC AND NOT APPLE)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
  endif()
endfunction()
