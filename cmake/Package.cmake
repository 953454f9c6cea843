# Packages, made by CPack (`make package`):
#   Linux:   varnlex_VERSION_amd64.deb and varnlex-VERSION-linux-x86_64.tar.gz,
#            the same tree below /usr: bin/varnlex, the man page, and in
#            share/doc/varnlex README.md, docs/, copyright and changelog.gz
#   Windows: varnlex-VERSION-windows-x86_64.zip: varnlex.exe, README.md, docs/
# VERSION is PROJECT_VERSION, which --version prints too. These install
# rules replace the plain ones of `make install` only when VARNLEX_PACKAGE
# is on, so an install under /usr/local stays the program and its man page.
# Every document of docs/ ships, a new one too; below README.md as in the
# checkout, so that the README's links hold.
file(GLOB VARNLEX_DOCS RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)

# The man page names the version in its title line; a package must not
# ship one of another version.
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/varnlex.1 VARNLEX_MAN_TITLE REGEX "^\\.TH ")
if(NOT VARNLEX_MAN_TITLE MATCHES "\"VARNLEX ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "docs/varnlex.1 (${VARNLEX_MAN_TITLE}) does not name version ${PROJECT_VERSION}")
endif()

if(WIN32)
  install(TARGETS varnlex RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES ${VARNLEX_DOCS} docs/varnlex.1 DESTINATION docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "varnlex-${PROJECT_VERSION}-windows-x86_64")
else()
  install(TARGETS varnlex RUNTIME DESTINATION bin)
  # The linker's .comment section (compiler version strings) is of no use
  # to a stripped program; lintian names it.
  if(CMAKE_OBJCOPY)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/varnlex\" COMMAND_ERROR_IS_FATAL ANY)")
  endif()
  # Debian wants the man page and the changelog compressed with gzip -9n
  # (no name or time stamp in the header, so the bytes do not depend on
  # when the package was made).
  find_program(VARNLEX_GZIP gzip REQUIRED)
  set(pkg ${CMAKE_CURRENT_BINARY_DIR}/package)
  configure_file(packaging/changelog.in ${pkg}/changelog @ONLY)
  add_custom_command(OUTPUT ${pkg}/varnlex.1.gz ${pkg}/changelog.gz
    COMMAND ${VARNLEX_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/docs/varnlex.1 > ${pkg}/varnlex.1.gz
    COMMAND ${VARNLEX_GZIP} -9n -c ${pkg}/changelog > ${pkg}/changelog.gz
    DEPENDS docs/varnlex.1 ${pkg}/changelog
    COMMENT "Compressing the man page and the changelog for the package")
  add_custom_target(varnlex_package_files ALL DEPENDS ${pkg}/varnlex.1.gz ${pkg}/changelog.gz)
  install(FILES ${pkg}/varnlex.1.gz DESTINATION share/man/man1)
  install(FILES packaging/copyright ${pkg}/changelog.gz DESTINATION share/doc/varnlex)
  # The program is static on purpose (see docs/development.md, Packages).
  install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME varnlex)
  install(FILES README.md DESTINATION share/doc/varnlex)
  install(FILES ${VARNLEX_DOCS} DESTINATION share/doc/varnlex/docs)
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_FILE_NAME "varnlex-${PROJECT_VERSION}-linux-x86_64")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # varnlex_VERSION_amd64.deb
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Statically linked: no Depends at all.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://varnlex.example.org/")
endif()

set(CPACK_PACKAGE_NAME varnlex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The VARNLEX developers")
set(CPACK_PACKAGE_CONTACT "VARNLEX developers <varnlex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "checker of PNG files that reports every chunk")
# Lines of at most 80 characters (Debian's limit for the extended
# description); CPack indents each by one blank.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "varnlex reads a PNG file once and prints a line-oriented report: every"
  "chunk's header and CRC-32 test, the decoded contents of the chunk types it"
  "knows, the decompression of the image data with its own Deflate decoder"
  "(zlib header, byte count, Adler-32, the filter type of every scanline) and"
  "a table of filter usage. Every rule violation is a warning that asks at"
  "the keyboard whether to go on; VARNLEX_ANSWER answers for scripts and CI.")
set(CPACK_STRIP_FILES OFF)  # the release program is stripped when linked
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
