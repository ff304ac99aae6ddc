# quellith_package(<target> [DEPS libs...] [TEST_DEPS libs...])
#
# A package is one folder: every *.cpp except *_test.cpp forms the static
# library <target>; every *_test.cpp forms <target>_test, whose GoogleTest
# cases are registered with CTest one by one.
function(quellith_package target)
  cmake_parse_arguments(P "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${P_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${P_DEPS})
  endif()
  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()

# quellith_serial_tests(<test>...)
#
# Runs the named tests (GoogleTest names, "Suite.Case") of this folder alone:
# they compare a call's duration with its deadline plus a margin, which a
# machine crowded by the rest of the suite can stretch beyond any fair
# margin.
function(quellith_serial_tests)
  string(MAKE_C_IDENTIFIER "${CMAKE_CURRENT_SOURCE_DIR}" id)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/serial_tests_${id}.cmake)
  list(JOIN ARGN " " names)
  file(WRITE ${file} "set_tests_properties(${names} PROPERTIES RUN_SERIAL TRUE)\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
