# Run while installing (see veldrin_install_desktop_files in
# Packaging.cmake): writes the menu entry with the path the game is being
# installed to, which only the install knows (cmake --install --prefix).
#
# In: VELDRIN_DESKTOP_TEMPLATE (the entry with @VELDRIN_DESKTOP_EXEC@ left
# in), VELDRIN_DESKTOP_ENTRY (where to write it), VELDRIN_GAME_DIR (the
# game's directory, relative to the prefix or absolute).

if(IS_ABSOLUTE "${VELDRIN_GAME_DIR}")
  set(game "${VELDRIN_GAME_DIR}/veldrin-racing")
else()
  set(game "${CMAKE_INSTALL_PREFIX}/${VELDRIN_GAME_DIR}/veldrin-racing")
endif()

# The Exec key's quoting: a path with a space or another reserved character
# goes in double quotes, in which " ` $ and \ take a backslash; then, as in
# every string value, each backslash is doubled. A % is written %%.
set(VELDRIN_DESKTOP_EXEC "${game}")
if(game MATCHES "[] \t\"'\\\\><~|&;$*?#()`[=]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" VELDRIN_DESKTOP_EXEC "${game}")
  set(VELDRIN_DESKTOP_EXEC "\"${VELDRIN_DESKTOP_EXEC}\"")
  string(REPLACE "\\" "\\\\" VELDRIN_DESKTOP_EXEC "${VELDRIN_DESKTOP_EXEC}")
endif()
string(REPLACE "%" "%%" VELDRIN_DESKTOP_EXEC "${VELDRIN_DESKTOP_EXEC}")

configure_file("${VELDRIN_DESKTOP_TEMPLATE}" "${VELDRIN_DESKTOP_ENTRY}" @ONLY)
