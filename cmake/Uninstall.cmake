# The uninstall target (cmake --build BUILD --target uninstall): takes back
# the last plain install from BUILD, removing the files it lists in
# install_manifest.txt, then each folder an install made (install_folders.txt,
# written by InstallFolders.cmake) if it is empty by then. Folders that were
# there before the install, and folders still holding something, stay.
#
# In: VELDRIN_BUILD_DIR.

cmake_minimum_required(VERSION 3.16)

set(manifest "${VELDRIN_BUILD_DIR}/install_manifest.txt")
set(folder_list "${VELDRIN_BUILD_DIR}/install_folders.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "No ${manifest}: nothing was installed from this build.")
endif()

file(STRINGS "${manifest}" files)
foreach(installed IN LISTS files)
  if(EXISTS "${installed}" OR IS_SYMLINK "${installed}")
    message(STATUS "Removing ${installed}")
    file(REMOVE "${installed}")
  endif()
endforeach()

set(kept "")
if(EXISTS "${folder_list}")
  file(STRINGS "${folder_list}" folders)
  foreach(folder IN LISTS folders)  # the deepest first
    if(NOT IS_DIRECTORY "${folder}")
      continue()
    endif()
    file(GLOB inside LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(inside)
      list(APPEND kept "${folder}")
    else()
      message(STATUS "Removing the empty folder ${folder}")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endforeach()
  # What is left for a later uninstall, once those folders are empty.
  list(JOIN kept "\n" text)
  file(WRITE "${folder_list}" "${text}\n")
endif()
