# The Windows build (preset windows): coffer.dll and the tests that apply to
# Windows, cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake) against
# the static libraries that scripts/build-windows-deps makes, and run under
# Wine (scripts/wine-run).
#
# The library's objects are compiled once (coffer_objects). coffer.dll links
# them with its entry point and exports only what cmake/coffer.def names; the
# test executables link the same objects as a static library, since they reach
# classes that the DLL does not export.

set(COREKIT_WINDOWS_DEPS_DIR ${COREKIT_WINDOWS_DEPS})
foreach(stamp openssl curl pcre2 cjson gtest fmt headers)
  if(NOT EXISTS ${COREKIT_WINDOWS_DEPS_DIR}/.stamps/${stamp})
    message(FATAL_ERROR
      "The Windows dependencies are missing from ${COREKIT_WINDOWS_DEPS_DIR}: "
      "run scripts/build-windows-deps first.")
  endif()
endforeach()

# One imported static library of the dependency cache.
function(corekit_windows_library target file)
  cmake_parse_arguments(ARG "" "" "DEFINES;LINK" ${ARGN})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${COREKIT_WINDOWS_DEPS_DIR}/lib/${file}
    INTERFACE_INCLUDE_DIRECTORIES ${COREKIT_WINDOWS_DEPS_DIR}/include
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${ARG_LINK}")
endfunction()

corekit_windows_library(windows_crypto libcrypto.a LINK ws2_32 gdi32 crypt32 bcrypt)
corekit_windows_library(windows_ssl libssl.a LINK windows_crypto)
corekit_windows_library(windows_curl libcurl.a DEFINES CURL_STATICLIB
  LINK windows_ssl windows_crypto ws2_32 crypt32 bcrypt)
corekit_windows_library(windows_pcre2 libpcre2-8.a DEFINES PCRE2_STATIC)
corekit_windows_library(windows_cjson libcjson.a DEFINES CJSON_HIDE_SYMBOLS)
# The library's sources include the header of its cJSON as "cJSON.h".
set_property(TARGET windows_cjson APPEND PROPERTY
  INTERFACE_INCLUDE_DIRECTORIES ${COREKIT_WINDOWS_DEPS_DIR}/include/cjson)
corekit_windows_library(windows_gtest libgtest.a)
corekit_windows_library(windows_gmock libgmock.a LINK windows_gtest)
corekit_windows_library(windows_gtest_main libgtest_main.a LINK windows_gtest)
corekit_windows_library(windows_fmt libfmt.a)
# jsmn is a header.
add_library(windows_headers INTERFACE)
target_include_directories(windows_headers INTERFACE ${COREKIT_WINDOWS_DEPS_DIR}/include)

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# windows.h without its min and max macros, which the standard library's
# functions of those names do not survive.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)
# Everything a DLL or a test needs is linked in: no runtime DLL of the
# compiler has to travel with coffer.dll.
add_link_options(-static)

# A shipped DLL is stripped: its debug information (DWARF, with the symbol
# table) goes to <dll>.debug beside it, build/windows/coffer.dll.debug say,
# which the DLL names in its .gnu_debuglink section (with a checksum), where
# gdb finds it. Ship the .debug files apart, to whoever debugs.
function(corekit_split_debug_info target)
  set(objcopy ${COREKIT_MINGW_TRIPLE}-objcopy)
  set(dll $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug ${dll} ${dll}.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${dll}.debug ${dll}
    VERBATIM)
endfunction()

# The same folders as the Linux library, each source taken or left by its
# name (cmake/SystemSources.cmake): the Windows bodies of the platform in
# place of the POSIX ones, the portable tier and the generic tier as they
# are. The entry point belongs to coffer.dll alone: the test executables link
# the objects without it, and their main plays the loader.
set(COFFER_ENTRY_POINT ${PROJECT_SOURCE_DIR}/framework/platform/windows/dll_main_windows.cpp)
corekit_system_sources(COFFER_SOURCES framework archives packer)
list(REMOVE_ITEM COFFER_SOURCES ${COFFER_ENTRY_POINT})

add_library(coffer_objects OBJECT ${COFFER_SOURCES})
target_include_directories(coffer_objects PUBLIC ${PROJECT_SOURCE_DIR} ${COREKIT_GENERATED_DIR})
target_compile_definitions(coffer_objects PUBLIC OPENSSL_API_COMPAT=0x10100000L)
target_link_libraries(coffer_objects PUBLIC
  windows_headers windows_fmt windows_crypto windows_curl windows_pcre2 windows_cjson winmm)

add_library(coffer SHARED ${COFFER_ENTRY_POINT} ${PROJECT_SOURCE_DIR}/cmake/coffer.def)
target_link_libraries(coffer PRIVATE coffer_objects)
# coffer.dll, not libcoffer.dll; no name is exported beyond the .def file's.
set_target_properties(coffer PROPERTIES PREFIX "" IMPORT_PREFIX "")
target_link_options(coffer PRIVATE -Wl,--exclude-all-symbols)
corekit_split_debug_info(coffer)

# The test executables' form of the library.
add_library(coffer_static STATIC)
target_link_libraries(coffer_static PUBLIC coffer_objects)

# quill.dll: the host utility library from the same folder as on Linux, each
# source taken or left by its name. It exports only what cmake/quill.def
# names and has no entry point of its own, so nothing of the library runs
# when it is loaded. Its tests link the objects statically, as coffer's do.
corekit_system_sources(QUILL_SOURCES hostutil)
add_library(quill_objects OBJECT ${QUILL_SOURCES})
target_include_directories(quill_objects PUBLIC ${PROJECT_SOURCE_DIR} ${COREKIT_GENERATED_DIR})
target_compile_definitions(quill_objects PUBLIC OPENSSL_API_COMPAT=0x10100000L)
target_compile_options(quill_objects PRIVATE -fno-exceptions)
target_link_libraries(quill_objects PUBLIC windows_headers windows_crypto)

add_library(quill SHARED ${PROJECT_SOURCE_DIR}/cmake/quill.def)
target_link_libraries(quill PRIVATE quill_objects)
set_target_properties(quill PROPERTIES PREFIX "" IMPORT_PREFIX "" LINKER_LANGUAGE CXX)
# Without the C runtime's DLL start-up code (hostutil/quill_entry_windows.cpp).
target_link_options(quill PRIVATE
  -Wl,--exclude-all-symbols -nostartfiles -Wl,--entry,quillEntryPoint
  -Wl,--disable-auto-import)
corekit_split_debug_info(quill)

add_library(quill_static STATIC)
target_link_libraries(quill_static PUBLIC quill_objects)

if(COREKIT_BUILD_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/windows_tests.cmake)
endif()
