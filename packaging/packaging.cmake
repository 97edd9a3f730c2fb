# Installation and packages. `cmake --install` puts the command, its manual page and its
# documents under CMAKE_INSTALL_PREFIX in the GNU layout (DESTDIR is honoured); CPack makes the
# Debian package from a Linux build and the zip from the Windows build. scripts/package builds
# both into build/packages.
include(GNUInstallDirs)

set(TP_PACKAGE_MAINTAINER "The tintpress developers <tintpress@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

set(CPACK_PACKAGE_NAME tintpress)
set(CPACK_PACKAGE_VENDOR "The tintpress developers")
set(CPACK_PACKAGE_CONTACT "${TP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert PNG, GIF and JPEG pictures into 8-bit RGBA PNG files")
# Debian's long description: lines of at most 80 columns, paragraphs apart.
set(CPACK_PACKAGE_DESCRIPTION [=[
tintpress turns one PNG, GIF or JPEG file into a PNG file whose pixels are
always straight 8-bit RGBA (colour type 6, bit depth 8), whatever the source
held: grey, palette, 16-bit, opaque or transparent.

It reads PNG files of every colour type and bit depth, interlaced or not,
with their transparency; the first frame of a GIF file; and baseline,
extended sequential and progressive Huffman-coded JPEG files. The format is
recognised by the leading bytes of the file, never by its name. A damaged
file is refused with one line that names what is wrong, and no output file
is created.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # The zip: tintpress.exe and the documents side by side, as text files with CRLF line ends.
  install(TARGETS tintpress RUNTIME DESTINATION .)
  foreach(doc README.md LICENSE THIRD-PARTY-NOTICES)
    string(REGEX REPLACE "\\.md$" "" stem "${doc}")
    configure_file("${PROJECT_SOURCE_DIR}/${doc}" "packaging/${stem}.txt" @ONLY NEWLINE_STYLE CRLF)
    install(FILES "${PROJECT_BINARY_DIR}/packaging/${stem}.txt" DESTINATION .)
  endforeach()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "tintpress-${PROJECT_VERSION}-win64")
else()
  # The manual page carries the version and a date: SOURCE_DATE_EPOCH when it is set
  # (scripts/package sets the last commit's time, so that two builds give the same package),
  # else the day of configuring.
  string(TIMESTAMP TP_MAN_DATE "%Y-%m-%d" UTC)
  configure_file(man/tintpress.1.in man/tintpress.1 @ONLY)
  add_custom_command(OUTPUT man/tintpress.1.gz
    COMMAND gzip -9nkf tintpress.1
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}/man"
    DEPENDS "${PROJECT_BINARY_DIR}/man/tintpress.1"
    COMMENT "Compressing the manual page")
  add_custom_target(tp_manual ALL DEPENDS man/tintpress.1.gz)

  install(TARGETS tintpress RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${PROJECT_BINARY_DIR}/man/tintpress.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES README.md LICENSE THIRD-PARTY-NOTICES DESTINATION "${CMAKE_INSTALL_DOCDIR}")

  # The Debian package alone adds Debian's copyright file, its changelog and the lintian
  # overrides; CPack runs this script while staging, `cmake --install` does not.
  string(TIMESTAMP TP_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(packaging/debian/changelog.in packaging/debian/changelog @ONLY)
  add_custom_command(OUTPUT packaging/debian/changelog.gz
    COMMAND gzip -9nkf changelog
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}/packaging/debian"
    DEPENDS "${PROJECT_BINARY_DIR}/packaging/debian/changelog"
    COMMENT "Compressing the Debian changelog")
  add_custom_target(tp_debian_changelog ALL DEPENDS packaging/debian/changelog.gz)
  configure_file(packaging/debian/install-extras.cmake.in packaging/debian/install-extras.cmake @ONLY)
  set(CPACK_INSTALL_SCRIPTS "${PROJECT_BINARY_DIR}/packaging/debian/install-extras.cmake")

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TP_PACKAGE_MAINTAINER}")
  # dpkg-shlibdeps computes the dependency on libc6; libisal2 is opened when a PNG is read, so it
  # is named here.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libisal2")
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()

include(CPack)
