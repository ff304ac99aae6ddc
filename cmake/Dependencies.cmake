# Every library comes from Debian's -dev packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(SQLite3 REQUIRED)
pkg_check_modules(LIBXCRYPT REQUIRED IMPORTED_TARGET libxcrypt)
# HMAC for the tokens (util/crypto): mapped by libsystemd in every program
# anyway, and much lighter at run time than OpenSSL's libcrypto, which only
# tests still use to check the tokens against.
pkg_check_modules(LIBGCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)

# SOCI ships no CMake package in Debian: one imported target per backend.
find_path(SOCI_INCLUDE_DIR soci/soci.h REQUIRED)
foreach(part core sqlite3 mysql)
  find_library(SOCI_${part}_LIBRARY soci_${part} REQUIRED)
endforeach()
# The MySQL backend is not linked: util/db loads it (and with it the MariaDB
# client and its TLS libraries) by its versioned name when a MySQL store is
# opened, so a server on SQLite never maps them. Its header needs MariaDB's.
add_library(soci INTERFACE IMPORTED)
target_include_directories(soci INTERFACE ${SOCI_INCLUDE_DIR} ${MARIADB_INCLUDE_DIRS})
target_link_libraries(soci INTERFACE ${SOCI_sqlite3_LIBRARY} ${SOCI_core_LIBRARY} SQLite::SQLite3
                      ${CMAKE_DL_LIBS})
# The name the dynamic loader knows the MySQL backend by (libsoci_mysql.so.4.0):
# the development symlink points at it.
set(SOCI_MYSQL_SONAME ${SOCI_mysql_LIBRARY})
if(IS_SYMLINK ${SOCI_mysql_LIBRARY})
  file(READ_SYMLINK ${SOCI_mysql_LIBRARY} SOCI_MYSQL_SONAME)
endif()
get_filename_component(SOCI_MYSQL_SONAME ${SOCI_MYSQL_SONAME} NAME)

# Every source sees fmt's definitions (FMT_SHARED with Debian's shared
# libfmt), whether or not its target links fmt: GCC refuses a precompiled
# header (pch/, which includes fmt) in a file compiled with other values of
# the macros it uses, and then parses the headers again for every file.
get_target_property(_fmt_definitions fmt::fmt INTERFACE_COMPILE_DEFINITIONS)
if(_fmt_definitions)
  add_compile_definitions(${_fmt_definitions})
endif()
