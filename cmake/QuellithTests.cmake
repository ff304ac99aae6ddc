# How CTest runs a package's GoogleTest program.
#
# A sanitized test program costs most of a CPU-second to start and end
# (AddressSanitizer registers every global of the program, the leak check
# scans them at exit), so starting it once per case cost more than most
# cases themselves. Each program therefore runs ONCE for all its cases,
# while CTest still has one test per case:
#
#   <target>.run/<k>   runs the program for its k-th share of the cases
#                      (FIXTURES_SETUP), with --gtest_output=json, and
#                      files each case's verdict and its part of the output.
#                      It passes whenever it could run the program: a
#                      failing fixture would keep the cases from reporting.
#   <Suite.Case>       reports that case's verdict and output from its run
#                      (FIXTURES_REQUIRED). When the run has no verdict for
#                      it (the program crashed or hung before the case, or
#                      the case was selected alone with `ctest -FS`), the
#                      case runs alone in its own process instead.
#   <target>.exit/<k>  the run's own verdict: the program ended the way its
#                      cases say (exit code, no sanitizer report after the
#                      last case, such as a leak found at exit, no time-out).
#
# A case during which the run crashed or hung fails with that run's output;
# it is never run again to get a second opinion. Selecting one case with
# `ctest -R` makes CTest add its run; `-FS '.*'` leaves the run out and the
# case runs alone.
#
# Cases that need a process of their own keep one: a program listed in
# QUELLITH_PROCESS_PER_CASE, and every case given RUN_SERIAL or its own
# time limit through quellith_serial_tests() or quellith_case_timeout(),
# and the cases QUELLITH_ALONE_CASES names.

# Test programs whose cases each need a fresh process, with the reason.
set(QUELLITH_PROCESS_PER_CASE
    # Multi-node beds: each case starts and stops servers, network
    # namespaces and daemons of its own, for up to minutes.
    quellith_multinode_agent_test
    quellith_multinode_failover_test
    quellith_multinode_model_server_test
    quellith_multinode_networking_daemon_test
    quellith_multinode_qlctl_test
    quellith_multinode_scheduling_test
)

# Cases that each need a fresh process, as <test target>:<regex of cases>,
# with the reason.
set(QUELLITH_ALONE_CASES
    # These move the whole process into a network namespace of its own,
    # once, before it starts a thread: the program's other cases would lose
    # the host's loopback (the test database) and the cases started after
    # another case's threads could not move at all.
    "quellith_apiserver_app_test:^(ProgramTest|StateTest)\\."
    "quellith_scheduler_app_test:^SchedulerProgram\\."
    "quellith_externalapiserver_scan_nodes_test:^(RangeWalkTest|ScanLoopbackTest)\\."
    # Forks a child whose exit runs the leak check: the child has none of
    # the threads earlier cases left running, so the check cannot read their
    # stacks and takes what only they hold for leaked.
    "quellith_util_test:^SetupSignalHandler\\.ASignalDuringExitIsNotActedOn$"
)

# Cases per run of a program: a program with more runs in shares of about
# this many cases (cases dealt in turn), so that its longest share, not the
# sum of its cases, bounds the wall time of a parallel test run.
set(QUELLITH_CASES_PER_RUN 40 CACHE STRING "GoogleTest cases per run of a test program")
# Programs whose cases are slow (servers, databases, child programs), as
# <test target>=<cases per run>: their cases spread over more runs, since one
# run of a few minutes would hold up the whole test run's end.
set(QUELLITH_SLOW_PROGRAMS
    quellith_router_externalapi_test=5
    quellith_router_roles_test=5
    quellith_qlctl_app_test=4
    quellith_testbed_test=2
    quellith_externalapiserver_server_manager_test=5
    quellith_router_resources_test=7
    quellith_externalapiserver_duzed_service_manager_test=5
    quellith_apiserver_handler_networking_test=7
    quellith_patch_test=2
)
# A run still going after this many seconds is stopped; its cases without a
# verdict then run alone.
set(QUELLITH_RUN_TIMEOUT 1200 CACHE STRING "Seconds a test program's run may take")

# quellith_gtest_cases(<test target> <working directory>)
#
# Registers the cases of a GoogleTest program with CTest as above. The list
# of cases is read from the program when CTest starts, after each build of
# it. Called by quellith_package(); a test program of its own calls it too.
function(quellith_gtest_cases target workdir)
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_cases_include.cmake)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
  # Written at the end of the folder's CMakeLists.txt, once the calls below
  # that name its cases have been made.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _quellith_write_cases_include
    [==[${target}]==] [==[${workdir}]==] [==[${include}]==])")
endfunction()

# quellith_serial_tests(<case>...)
#
# The cases run alone in their own process, with no other test beside them
# (RUN_SERIAL): they measure deadlines or load the machine.
function(quellith_serial_tests)
  set_property(DIRECTORY APPEND PROPERTY QUELLITH_SERIAL_CASES ${ARGN})
endfunction()

# quellith_case_timeout(<seconds> <case>...)
#
# The cases run in their own process, which CTest stops after <seconds>: a
# time-out is their failure (e.g. a parse that turned quadratic).
function(quellith_case_timeout seconds)
  foreach(name IN LISTS ARGN)
    set_property(DIRECTORY APPEND PROPERTY QUELLITH_TIMED_CASES "${name}=${seconds}")
  endforeach()
endfunction()

function(_quellith_write_cases_include target workdir include)
  get_property(serial DIRECTORY PROPERTY QUELLITH_SERIAL_CASES)
  get_property(timed DIRECTORY PROPERTY QUELLITH_TIMED_CASES)
  set(alone OFF)
  if(target IN_LIST QUELLITH_PROCESS_PER_CASE)
    set(alone ON)
  endif()
  set(alone_regex "")
  foreach(entry IN LISTS QUELLITH_ALONE_CASES)
    if(entry MATCHES "^${target}:(.*)$")
      list(APPEND alone_regex "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(JOIN alone_regex "|" alone_regex)
  set(per_run ${QUELLITH_CASES_PER_RUN})
  foreach(entry IN LISTS QUELLITH_SLOW_PROGRAMS)
    if(entry MATCHES "^${target}=([0-9]+)$")
      set(per_run ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(scripts ${PROJECT_SOURCE_DIR}/cmake/gtest)
  set(cases ${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake)
  file(GENERATE OUTPUT ${include} CONTENT "\
set(quellith_program [==[$<TARGET_FILE:${target}>]==])
if(EXISTS \"\${quellith_program}\")
  if(NOT EXISTS [==[${cases}]==] OR
     NOT [==[${cases}]==] IS_NEWER_THAN \"\${quellith_program}\" OR
     NOT [==[${cases}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT [==[${cases}]==] IS_NEWER_THAN [==[${scripts}/discover.cmake]==])
    include([==[${scripts}/discover.cmake]==])
    quellith_discover_cases(
      PROGRAM \"\${quellith_program}\"
      TARGET [==[${target}]==]
      WORKING_DIRECTORY [==[${workdir}]==]
      OUTPUT [==[${cases}]==]
      RESULTS [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_runs]==]
      SCRIPTS [==[${scripts}]==]
      CMAKE [==[${CMAKE_COMMAND}]==]
      ALONE ${alone}
      ALONE_REGEX [==[${alone_regex}]==]
      CASES_PER_RUN ${per_run}
      RUN_TIMEOUT ${QUELLITH_RUN_TIMEOUT}
      SERIAL [==[${serial}]==]
      TIMED [==[${timed}]==])
  endif()
  include([==[${cases}]==])
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
endfunction()
