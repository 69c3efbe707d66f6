# Installing the game, its Debian package and its Windows archive.
#
#   cmake --install build-pkg --prefix P
#       P/bin/veldrin-racing and P/share/man/man6/veldrin-racing.6 (the
#       usual GNU layout, through GNUInstallDirs); on Linux and the BSDs
#       also what a desktop needs to list the game, under P/share:
#         applications/ID.desktop         the menu entry; starts the
#                                         installed game in a terminal
#         icons/hicolor/NxN/apps/ID.png   the icon, N from 16 to 256
#         icons/hicolor/scalable/apps/ID.svg
#         metainfo/ID.metainfo.xml        for software centres
#       ID being the game's AppStream ID (VELDRIN_APP_ID below).
#       The files go in build-pkg/install_manifest.txt, the folders the
#       install made (those that were not there) in install_folders.txt.
#
#   cmake --build build-pkg --target uninstall
#       removes those files, then those folders that are empty.
#
#   (cd build-pkg && cpack -G DEB)          (a build with -DBUILD_TESTING=OFF)
#       veldrin-racing_<version>_<arch>.deb, which installs the game as
#       /usr/games/veldrin-racing (Debian keeps games there), the manual page
#       compressed, the same desktop files in /usr/share, and the copyright
#       and changelog that a Debian package carries.
#
#   (cd build-linux-x86_64 && cpack -G TGZ)   (a static Linux build)
#       veldrin-racing-<version>-linux-<cpu>.tar.gz, <cpu> as uname -m
#       says it (x86_64, aarch64): in a folder of that name the game, its
#       manual page, a README.txt for players, and share/ with the desktop
#       files, whose menu entry starts veldrin-racing from the PATH.
#
#   (cd build-windows-release && cpack -G ZIP)   (a Windows build)
#       veldrin-racing-<version>-win64.zip: veldrin-racing.exe and a
#       README.txt for players, side by side at the top of the archive.
#
# Each layout is an install component. The plain install takes every
# component that is not excluded from it ("Game"); each package is made
# from its own component ("DebianPackage", "WindowsArchive"), which a
# plain install leaves out (EXCLUDE_FROM_ALL), so none has to be
# configured differently. A static Linux build (cmake/ZigLinuxMusl.cmake,
# which sets VELDRIN_STATIC_LINUX) makes its archive instead of the Debian
# package: its game is for every distribution.

include(GNUInstallDirs)

set(VELDRIN_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/veldrin-racing.6)

# veldrin_note_folder(COMPONENT FOLDER): FOLDER, relative to the prefix,
# receives files of COMPONENT.
function(veldrin_note_folder component folder)
  set_property(GLOBAL APPEND PROPERTY VELDRIN_FOLDERS_${component} ${folder})
endfunction()

# ---------------------------------------------------------- plain install
# Before any file, the folders about to be made are noted for the
# uninstall target: the script is written below, once every folder of the
# Game component is known.
set(VELDRIN_FOLDERS_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/install-folders.cmake)
install(SCRIPT ${VELDRIN_FOLDERS_SCRIPT} COMPONENT Game)
install(TARGETS veldrin-racing
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT Game)
install(FILES ${VELDRIN_MAN_PAGE}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man6
  COMPONENT Game)
veldrin_note_folder(Game ${CMAKE_INSTALL_BINDIR})
veldrin_note_folder(Game ${CMAKE_INSTALL_MANDIR}/man6)

