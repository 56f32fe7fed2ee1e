# Every dependency is a Debian package (scripts/install-deps installs them).
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# The library compiles its own copy of cJSON (cmake/PrivateCJSON.cmake); the
# shared libcjson serves the tests that play a host using cJSON itself.
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
find_path(JSMN_INCLUDE_DIR jsmn.h REQUIRED)
