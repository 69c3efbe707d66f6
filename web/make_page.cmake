# Makes the page's folder from the built game and the page's own files, run
# at build time by web/CMakeLists.txt:
#
#   cmake -DSOURCE=web -DICONS=dist/icons -DGAME=GAME.js -DPAGE=DIR -P make_page.cmake
#
# The game's two files are named after their contents, so that a browser
# never pairs a .js with a .wasm of another build: veldrin-racing-TOKEN.js
# and .wasm, TOKEN the first 12 hex digits of the SHA-256 of the two files'
# own SHA-256 digests (hex, the .js's first) written one after the other.
# Those of earlier builds are removed. Every other file the page refers to
# is asked for with ?v=VERSION, VERSION taken in the same way from the
# digests of all the page's files, and the service worker keeps them in a
# cache named after it: a change to any of them is a new cache.
cmake_minimum_required(VERSION 3.16)

function(digest out)
  set(text "")
  foreach(file IN LISTS ARGN)
    file(SHA256 ${file} one)
    string(APPEND text ${one})
  endforeach()
  string(SHA256 all "${text}")
  string(SUBSTRING ${all} 0 12 short)
  set(${out} ${short} PARENT_SCOPE)
endfunction()

get_filename_component(game_dir ${GAME} DIRECTORY)
get_filename_component(game_name ${GAME} NAME_WE)
set(game_js ${game_dir}/${game_name}.js)
set(game_wasm ${game_dir}/${game_name}.wasm)
digest(token ${game_js} ${game_wasm})
set(GAME ${game_name}-${token})

file(MAKE_DIRECTORY ${PAGE})
file(GLOB earlier ${PAGE}/${game_name}-*.js ${PAGE}/${game_name}-*.wasm)
foreach(file IN LISTS earlier)
  get_filename_component(name ${file} NAME_WE)
  if(NOT name STREQUAL GAME)
    file(REMOVE ${file})
  endif()
endforeach()
configure_file(${game_js} ${PAGE}/${GAME}.js COPYONLY)
configure_file(${game_wasm} ${PAGE}/${GAME}.wasm COPYONLY)

# name in the page <- where it comes from
set(copied
  page.js ${SOURCE}/page.js
  page.css ${SOURCE}/page.css
  manifest.webmanifest ${SOURCE}/manifest.webmanifest
  icon.svg ${ICONS}/veldrin-racing.svg
  icon-192.png ${ICONS}/web/icon-192.png
  icon-512.png ${ICONS}/web/icon-512.png
  apple-touch-icon.png ${ICONS}/web/apple-touch-icon.png)
set(sources ${game_js} ${game_wasm} ${SOURCE}/index.html ${SOURCE}/sw.js)
while(copied)
  list(POP_FRONT copied name source)
  configure_file(${source} ${PAGE}/${name} COPYONLY)
  list(APPEND sources ${source})
endwhile()
digest(VERSION ${sources})

# What the service worker keeps: all that one load of the page asks for.
set(FILES "'./', 'page.js?v=${VERSION}', 'page.css?v=${VERSION}', 'icon.svg?v=${VERSION}', \
'manifest.webmanifest?v=${VERSION}', '${GAME}.js', '${GAME}.wasm'")
configure_file(${SOURCE}/sw.js ${PAGE}/sw.js @ONLY)
configure_file(${SOURCE}/index.html ${PAGE}/index.html @ONLY)
# The build's mark that the folder is made.
file(TOUCH ${PAGE}/index.html)
