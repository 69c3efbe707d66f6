# Installing the game and packaging it for Debian.
#
# Two ways to put the game on a machine, from the same build directory:
#
#   cmake --install build --prefix P
#       P/bin/veldrin-racing and P/share/man/man6/veldrin-racing.6
#       (the usual GNU layout, through GNUInstallDirs).
#
#   cd build && cpack -G DEB
#       veldrin-racing_<version>_<arch>.deb, which installs the game as
#       /usr/games/veldrin-racing (Debian keeps games there), the manual page
#       compressed, and the copyright and changelog that a Debian package
#       carries.
#
# The two layouts are two install components. The plain install takes every
# component that is not excluded from it ("Game"); the package is made from
# the "DebianPackage" component alone, which a plain install leaves out
# (EXCLUDE_FROM_ALL), so neither has to be configured differently.

include(GNUInstallDirs)

set(VELDRIN_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/veldrin-racing.6)

# ---------------------------------------------------------- plain install
install(TARGETS veldrin-racing
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT Game)
install(FILES ${VELDRIN_MAN_PAGE}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man6
  COMPONENT Game)

# ---------------------------------------------------------- Debian package
if(UNIX AND NOT APPLE)
  set(VELDRIN_PACKAGE_NAME veldrin-racing)
  set(VELDRIN_PACKAGE_RELEASE 1)
  set(VELDRIN_PACKAGE_VERSION ${PROJECT_VERSION}-${VELDRIN_PACKAGE_RELEASE})
  set(VELDRIN_PACKAGE_MAINTAINER
    "VELDRIN RACING developers <veldrin-racing@example.org>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")
  # The date of the changelog entry for this version (written below): a new
  # version gets a new entry and date here, the day of the build does not
  # change them.
  set(VELDRIN_PACKAGE_DATE "Wed, 16 Dec 2026 00:00:00 +0000")

  set(VELDRIN_PACKAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/package)
  set(VELDRIN_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELDRIN_PACKAGE_NAME})

  # The copyright file: the project's LICENSE once it has one, until then
  # the plain statement below.
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${VELDRIN_PACKAGE_DIR}/copyright COPYONLY)
  else()
    file(WRITE ${VELDRIN_PACKAGE_DIR}/copyright
"VELDRIN RACING, a racing game for the terminal.

Copyright (C) 2026 the VELDRIN RACING developers.
All rights reserved by the VELDRIN RACING developers.
")
  endif()
  file(WRITE ${VELDRIN_PACKAGE_DIR}/changelog.Debian
"${VELDRIN_PACKAGE_NAME} (${VELDRIN_PACKAGE_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}: the race in a POSIX terminal, packaged with
    its manual page.

 -- ${VELDRIN_PACKAGE_MAINTAINER}  ${VELDRIN_PACKAGE_DATE}
")

  # Debian compresses manual pages and changelogs with gzip -9, without the
  # file name and time stamp (-n), so the same input gives the same bytes.
  find_program(VELDRIN_GZIP gzip)
  if(VELDRIN_GZIP)
    add_custom_command(
      OUTPUT ${VELDRIN_PACKAGE_DIR}/veldrin-racing.6.gz
      COMMAND ${VELDRIN_GZIP} -9nc ${VELDRIN_MAN_PAGE} > ${VELDRIN_PACKAGE_DIR}/veldrin-racing.6.gz
      DEPENDS ${VELDRIN_MAN_PAGE}
      COMMENT "Compressing the manual page for the package"
      VERBATIM)
    add_custom_command(
      OUTPUT ${VELDRIN_PACKAGE_DIR}/changelog.Debian.gz
      COMMAND ${VELDRIN_GZIP} -9nc ${VELDRIN_PACKAGE_DIR}/changelog.Debian > ${VELDRIN_PACKAGE_DIR}/changelog.Debian.gz
      DEPENDS ${VELDRIN_PACKAGE_DIR}/changelog.Debian
      VERBATIM)
    add_custom_target(veldrin_package_files ALL DEPENDS
      ${VELDRIN_PACKAGE_DIR}/veldrin-racing.6.gz
      ${VELDRIN_PACKAGE_DIR}/changelog.Debian.gz)

    install(TARGETS veldrin-racing
      RUNTIME DESTINATION games
      COMPONENT DebianPackage EXCLUDE_FROM_ALL)
    install(FILES ${VELDRIN_PACKAGE_DIR}/veldrin-racing.6.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/man/man6
      COMPONENT DebianPackage EXCLUDE_FROM_ALL)
    install(FILES
        ${VELDRIN_PACKAGE_DIR}/copyright
        ${VELDRIN_PACKAGE_DIR}/changelog.Debian.gz
      DESTINATION ${VELDRIN_DOC_DIR}
      COMPONENT DebianPackage EXCLUDE_FROM_ALL)
  else()
    message(STATUS "gzip not found: no Debian package")
  endif()

  set(CPACK_GENERATOR DEB)
  # One package from the DebianPackage component: build directory, project,
  # component, where in the package it goes.
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_CURRENT_BINARY_DIR};${PROJECT_NAME};DebianPackage;/")
  set(CPACK_PACKAGE_NAME ${VELDRIN_PACKAGE_NAME})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "VELDRIN RACING developers")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_NAME ${VELDRIN_PACKAGE_NAME})
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELDRIN_PACKAGE_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_SECTION games)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELDRIN_PACKAGE_MAINTAINER})
  # Depends: computed from the binary by dpkg-shlibdeps (package dpkg-dev).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The synopsis on the first line, then the long description; CPack puts
  # the leading space on each line and turns an empty line into " .".
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"arcade racing game for the terminal
Steer a car left and right with the arrow keys on a narrow walled track
while obstacles fall towards it, one at a time. Every obstacle that passes
scores 10 points and makes the race a little faster; the first one that
hits the car ends it.

The game runs in any terminal of at least 46 columns by 26 rows. In
terminals with the progressive keyboard protocol the car moves exactly
while an arrow is held; elsewhere it follows the key repeat.")

  include(CPack)
endif()
