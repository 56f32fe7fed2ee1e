# The tests of the Windows build (included by cmake/Windows.cmake): every
# tests/**/*_test.cpp that applies to Windows, cross-built and run under Wine
# through CTest's cross-compiling emulator.

set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run)

# Whole test files that do not apply to Windows, each with its reason.
set(COREKIT_WINDOWS_EXCLUDED_TESTS
  # Loads libcorekit.so with dlopen, reads its ELF tables and forks;
  # coffer_host_test plays the same host through LoadLibrary.
  packer_exports_host_test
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

# Single tests that do not apply to Windows, as executable:Suite.Test, each
# with its reason. They are left out through --gtest_filter.
set(COREKIT_WINDOWS_EXCLUDED_CASES
  # The default logger writes to the debugger output on Windows, not to
  # standard output; dll_main_dispatch_test reads the same lines through a
  # capturing logger.
  entry_points_test:EntryPointsTest.ModuleStartAndEndLogAndShutDown
  logger_test:DefaultLoggerTest.WritesLinesToStandardOutput
  # Raw wide characters are 2 bytes on Windows, 4 on Linux.
  logger_test:FileLoggerTest.WritesWideLinesWholeAsRawWideCharacters
  # Counts wide characters of a text above U+FFFF, a surrogate pair (two) in
  # UTF-16.
  string_helpers_test:StringHelpersTest.GetStringLength
  # long is 32 bits on Windows: strtol saturates there, and C stdio positions
  # end at 2 GiB, so the 4 GiB sparse files cannot be sized.
  numbers_test:NumbersTest.IntTakesTheLowBitsOfTheLongResult
  numbers_test:NumbersTest.WiderAndUnsignedForms
  files_test:Files.SizeOfFourGigabytesOrMoreIsRefused
  files_test:Files.SeekPositionsNeverWrap
  file_stream_test:FileStreamReaderTest.OpensOnlyFilesThatExistAndFit
  resource_packer_test:ResourcePackerTest.FilesOf4GiBAreRefused
  # The C runtime's mktime of Windows has no time before 1970 (the zeroed
  # record reads as 1899).
  calendar_time_test:CalendarTimeTest.TextThatIsNotATimeText
  # Windows attribute bits (archive, 32) come along with every entry.
  traversal_test:TraversalTest.FilesWalkReportsEveryFileWithItsPaths
  # The system does not name Windows threads; the framework keeps the names
  # for itself.
  thread_test:Thread.NameReachesTheSystemCut
  resource_packer_test:ResourcePackerTest.DirectNotificationsArriveInOrderOnThePoolThreads
  # Makes a directory symbolic link, which Wine cannot make.
  resource_packer_test:ResourcePackerTest.CleanFlagRefusesDestinationsHoldingTheSource
  # Windows file systems drop a trailing dot from a file name ("name.").
  packer_exports_test:PackerExportsTest.ExtensionListsChooseWhatIsEncryptedAndEveryFileArrives
  # A backslash is a separator on Windows, so "a\..\..\x" leaves the root
  # there and is refused; root_confinement_windows_test checks that.
  file_archive_test:FileArchiveTest.NameCheckFollowsEveryDotDotComponent)

file(GLOB_RECURSE COREKIT_TEST_SUPPORT CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/support/*.cpp)
list(FILTER COREKIT_TEST_SUPPORT EXCLUDE REGEX "/test_main_windows\\.cpp$")
add_library(corekit_test_support STATIC ${COREKIT_TEST_SUPPORT})
target_link_libraries(corekit_test_support PUBLIC coffer_static windows_gmock)
target_include_directories(corekit_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_library(corekit_test_main STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/windows/test_main_windows.cpp)
target_link_libraries(corekit_test_main PUBLIC coffer_static windows_gmock)

file(GLOB_RECURSE COREKIT_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(test_file IN LISTS COREKIT_TEST_FILES)
  get_filename_component(test_name ${test_file} NAME_WE)
  if(test_name IN_LIST COREKIT_WINDOWS_EXCLUDED_TESTS)
    continue()
  endif()
  file(RELATIVE_PATH test_rel ${CMAKE_CURRENT_LIST_DIR} ${test_file})
  get_filename_component(test_dir ${test_rel} DIRECTORY)
  add_executable(${test_name} ${test_file})
  target_link_libraries(${test_name} PRIVATE corekit_test_support corekit_test_main)
  target_compile_definitions(${test_name} PRIVATE
    COREKIT_LIBRARY_PATH="$<TARGET_FILE:coffer>"
    COREKIT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(${test_name} coffer)
  set(excluded_cases "")
  foreach(excluded IN LISTS COREKIT_WINDOWS_EXCLUDED_CASES)
    if(excluded MATCHES "^${test_name}:(.+)$")
      list(APPEND excluded_cases ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(test_arguments "")
  if(excluded_cases)
    list(JOIN excluded_cases ":" excluded_filter)
    set(test_arguments --gtest_filter=-${excluded_filter})
  endif()
  add_test(NAME ${test_name} COMMAND ${test_name} ${test_arguments})
  set_tests_properties(${test_name} PROPERTIES TIMEOUT 600 LABELS "${test_dir}")
endforeach()

# The export table of coffer.dll, read on the build machine.
add_test(NAME coffer_exports
  COMMAND ${CMAKE_COMMAND}
    -DOBJDUMP=${COREKIT_MINGW_TRIPLE}-objdump
    -DDLL=$<TARGET_FILE:coffer>
    -DPACKER_HEADER=${PROJECT_SOURCE_DIR}/packer/corekit_packer.h
    -DCJSON_HEADER=${COREKIT_WINDOWS_DEPS_DIR}/include/cjson/cJSON.h
    -P ${CMAKE_CURRENT_LIST_DIR}/packer/windows/coffer_exports.cmake)
set_tests_properties(coffer_exports PROPERTIES TIMEOUT 60 LABELS packer/windows)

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
