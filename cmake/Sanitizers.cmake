# Build options for the sanitizer run and the libFuzzer build.
#
#   -DQUELLITH_SANITIZE=ON   every target with AddressSanitizer and
#                            UndefinedBehaviorSanitizer (GCC or clang); any
#                            report ends the program with a failure.
#   -DQUELLITH_LIBFUZZER=ON  fuzz targets linked against libFuzzer (needs a
#                            clang that compiles GCC 12's <expected>, such as
#                            Debian 12's clang-19; clang-14 cannot).
option(QUELLITH_SANITIZE "Build with -fsanitize=address,undefined" OFF)
option(QUELLITH_LIBFUZZER "Link the fuzz targets against libFuzzer (clang only)" OFF)

if(QUELLITH_SANITIZE OR QUELLITH_LIBFUZZER)
  # Without optimisation: the instrumentation doubles the cost of GCC's
  # optimiser on this template-heavy code, and the sanitized tree exists to
  # run the tests, which spend their time in system calls and the database
  # rather than in our code. -O0 also keeps every check the optimiser might
  # fold away.
  set(CMAKE_CXX_FLAGS_RELEASE "-O0 -DNDEBUG")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # GCC announces AddressSanitizer to the code with __SANITIZE_ADDRESS__;
  # clang 19 only through __has_feature(address_sanitizer). The code (the
  # tests' memory bounds, which read the sanitizer's heap instead of the
  # resident size) asks GCC's way, so clang is given the same macro.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_definitions(__SANITIZE_ADDRESS__=1)
  endif()
  # Programs linked as fixed-address executables: a sanitized test program
  # carries millions of relative relocations (the sanitizer's descriptors
  # of every global), which a position-independent program applies at each
  # start, and CTest starts the test programs hundreds of times.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  # Debian's SOCI libraries are built without the type information that
  # UBSan's vptr check reads, so the check reports every call into SOCI's
  # classes. It is turned off only where SOCI is linked (the table engine and
  # everything that uses it); the rest of the code keeps it.
  target_compile_options(soci INTERFACE -fno-sanitize=vptr)
  target_link_options(soci INTERFACE -fno-sanitize=vptr)
endif()

if(QUELLITH_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUELLITH_LIBFUZZER needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-19)")
  endif()
  # Coverage feedback in every library; the fuzz targets add libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