# ---------------------------------------------------------- desktop files
# The game's identity for desktops and software centres: the AppStream ID
# names the menu entry, the icon and the metadata. Its domain is the one in
# the maintainer's address, example.org until the project has a home of
# its own; an ID is meant to stay once software centres know it.
set(VELDRIN_APP_ID org.example.veldrin_racing)
# Software centres load the screenshot from the web: the address where
# doc/screenshot.png is to be published, on the same domain.
set(VELDRIN_SCREENSHOT_URL https://example.org/veldrin-racing/screenshot.png)
# The day this version was released, for the metadata and the Debian
# changelog: a new version gets a new date here, the day of the build does
# not change it.
set(VELDRIN_RELEASE_DATE "Wed, 16 Dec 2026 00:00:00 +0000")
# What a player reads about the game, in the metadata and the package.
set(VELDRIN_DESCRIPTION_PLAY
"Steer a car left and right with the arrow keys on a narrow walled track
while obstacles fall towards it, one at a time. Every obstacle that passes
scores 10 points and makes the race a little faster; the first one that
hits the car ends it.")
set(VELDRIN_DESCRIPTION_TERMINAL
"The game runs in any terminal of at least 46 columns by 26 rows. In
terminals with the progressive keyboard protocol the car moves exactly
while an arrow is held; elsewhere it follows the key repeat.")

# veldrin_install_desktop_files(COMPONENT EXEC [EXCLUDE_FROM_ALL]): the
# menu entry, icons and metadata into share/ of the component's prefix.
# EXEC is the installed game's path for the menu entry; left empty, it is
# found when installing, from the prefix given then (cmake --install
# --prefix) and CMAKE_INSTALL_BINDIR.
function(veldrin_install_desktop_files component exec)
  set(directory ${CMAKE_CURRENT_BINARY_DIR}/desktop/${component})
  set(entry ${directory}/${VELDRIN_APP_ID}.desktop)
  if(exec)
    set(VELDRIN_DESKTOP_EXEC ${exec})
    configure_file(${PROJECT_SOURCE_DIR}/dist/veldrin-racing.desktop.in ${entry} @ONLY)
  else()
    # Everything now but Exec, which is kept as a placeholder for then.
    set(VELDRIN_DESKTOP_EXEC "@VELDRIN_DESKTOP_EXEC@")
    configure_file(${PROJECT_SOURCE_DIR}/dist/veldrin-racing.desktop.in ${entry}.in @ONLY)
    install(CODE "
      set(VELDRIN_DESKTOP_TEMPLATE \"${entry}.in\")
      set(VELDRIN_DESKTOP_ENTRY \"${entry}\")
      set(VELDRIN_GAME_DIR \"${CMAKE_INSTALL_BINDIR}\")
      include(\"${PROJECT_SOURCE_DIR}/cmake/DesktopEntry.cmake\")"
      COMPONENT ${component} ${ARGN})
  endif()
  install(FILES ${entry}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications
    COMPONENT ${component} ${ARGN})
  veldrin_note_folder(${component} ${CMAKE_INSTALL_DATAROOTDIR}/applications)

  file(GLOB icons ${PROJECT_SOURCE_DIR}/dist/icons/veldrin-racing-*.png)
  foreach(icon IN LISTS icons)
    string(REGEX REPLACE ".*-([0-9]+)[.]png$" "\\1" size ${icon})
    install(FILES ${icon}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
      RENAME ${VELDRIN_APP_ID}.png
      COMPONENT ${component} ${ARGN})
    veldrin_note_folder(${component} ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/dist/icons/veldrin-racing.svg
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps
    RENAME ${VELDRIN_APP_ID}.svg
    COMPONENT ${component} ${ARGN})
  veldrin_note_folder(${component} ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)

  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/desktop/${VELDRIN_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo
    COMPONENT ${component} ${ARGN})
  veldrin_note_folder(${component} ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
endfunction()

if(UNIX AND NOT APPLE)
  # The metadata's release date in ISO form, from the one above.
  string(REGEX MATCH "([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+)" date "${VELDRIN_RELEASE_DATE}")
  set(day ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_3})
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${CMAKE_MATCH_2} month)
  math(EXPR month "${month} + 1")
  foreach(part month day)
    if(${part} MATCHES "^[0-9]$")
      set(${part} 0${${part}})
    endif()
  endforeach()
  set(VELDRIN_RELEASE_ISO_DATE ${year}-${month}-${day})
  # The paragraphs' lines indented as the XML around them.
  string(REPLACE "\n" "\n      " VELDRIN_DESCRIPTION_PLAY_XML "${VELDRIN_DESCRIPTION_PLAY}")
  string(REPLACE "\n" "\n      " VELDRIN_DESCRIPTION_TERMINAL_XML "${VELDRIN_DESCRIPTION_TERMINAL}")
  configure_file(${PROJECT_SOURCE_DIR}/dist/veldrin-racing.metainfo.xml.in
    ${CMAKE_CURRENT_BINARY_DIR}/desktop/${VELDRIN_APP_ID}.metainfo.xml @ONLY)

  veldrin_install_desktop_files(Game "")
endif()

# The script noted above, now that the Game component's folders are known,
# and the target that takes a plain install back.
get_property(folders GLOBAL PROPERTY VELDRIN_FOLDERS_Game)
file(WRITE ${VELDRIN_FOLDERS_SCRIPT} "\
set(VELDRIN_INSTALL_FOLDERS \"${folders}\")
set(VELDRIN_FOLDER_LIST \"${CMAKE_CURRENT_BINARY_DIR}/install_folders.txt\")
include(\"${PROJECT_SOURCE_DIR}/cmake/InstallFolders.cmake\")
")
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DVELDRIN_BUILD_DIR=${CMAKE_CURRENT_BINARY_DIR}
    -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing what cmake --install put in place"
  VERBATIM)

# ---------------------------------------------------------- Debian package
if(UNIX AND NOT APPLE AND NOT VELDRIN_STATIC_LINUX)
  set(VELDRIN_PACKAGE_NAME veldrin-racing)
  set(VELDRIN_PACKAGE_RELEASE 1)
  set(VELDRIN_PACKAGE_VERSION ${PROJECT_VERSION}-${VELDRIN_PACKAGE_RELEASE})
  set(VELDRIN_PACKAGE_MAINTAINER
    "VELDRIN RACING developers <veldrin-racing@example.org>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

  set(VELDRIN_PACKAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/package)
  set(VELDRIN_PACKAGE_PREFIX /usr)
  set(VELDRIN_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELDRIN_PACKAGE_NAME})

  # The copyright file: the project's LICENSE once it has one, until then
  # the plain statement below.
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${VELDRIN_PACKAGE_DIR}/copyright COPYONLY)
  else()
    file(WRITE ${VELDRIN_PACKAGE_DIR}/copyright
"${VELDRIN_TITLE}, a racing game for the terminal.

${VELDRIN_COPYRIGHT}.
All rights reserved by the ${VELDRIN_DEVELOPERS}.
")
  endif()
  file(WRITE ${VELDRIN_PACKAGE_DIR}/changelog.Debian
"${VELDRIN_PACKAGE_NAME} (${VELDRIN_PACKAGE_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}: the race in a POSIX terminal, packaged with
    its manual page, a menu entry, its icon and software-centre metadata.

 -- ${VELDRIN_PACKAGE_MAINTAINER}  ${VELDRIN_RELEASE_DATE}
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
    veldrin_install_desktop_files(DebianPackage
      ${VELDRIN_PACKAGE_PREFIX}/games/veldrin-racing EXCLUDE_FROM_ALL)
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
  set(CPACK_PACKAGE_VENDOR ${VELDRIN_DEVELOPERS})
  set(CPACK_PACKAGING_INSTALL_PREFIX ${VELDRIN_PACKAGE_PREFIX})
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
  string(TOLOWER "${VELDRIN_SUMMARY}" synopsis)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${synopsis}\n${VELDRIN_DESCRIPTION_PLAY}\n\n${VELDRIN_DESCRIPTION_TERMINAL}")

  include(CPack)
endif()

# ---------------------------------------------------------- players' archives
# veldrin_player_archive(COMPONENT GENERATOR NAME README): an archive that
# a player unpacks and plays, made from COMPONENT by cpack -G GENERATOR as
# NAME: the game and the players' README side by side at its top. The
# caller adds what else it holds, then includes CPack.
macro(veldrin_player_archive component generator name readme)
  install(TARGETS veldrin-racing
    RUNTIME DESTINATION .
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${readme}
    DESTINATION .
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ${generator})
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_CURRENT_BINARY_DIR};${PROJECT_NAME};${component};/")
  set(CPACK_PACKAGE_NAME veldrin-racing)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR ${VELDRIN_DEVELOPERS})
  set(CPACK_PACKAGE_FILE_NAME ${name})
endmacro()

# ---------------------------------------------------------- Linux archive
# Unpacked, the game runs from its folder; the README says where the
# desktop files go for a menu to list it.
if(VELDRIN_STATIC_LINUX)
  set(VELDRIN_LINUX_CPU ${CMAKE_SYSTEM_PROCESSOR})
  configure_file(${PROJECT_SOURCE_DIR}/dist/linux/README.txt.in
    ${CMAKE_CURRENT_BINARY_DIR}/linux/README.txt @ONLY)
  veldrin_player_archive(LinuxArchive TGZ
    veldrin-racing-${PROJECT_VERSION}-linux-${VELDRIN_LINUX_CPU}
    ${CMAKE_CURRENT_BINARY_DIR}/linux/README.txt)
  install(FILES ${VELDRIN_MAN_PAGE}
    DESTINATION .
    COMPONENT LinuxArchive EXCLUDE_FROM_ALL)
  veldrin_install_desktop_files(LinuxArchive veldrin-racing EXCLUDE_FROM_ALL)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  include(CPack)
endif()

# ---------------------------------------------------------- Windows archive
# The .exe needs no DLL beside Windows' own (MSVC: with the runtime linked
# in, see doc/building.md), so the archive holds it and the players' README
# alone, at its top: Explorer's "Extract All" makes the folder.
if(WIN32)
  if(MSVC AND (NOT CMAKE_MSVC_RUNTIME_LIBRARY OR CMAKE_MSVC_RUNTIME_LIBRARY MATCHES "DLL"))
    message(WARNING "The archive's .exe will need the Visual C++ runtime DLLs: "
      "configure with -DCMAKE_MSVC_RUNTIME_LIBRARY=MultiThreaded to link it in.")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(VELDRIN_WINDOWS_BITS 64)
  else()
    set(VELDRIN_WINDOWS_BITS 32)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/dist/windows/README.txt.in
    ${CMAKE_CURRENT_BINARY_DIR}/windows/README.txt @ONLY NEWLINE_STYLE CRLF)
  veldrin_player_archive(WindowsArchive ZIP
    veldrin-racing-${PROJECT_VERSION}-win${VELDRIN_WINDOWS_BITS}
    ${CMAKE_CURRENT_BINARY_DIR}/windows/README.txt)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
