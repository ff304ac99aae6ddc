# quellith_package(<target> [DEPS libs...] [TEST_DEPS libs...] [NO_UNITY])
#
# A package is one folder: every *.cpp except *_test.cpp forms the static
# library <target>; every *_test.cpp forms <target>_test, whose GoogleTest
# cases are registered with CTest one by one, the program running once for
# all of them (cmake/QuellithTests.cmake).
#
# The build stays cheap without any per-package setting:
# - Unity build (-DQUELLITH_UNITY=ON): the sources of a library (and those
#   of its test program) compile as a few large files (QUELLITH_UNITY_BATCH sources each), so the
#   headers they share are parsed and their templates instantiated once per
#   batch instead of once per file. Names in anonymous namespaces and
#   `static` functions must therefore differ between the files of one
#   package. NO_UNITY opts a package out (say why beside it).
# - Precompiled headers (QUELLITH_PCH, see quellith_finalize_builds()) only
#   by default in clang's sanitized tree: with GCC 12 a file that loads one
#   compiles 1.5 to 2 times slower than the same file parsing its own
#   headers, while clang's 25-35 MB images save a fifth of that tree's
#   build.
# - Test programs build without optimisation (the libraries they test keep
#   theirs).
# GCC takes a braceless `if` around a GoogleTest assertion for an ambiguous
# else, although the macros are built to be safe there (their hidden if-else
# sits behind a switch); the warning says nothing about tests' own code.
set(QUELLITH_TEST_OPTIONS -O0 $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-else>)
# On by default: names a source defines for itself (anonymous namespaces,
# `static`, namespace-scope constants) differ between the files of one
# package; scripts/unity-clashes.py lists the ones that do not.
# Measured with GCC 12, in the sanitized tree and in Release alike: loading
# the 120-150 MB header images costs more than parsing the headers a file
# needs (util/patch's library 57 against 33 CPU-seconds, util/result's test
# 23 against 6), so with GCC the headers are off unless asked for. clang-19
# writes images of 25-35 MB and loads them cheaply: its cold sanitized build
# took 1,819 CPU-seconds with them against 2,275 without, so they are on by
# default there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND QUELLITH_SANITIZE)
  set(_quellith_pch_default ON)
else()
  set(_quellith_pch_default OFF)
endif()
option(QUELLITH_PCH "Reuse pch/'s precompiled headers in every target"
       ${_quellith_pch_default})
option(QUELLITH_UNITY "Compile each package's sources as a few unity files" ON)
set(QUELLITH_UNITY_BATCH 8 CACHE STRING "Sources per unity file")

# Sources kept out of their package's unity files because they define a
# name another source of the package defines too, in packages whose owners
# are changing them now. Renaming the name and dropping the line here is the
# way out; a new entry is a last resort.
set(QUELLITH_UNITY_SKIP
    pkg/apiserver/handler/networking/tables.cpp # Fail, as membership.cpp
    pkg/scheduler/scheduler_test.cpp # NodeRow, TextData, kHere
    pkg/scheduler/wire_test.cpp # TextEnvelope, kPassword
    pkg/scheduler/schedule_steps_test.cpp # its `using namespace scheduler::testing`
    pkg/scheduler/worked_example_test.cpp # TextData, as in_tree_cycle_test.cpp
    pkg/scheduler/framework/helper/normalize_test.cpp # kMax, kMin
)

function(quellith_test_build target)
  target_compile_options(${target} PRIVATE ${QUELLITH_TEST_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY QUELLITH_TEST_TARGETS ${target})
endfunction()

function(_quellith_unity target)
  if(QUELLITH_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${QUELLITH_UNITY_BATCH})
  endif()
endfunction()

function(quellith_package target)
  cmake_parse_arguments(P "NO_UNITY" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${P_DEPS})
    if(NOT P_NO_UNITY)
      _quellith_unity(${target})
    endif()
    set_property(GLOBAL APPEND PROPERTY QUELLITH_LIB_TARGETS ${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${P_DEPS})
  endif()
  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    quellith_test_build(${target}_test)
    if(NOT P_NO_UNITY)
      _quellith_unity(${target}_test)
    endif()
    quellith_gtest_cases(${target}_test ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()

# quellith_finalize_builds()
#
# Called once at the end of the top-level CMakeLists.txt, when every target
# and its final settings exist: marks QUELLITH_UNITY_SKIP's sources and,
# with QUELLITH_PCH, gives each library and test program the precompiled
# header built with its own options. A target whose code must be
# position-independent (a shared library's parts) gets none: the headers are
# built without -fPIC, and GCC refuses a header built with other settings.
function(quellith_finalize_builds)
  _quellith_unity_skips()
  if(NOT QUELLITH_PCH)
    return()
  endif()
  get_property(libs GLOBAL PROPERTY QUELLITH_LIB_TARGETS)
  get_property(tests GLOBAL PROPERTY QUELLITH_TEST_TARGETS)
  foreach(kind lib test)
    if(kind STREQUAL lib)
      set(targets ${libs})
    else()
      set(targets ${tests})
    endif()
    foreach(target IN LISTS targets)
      get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
      if(NOT pic)
        target_precompile_headers(${target} REUSE_FROM quellith_${kind}_pch)
        # A template of the standard library instantiated from clang's image
        # loses the header's own silencing of its deprecated helpers
        # (std::stable_sort's get_temporary_buffer warns); the trees without
        # images still report deprecations of ours.
        target_compile_options(${target} PRIVATE -Wno-deprecated-declarations)
      endif()
    endforeach()
  endforeach()
endfunction()

# Marks QUELLITH_UNITY_SKIP's sources; called once every target exists.
function(_quellith_unity_skips)
  foreach(file IN LISTS QUELLITH_UNITY_SKIP)
    get_filename_component(dir ${PROJECT_SOURCE_DIR}/${file} DIRECTORY)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} DIRECTORY ${dir}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# quellith_loads_draxa(<test target>)
#
# The test loads our stand-in libdraxa.so by name, as production loads the
# vendor's, and finds it through its own run path. The path is written as
# DT_RPATH rather than the newer DT_RUNPATH: under AddressSanitizer the
# dlopen call comes from the sanitizer's interceptor, and glibc consults a
# DT_RUNPATH only for loads made by the object that carries it, while the
# executable's DT_RPATH applies to every load.
function(quellith_loads_draxa target)
  set_target_properties(${target} PROPERTIES BUILD_RPATH $<TARGET_FILE_DIR:draxa>)
  target_link_options(${target} PRIVATE -Wl,--disable-new-dtags)
  add_dependencies(${target} draxa)
endfunction()
