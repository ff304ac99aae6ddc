# quellith_discover_cases(PROGRAM <file> TARGET <name> WORKING_DIRECTORY <dir>
#   OUTPUT <file> RESULTS <dir> SCRIPTS <dir> CMAKE <cmake> ALONE <bool>
#   ALONE_REGEX <regex of cases that run alone>
#   CASES_PER_RUN <n> RUN_TIMEOUT <s> SERIAL <cases> TIMED <case=seconds...>)
#
# Run by CTest when it starts (cmake/QuellithTests.cmake writes the call):
# lists the program's cases and writes to OUTPUT the CTest script that adds
# its runs, their exit checks and one test per case. A program that cannot
# list its cases gets one failing test that says so.

cmake_policy(VERSION 3.25)

function(_quellith_cases_literal out text)
  set(${out} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

# The cases of the program, as --gtest_filter names them (Suite.Case, with
# the parameter's name for parameterised cases).
function(_quellith_list_cases out failure program workdir)
  # Listing runs no case: the leak check at exit would only cost time. The
  # variable is CTest's own, so it is put back at once.
  set(asan "$ENV{ASAN_OPTIONS}")
  set(ENV{ASAN_OPTIONS} "${asan}:detect_leaks=0")
  execute_process(COMMAND "${program}" --gtest_list_tests
                  WORKING_DIRECTORY "${workdir}" TIMEOUT 120
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
  set(ENV{ASAN_OPTIONS} "${asan}")
  if(NOT rc EQUAL 0)
    set(${failure} "${rc}: ${errors}${listing}" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite "")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*" "" line "${line}")
    if(line STREQUAL "" OR line MATCHES "gtest_main\\.cc")
      continue()
    elseif(line MATCHES "^  +(.+)$")
      list(APPEND names "${suite}.${CMAKE_MATCH_1}")
    elseif(line MATCHES "^(.+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
  set(${failure} "" PARENT_SCOPE)
endfunction()

function(quellith_discover_cases)
  cmake_parse_arguments(D "" "PROGRAM;TARGET;WORKING_DIRECTORY;OUTPUT;RESULTS;SCRIPTS;CMAKE;ALONE;ALONE_REGEX;CASES_PER_RUN;RUN_TIMEOUT"
                        "SERIAL;TIMED" ${ARGN})
  _quellith_list_cases(names failure "${D_PROGRAM}" "${D_WORKING_DIRECTORY}")
  _quellith_cases_literal(program "${D_PROGRAM}")
  _quellith_cases_literal(workdir "${D_WORKING_DIRECTORY}")
  _quellith_cases_literal(cmake "${D_CMAKE}")
  set(script "")
  if(NOT failure STREQUAL "")
    # The test prints why and fails (echo succeeds, WILL_FAIL turns it over).
    _quellith_cases_literal(why "${D_TARGET} could not list its cases: ${failure}")
    string(APPEND script "add_test([==[${D_TARGET}.list]==] ${cmake} -E echo ${why})\n"
           "set_tests_properties([==[${D_TARGET}.list]==] PROPERTIES WILL_FAIL TRUE)\n")
    file(WRITE "${D_OUTPUT}" "${script}")
    return()
  endif()

  # Cases that run alone, with their properties.
  set(alone "")
  set(props "")
  foreach(name IN LISTS names)
    set(p "")
    if(name IN_LIST D_SERIAL)
      string(APPEND p " RUN_SERIAL TRUE")
    endif()
    foreach(entry IN LISTS D_TIMED)
      if(entry MATCHES "^(.*)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL name)
        string(APPEND p " TIMEOUT ${CMAKE_MATCH_2}")
      endif()
    endforeach()
    # Disabled cases stay registered (CTest shows them as such) and never run.
    if(name MATCHES "(^|[./])DISABLED_")
      string(APPEND p " DISABLED TRUE")
    endif()
    if(NOT "${D_ALONE_REGEX}" STREQUAL "" AND name MATCHES "${D_ALONE_REGEX}")
      list(APPEND alone "${name}")
    elseif(D_ALONE OR NOT p STREQUAL "")
      list(APPEND alone "${name}")
    endif()
    if(NOT p STREQUAL "")
      string(APPEND props "set_tests_properties([==[${name}]==] PROPERTIES${p})\n")
    endif()
  endforeach()
  set(batched ${names})
  if(alone)
    list(REMOVE_ITEM batched ${alone})
  endif()

  # A single case gains nothing from a run of its own.
  list(LENGTH batched count)
  if(count EQUAL 1)
    list(APPEND alone ${batched})
    set(batched "")
    set(count 0)
  endif()
  # The runs: cases dealt in turn, so that a suite of slow cases spreads.
  set(runs 0)
  if(count GREATER 0)
    math(EXPR runs "(${count} + ${D_CASES_PER_RUN} - 1) / ${D_CASES_PER_RUN}")
  endif()
  file(REMOVE_RECURSE "${D_RESULTS}")
  file(MAKE_DIRECTORY "${D_RESULTS}")
  set(index 0)
  set(skip "SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  foreach(name IN LISTS batched)
    math(EXPR k "${index} % ${runs} + 1")
    list(LENGTH share_${k} slot)
    list(APPEND share_${k} "${name}")
    math(EXPR index "${index} + 1")
    string(APPEND script
      "add_test([==[${name}]==] /bin/sh [==[${D_SCRIPTS}/verdict.sh]==] ${program} [==[${name}]==]"
      " [==[${D_RESULTS}/${k}/${slot}.txt]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES FIXTURES_REQUIRED [==[${D_TARGET}.run/${k}]==]"
      " WORKING_DIRECTORY ${workdir} ${skip})\n")
  endforeach()
  math(EXPR limit "${D_RUN_TIMEOUT} + 300")
  set(k 0)
  while(k LESS runs)
    math(EXPR k "${k} + 1")
    list(JOIN share_${k} "\n" text)
    file(WRITE "${D_RESULTS}/${k}.cases" "${text}\n")
    set(run "${D_TARGET}.run/${k}")
    set(exit "${D_TARGET}.exit/${k}")
    string(APPEND script
      "add_test([==[${run}]==] ${cmake} [==[-DPROGRAM=${D_PROGRAM}]==] [==[-DCASES=${D_RESULTS}/${k}.cases]==]"
      " [==[-DRESULTS=${D_RESULTS}/${k}]==] -DTIMEOUT=${D_RUN_TIMEOUT} -P [==[${D_SCRIPTS}/run.cmake]==])\n"
      "set_tests_properties([==[${run}]==] PROPERTIES FIXTURES_SETUP [==[${run}]==]"
      " WORKING_DIRECTORY ${workdir} TIMEOUT ${limit})\n"
      "add_test([==[${exit}]==] /bin/sh [==[${D_SCRIPTS}/exit.sh]==] ${program} [==[${D_RESULTS}/${k}]==])\n"
      "set_tests_properties([==[${exit}]==] PROPERTIES FIXTURES_REQUIRED [==[${run}]==]"
      " WORKING_DIRECTORY ${workdir} ${skip})\n")
  endwhile()

  foreach(name IN LISTS alone)
    string(APPEND script
      "add_test([==[${name}]==] ${program} [==[--gtest_filter=${name}]==] --gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY ${workdir} ${skip})\n")
  endforeach()
  string(APPEND script "${props}")
  file(WRITE "${D_OUTPUT}" "${script}")
endfunction()
