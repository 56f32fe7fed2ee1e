# The tests of the Windows build (included by cmake/Windows.cmake): every
# tests/**/*_test.cpp that applies to Windows, cross-built and run under Wine
# through CTest's cross-compiling emulator.

set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run)

# Whole test files that do not apply to Windows, each with its reason. A
# single case that does not apply skips itself with its reason
# (SKIP_ON_WINDOWS, support/platform_skips.h).
set(COREKIT_WINDOWS_EXCLUDED_TESTS
  # Loads libcorekit.so with dlopen, reads its ELF tables and forks;
  # coffer_host_test plays the same host through LoadLibrary.
  packer_exports_host_test
  # A host whose own definitions replace the library's callbacks through
  # ELF symbol interposition; a DLL's calls to its own functions never reach
  # a host's, and quill exports no callback (quill_host_test is its host).
  host_interposition_test
  # ELF symbol binding: a host with the system's libcjson, and programs with
  # functions of their own under the library's names, beside libcorekit.so.
  # A DLL's calls to its own functions and its own cJSON are bound when it is
  # linked; coffer_host_test plays coffer's host.
  cjson_host_test
  same_names_host_test
  same_names_test
  # The POSIX bodies themselves (stat, readdir, symbolic links, pthread
  # names and stack attributes), which the Windows build does not contain.
  posix_files_test
  posix_threads_test
  # The Linux bodies of the debugger, machine identity, dynamic library and
  # time operations; the Windows bodies are tested by system_info_windows_test.
  system_info_test
  # ANSI text in a UTF-8 locale and one wide character per code point; on
  # Windows ANSI is the system's code page and wide text UTF-16, which
  # text_conversion_windows_test checks.
  text_conversion_test)

# Tests that open windows: Wine draws them on an X display, a virtual one of
# 1920 x 1080 made for each such test.
set(COREKIT_WINDOWS_DISPLAY_TESTS application_view_windows_test)

# The helpers this system takes, by the same rule of names as the library's
# sources: the *_posix.cpp ones (resource limits and forked children, the HTTP
# test server's POSIX body) stay out. The test main and the DLL host's helpers
# make libraries of their own (below), and the host utility library's helpers
# belong to quill's tests.
corekit_system_sources(COREKIT_TEST_SUPPORT tests/support)
list(FILTER COREKIT_TEST_SUPPORT EXCLUDE REGEX
  "/(test_main_windows|dll_host_windows|hostutil_results)\\.cpp$")
