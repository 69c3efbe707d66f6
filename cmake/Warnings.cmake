# The compiler warnings the project's own code is built with, as one
# INTERFACE target, so that they reach only that code and never a library
# built from its sources beside it (GoogleTest in the cross build).
#
#   VELDRIN_WARNINGS_AS_ERRORS=ON (CI)   every warning stops the build
#
# veldrin_warn_own_targets() links it to every target defined in this
# source tree (the root and the subdirectories it adds, not a library's
# sources added from elsewhere); CMakeLists.txt calls it once, at its end.

option(VELDRIN_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (CI)" OFF)

# C++ only: the Windows resource compiler takes none of these.
add_library(veldrin_warnings INTERFACE)
if(MSVC)
  set(warnings /W4 $<$<BOOL:${VELDRIN_WARNINGS_AS_ERRORS}>:/WX>)
else()
  set(warnings -Wall -Wextra $<$<BOOL:${VELDRIN_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
target_compile_options(veldrin_warnings INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:${warnings}>")

function(veldrin_warn_own_targets)
  set(directories ${PROJECT_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        target_link_libraries(${target} PRIVATE veldrin_warnings)
      endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
      string(FIND "${subdirectory}/" "${PROJECT_SOURCE_DIR}/" at)
      if(at EQUAL 0)
        list(APPEND directories ${subdirectory})
      endif()
    endforeach()
  endwhile()
endfunction()
