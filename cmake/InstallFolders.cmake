# Run at the start of a plain install (see Packaging.cmake), before any of
# its files: notes each folder the install is about to make, so that the
# uninstall target can remove it again, when empty, and no folder that was
# there before.
#
# In: VELDRIN_INSTALL_FOLDERS (the folders the files go to, relative to the
# prefix or absolute), VELDRIN_FOLDER_LIST (the list kept in the build
# folder: one absolute path a line, the deepest first). Folders already in
# the list from an earlier install stay in it.

set(made "")
if(EXISTS "${VELDRIN_FOLDER_LIST}")
  file(STRINGS "${VELDRIN_FOLDER_LIST}" made)
endif()
foreach(folder IN LISTS VELDRIN_INSTALL_FOLDERS)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  set(folder "$ENV{DESTDIR}${folder}")
  # The folder and each above it, up to the first that is there.
  while(NOT EXISTS "${folder}")
    list(APPEND made "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES made)
# A folder sorts before those inside it: in reverse, they come first.
list(SORT made ORDER DESCENDING)
list(JOIN made "\n" text)
file(WRITE "${VELDRIN_FOLDER_LIST}" "${text}\n")
