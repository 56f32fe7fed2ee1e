# Where a source file is built is told by its name, and only by its name:
#
#   *_posix.cpp     Linux only
#   *_windows.cpp   Windows only
#   any other .cpp  every system
#
# The folder does not decide: framework/platform/posix/ also holds the
# portable tier (any_*.cpp), built on both systems.
#
# corekit_system_sources(<out> <folder>...) sets <out> to the .cpp files below
# the given folders of the source tree that the system being built for takes.
function(corekit_system_sources out)
  set(sources "")
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