add_library(corekit_test_support STATIC ${COREKIT_TEST_SUPPORT})
target_link_libraries(corekit_test_support PUBLIC coffer_static windows_gmock)
target_include_directories(corekit_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# Where the support scripts are (the HTTP test server), on the build machine.
target_compile_definitions(corekit_test_support PRIVATE
  COREKIT_TEST_SUPPORT_DIR="${CMAKE_CURRENT_LIST_DIR}/support")

add_library(corekit_test_main STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/windows/test_main_windows.cpp)
target_link_libraries(corekit_test_main PUBLIC coffer_static windows_gmock)

# quill's tests (tests/hostutil) link its objects and nothing of coffer.
add_library(quill_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/hostutil_results.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/temp_dir.cpp)
target_link_libraries(quill_test_support PUBLIC quill_static windows_gtest)
target_include_directories(quill_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# A test named *_host_test plays a host that loads a DLL with LoadLibrary and
# reaches it only through its exports: it links neither library.
add_library(host_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/temp_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/windows/dll_host_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/http_test_server_windows.cpp)
target_link_libraries(host_test_support PUBLIC windows_gtest ws2_32 psapi)
target_include_directories(host_test_support PUBLIC
  ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR} ${COREKIT_GENERATED_DIR})
target_compile_definitions(host_test_support PRIVATE
  COREKIT_TEST_SUPPORT_DIR="${CMAKE_CURRENT_LIST_DIR}/support")

# A library made like coffer.dll, with one more export that starts a download
# (library_unload_host_test).
add_library(downloading_library SHARED ${COFFER_ENTRY_POINT}
  ${CMAKE_CURRENT_LIST_DIR}/framework/platform/windows/downloading_library.cpp)
target_link_libraries(downloading_library PRIVATE coffer_objects)
set_target_properties(downloading_library PROPERTIES PREFIX "" IMPORT_PREFIX "")

# A host program that loads, calls and unloads coffer.dll again and again and
# writes what that cost (coffer_unload_host_test runs it as a child).
add_executable(coffer_cycles_host ${CMAKE_CURRENT_LIST_DIR}/packer/windows/coffer_cycles_host.cpp)
target_link_libraries(coffer_cycles_host PRIVATE host_test_support)

file(GLOB_RECURSE COREKIT_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(test_file IN LISTS COREKIT_TEST_FILES)
  get_filename_component(test_name ${test_file} NAME_WE)
  if(test_name IN_LIST COREKIT_WINDOWS_EXCLUDED_TESTS)
    continue()
  endif()
  file(RELATIVE_PATH test_rel ${CMAKE_CURRENT_LIST_DIR} ${test_file})
  get_filename_component(test_dir ${test_rel} DIRECTORY)
  add_executable(${test_name} ${test_file})
  if(test_name MATCHES "_host_test$")
    target_link_libraries(${test_name} PRIVATE host_test_support windows_gtest_main)
    add_dependencies(${test_name} coffer quill downloading_library coffer_cycles_host)
  elseif(test_rel MATCHES "^hostutil/")
    target_link_libraries(${test_name} PRIVATE quill_test_support windows_gtest_main)
  else()
    target_link_libraries(${test_name} PRIVATE corekit_test_support corekit_test_main)
    add_dependencies(${test_name} coffer)
  endif()
  if(test_name IN_LIST COREKIT_WINDOWS_DISPLAY_TESTS)
    set_target_properties(${test_name} PROPERTIES CROSSCOMPILING_EMULATOR
      "xvfb-run;--auto-servernum;--server-args=-screen 0 1920x1080x24;${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  target_compile_definitions(${test_name} PRIVATE
    COREKIT_LIBRARY_PATH="$<TARGET_FILE:coffer>"
    COREKIT_FIXTURES_DIR="${CMAKE_CURRENT_LIST_DIR}/fixtures"
    COREKIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${test_name} COMMAND ${test_name})
  set_tests_properties(${test_name} PROPERTIES TIMEOUT 600 LABELS "${test_dir}")
  if(test_name IN_LIST COREKIT_WINDOWS_DISPLAY_TESTS)
    # One at a time: they share the Wine prefix of programs with a display.
    set_tests_properties(${test_name} PROPERTIES RESOURCE_LOCK wine_display)
  endif()
endforeach()

# The text conversions again in a process whose ANSI code page is UTF-8, as
# a program's manifest can ask of Windows.
enable_language(RC)
add_executable(text_conversion_utf8_windows_test
  ${CMAKE_CURRENT_LIST_DIR}/framework/platform/windows/text_conversion_windows_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/framework/platform/windows/utf8_code_page.rc)
target_link_libraries(text_conversion_utf8_windows_test PRIVATE
  corekit_test_support corekit_test_main)
add_test(NAME text_conversion_utf8_windows_test COMMAND text_conversion_utf8_windows_test)
set_tests_properties(text_conversion_utf8_windows_test PROPERTIES
  TIMEOUT 600 LABELS framework/platform/windows)

# The export table and the guard variables of coffer.dll, read on the build
# machine.
add_test(NAME coffer_exports
  COMMAND ${CMAKE_COMMAND}
    -DOBJDUMP=${COREKIT_MINGW_TRIPLE}-objdump
    -DNM=${COREKIT_MINGW_TRIPLE}-nm
    -DDLL=$<TARGET_FILE:coffer>
    -DPACKER_HEADER=${PROJECT_SOURCE_DIR}/packer/corekit_packer.h
    -DCJSON_HEADER=${COREKIT_WINDOWS_DEPS_DIR}/include/cjson/cJSON.h
    -P ${CMAKE_CURRENT_LIST_DIR}/packer/windows/coffer_exports.cmake)
set_tests_properties(coffer_exports PROPERTIES TIMEOUT 60 LABELS packer/windows)

# quill.dll's export table, entry point and imports, read on the build machine.
add_test(NAME quill_dll
  COMMAND ${CMAKE_COMMAND}
    -DOBJDUMP=${COREKIT_MINGW_TRIPLE}-objdump
    -DNM=${COREKIT_MINGW_TRIPLE}-nm
    -DDLL=$<TARGET_FILE:quill>
    -DHEADER=${PROJECT_SOURCE_DIR}/hostutil/corekit_hostutil.h
    -P ${CMAKE_CURRENT_LIST_DIR}/hostutil/windows/quill_dll.cmake)
set_tests_properties(quill_dll PROPERTIES TIMEOUT 60 LABELS hostutil/windows)

# The stored format is shared with Linux: interop_test leaves this build's
# trees in build/windows/interop and reads those of the default preset; then
# the Linux build's interop_test (when the default preset was built) reads
# the trees made here.
set(COREKIT_LINUX_INTEROP_TEST ${PROJECT_SOURCE_DIR}/build/default/tests/interop_test)
set_tests_properties(interop_test PROPERTIES
  ENVIRONMENT "COREKIT_INTEROP_OUT=${CMAKE_BINARY_DIR}/interop;COREKIT_INTEROP_PEER=${PROJECT_SOURCE_DIR}/build/default/interop"
  FIXTURES_SETUP windows_trees)
add_test(NAME interop_linux_reads_windows
  COMMAND sh -c "[ -x \"$1\" ] || exit 77; exec \"$1\" --gtest_filter=Interop.TreesOfTheOtherSystemRead"
    sh ${COREKIT_LINUX_INTEROP_TEST})
set_tests_properties(interop_linux_reads_windows PROPERTIES
  ENVIRONMENT "COREKIT_INTEROP_PEER=${CMAKE_BINARY_DIR}/interop"
  FIXTURES_REQUIRED windows_trees SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS packer)
