# What an install carries besides the program, and the packages CPack makes of it: a Debian package and an RPM on
# Linux, a zip on Windows (and a tarball on macOS). `scripts/package` builds them, and the static tarballs.

set(ORVEXSS_MAINTAINER "orvexss developers <orvexss@example.org>"
    CACHE STRING "Maintainer named in the packages: name <address>")

if(WIN32)
  # The zip carries the program alone: the compiler's runtime goes inside it, not in DLLs beside it.
  if(MINGW)
    target_link_options(orvexss PRIVATE -static)
  endif()
  configure_file(docs/README-windows.txt README-windows.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README-windows.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  install(FILES docs/orvexss.1 DESTINATION share/man/man1)
  # Debian's machine-readable copyright file, its licence text taken from LICENSE so the two cannot drift: the
  # permission notice and the disclaimer, each line indented by one space and an empty line written as " .".
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
  file(READ LICENSE licence_text)
  string(FIND "${licence_text}" "Permission is hereby granted" licence_start)
  string(SUBSTRING "${licence_text}" ${licence_start} -1 licence_text)
  string(STRIP "${licence_text}" licence_text)
  string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
  string(REGEX REPLACE "\n" "\n " ORVEXSS_LICENSE_BODY " ${licence_text}")
  configure_file(packaging/debian/copyright.in copyright @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION share/doc/orvexss)
endif()

set(CPACK_PACKAGE_NAME orvexss)
set(CPACK_PACKAGE_VENDOR "orvexss developers")
set(CPACK_PACKAGE_CONTACT "${ORVEXSS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-mode screen saver for consoles and terminals")
# Debian shows the description as it stands: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "orvexss clears the screen, hides the cursor and writes random characters in
random colours at random cells of an 80x25 screen until a key is pressed, then
writes a small banner and exits, leaving the key for the next program.
It serves as the lock command of tmux and as the blanker of GNU screen.
It draws in the locale's character set, UTF-8 or 8-bit, with 16 colours.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(APPLE)
  set(CPACK_GENERATOR TGZ)  # no package of macOS's own yet: the installed files, as they are
else()
  set(CPACK_GENERATOR DEB RPM)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # What Fedora's and openSUSE's tools show; rpmbuild finds the libraries' dependencies itself.
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_SUMMARY "Text-mode screen saver for consoles and terminals")
  set(CPACK_PACKAGE_RELOCATABLE OFF)
  # The system's own folders belong to the system's packages (filesystem, man-db), not to this one.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/licenses)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Amusements/Toys/Other")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/packaging/rpm/changelog)
  set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/orvexss/LICENSE")
  # Reproducible: the build time and every file time from SOURCE_DATE_EPOCH (scripts/package sets it from the
  # last commit), no build host's name.
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${ORVEXSS_MAINTAINER}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")
  if(ORVEXSS_DEBIAN_ARCH)
    # A cross build (cmake/debian-cross.cmake): the target's architecture, and its libraries from the root that
    # scripts/install-deps unpacked, whose DEBIAN/ holds their symbols files. Without them dpkg-shlibdeps finds
    # no package that holds the target's libraries, and fails.
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${ORVEXSS_DEBIAN_ARCH}")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${ORVEXSS_TARGET_ROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE}"
                                                    "${ORVEXSS_TARGET_ROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}")
    set(CPACK_RPM_PACKAGE_ARCHITECTURE "${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  # Strip as Debian does: CPack's plain strip keeps the compiler's notes.
  set(CPACK_ORVEXSS_STRIP "${CMAKE_STRIP}")
  # Each system's layout: manual pages and changelogs compressed, the licence where the system looks for it. Done
  # on CPack's staging copy, so that a plain `cmake --install` keeps the page as written.
  set(CPACK_ORVEXSS_DEBIAN_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog)
  set(CPACK_ORVEXSS_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/layout.cmake)
endif()

include(CPack)
