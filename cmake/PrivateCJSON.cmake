# The library's own cJSON: Debian's cjson source package compiled into the
# library instead of the shared libcjson, so that a host using cJSON itself
# neither sees nor replaces the library's copy, and the allocation hooks the
# library installs act on its copy only.
#
# scripts/fetch-sources cjson (which scripts/install-deps runs) unpacks the
# package, its patches applied, into the dependency cache outside the clone;
# COREKIT_CJSON_SOURCE_DIR points there.
#
# Link corekit_private_cjson PRIVATE into a target: cJSON.c is compiled into
# it, and its sources include the copy's header as "cJSON.h". On ELF systems
# every cJSON symbol is hidden; a Windows DLL exports what its .def file lists.

if(DEFINED ENV{COREKIT_DEPS_CACHE} AND NOT "$ENV{COREKIT_DEPS_CACHE}" STREQUAL "")
  set(_corekit_deps_cache "$ENV{COREKIT_DEPS_CACHE}")
else()
  set(_corekit_deps_cache "$ENV{HOME}/.cache/corekit-deps")
endif()
set(COREKIT_CJSON_SOURCE_DIR "${_corekit_deps_cache}/src/cjson" CACHE PATH
    "Debian's cjson source package, unpacked by scripts/fetch-sources cjson")

if(NOT EXISTS "${COREKIT_CJSON_SOURCE_DIR}/cJSON.c"
   OR NOT EXISTS "${COREKIT_CJSON_SOURCE_DIR}/cJSON.h")
  message(FATAL_ERROR
    "The library's own copy of cJSON is missing: there is no cJSON.c and cJSON.h in\n"
    "  ${COREKIT_CJSON_SOURCE_DIR}\n"
    "Run scripts/fetch-sources cjson (scripts/install-deps runs it), or set "
    "COREKIT_CJSON_SOURCE_DIR to an unpacked cjson source package.")
endif()

add_library(corekit_private_cjson OBJECT ${COREKIT_CJSON_SOURCE_DIR}/cJSON.c)
# Without CJSON_API_VISIBILITY, cJSON.h marks nothing for export on ELF
# systems, so the hidden default applies to every function of the copy.
set_target_properties(corekit_private_cjson PROPERTIES
  C_VISIBILITY_PRESET hidden
  POSITION_INDEPENDENT_CODE ON)
target_include_directories(corekit_private_cjson INTERFACE ${COREKIT_CJSON_SOURCE_DIR})
