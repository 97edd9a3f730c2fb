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
is created.

tintpress-batch converts a whole tree of such files, one tintpress process
per file, on every processor and within the memory limit of its control
group, with outputs renamed into place only once complete, clashes refused,
reruns that skip what is done, and shards for several machines.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # The zip: tintpress.exe and the documents side by side, as text files with CRLF line ends.
  install(TARGETS tintpress tintpress-batch RUNTIME DESTINATION .)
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
  set(tp_manuals)
  foreach(page tintpress tintpress-batch)
    configure_file(man/${page}.1.in man/${page}.1 @ONLY)
    add_custom_command(OUTPUT man/${page}.1.gz
      COMMAND gzip -9nkf ${page}.1
      WORKING_DIRECTORY "${PROJECT_BINARY_DIR}/man"
      DEPENDS "${PROJECT_BINARY_DIR}/man/${page}.1"
      COMMENT "Compressing the manual page ${page}(1)")
    list(APPEND tp_manuals "${PROJECT_BINARY_DIR}/man/${page}.1.gz")
  endforeach()
  add_custom_target(tp_manual ALL DEPENDS ${tp_manuals})

  install(TARGETS tintpress tintpress-batch RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES ${tp_manuals} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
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
  # dpkg-shlibdeps computes the dependencies of the dynamically linked programs (the batch
  # program's on libc6; a static command has none). A cross build (arm64) has no arm64 libraries
  # installed for dpkg-shlibdeps to read, so scripts/package hands it those of the native
  # package, which the same Debian release gives both architectures.
  set(TP_DEB_DEPENDS "" CACHE STRING "Depends of the Debian package, for a cross build")
  if(TP_DEB_DEPENDS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${TP_DEB_DEPENDS}")
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  # CPack has no variable for Built-Using; its control file takes each value as it stands, so
  # the field follows the Source field's value on a line of its own.
  include(packaging/debian/built-using.cmake)
  tp_built_using(TP_BUILT_USING)
  set(CPACK_DEBIAN_PACKAGE_SOURCE "tintpress")
  if(TP_BUILT_USING)
    string(APPEND CPACK_DEBIAN_PACKAGE_SOURCE "\nBuilt-Using: ${TP_BUILT_USING}")
  endif()
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
endif()

include(CPack)
