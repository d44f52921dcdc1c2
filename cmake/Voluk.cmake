# Shared helpers for the project's libraries, programs, tests and fuzzers.

# voluk_target_defaults(<target>)
# The compile and link flags every target of ours carries: warnings, literal floating point,
# and the instrumentation of the sanitizer or fuzz tree. Private to the target, so that
# dependencies are compiled (and their headers included) without them.
function(voluk_target_defaults target)
  # Floating point follows the formulas literally: no contraction into fused multiply-adds.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -ffp-contract=off)
  # Both instrumented trees also check the standard library's preconditions (an empty optional
  # read, an index past a vector's end), which the sanitizers alone let through.
  if(VOLUK_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all
      -D_GLIBCXX_ASSERTIONS)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  # The fuzz tree instruments every library for coverage, not only the fuzzers themselves.
  if(VOLUK_FUZZ)
    target_compile_options(${target} PRIVATE
      -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    # libstdc++ 12 gates <expected> on the concepts feature macro, which clang 16 reports one
    # revision low although it implements what <expected> needs; raise it for the fuzz tree.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
        $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> -Wno-builtin-macro-redefined)
    endif()
  endif()
  set_property(TARGET ${target} PROPERTY VOLUK_DEFAULTS ON)
endfunction()

# voluk_add_library(<name> <sources...>)
# One static library of ours.
function(voluk_add_library name)
  add_library(${name} STATIC ${ARGN})
  voluk_target_defaults(${name})
endfunction()

# voluk_add_executable(<name> <sources...>)
# One program, tool or benchmark of ours.
function(voluk_add_executable name)
  add_executable(${name} ${ARGN})
  voluk_target_defaults(${name})
endfunction()

# voluk_add_test(<label> <name> SOURCES <files...> LIBS <targets...> [SERIAL <tests...>])
# One GoogleTest executable, registered with CTest under the library's label. Tests run from
# the project root so that they find ../shared through a relative path. The SERIAL tests bound
# how long something takes, so they run with no other test beside them.
function(voluk_add_test label name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SERIAL" ${ARGN})
  if(NOT VOLUK_TESTS)
    return()
  endif()
  voluk_add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} voluk_testing GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60)
  if(ARG_SERIAL)
    # Read by CTest after the file of the discovered tests, which names them.
    set(serial ${CMAKE_CURRENT_BINARY_DIR}/${name}_serial.cmake)
    file(WRITE ${serial} "set_tests_properties(${ARG_SERIAL} PROPERTIES RUN_SERIAL TRUE)\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${serial})
  endif()
endfunction()

# voluk_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> SECONDS <n> [SEEDS <dir>])
# Registered beside the library it exercises and built only in the fuzz tree (clang,
# -fsanitize=fuzzer). scripts/test runs every fuzzer listed in fuzzers.txt of the build tree
# for its number of seconds, with its seed folder (relative to the calling folder) if any.
function(voluk_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SECONDS;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VOLUK_FUZZ)
    return()
  endif()
  voluk_add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  if(NOT ARG_SEEDS)
    set(ARG_SEEDS "-")
  else()
    get_filename_component(ARG_SEEDS ${ARG_SEEDS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(APPEND ${PROJECT_BINARY_DIR}/fuzzers.txt "${name} ${ARG_SECONDS} ${ARG_SEEDS}\n")
endfunction()

# voluk_check_defaults(<dirs...>)
# Fails the configure when a library or executable defined in one of the folders (or below)
# was added without voluk_target_defaults, so that none of ours builds without the flags.
function(voluk_check_defaults)
  set(missing "")
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(defaults ${target} VOLUK_DEFAULTS)
      if(type MATCHES "LIBRARY$|^EXECUTABLE$" AND NOT type STREQUAL "INTERFACE_LIBRARY"
         AND NOT defaults)
        list(APPEND missing ${target})
      endif()
    endforeach()
  endwhile()
  if(missing)
    message(FATAL_ERROR "targets without voluk_target_defaults: ${missing}")
  endif()
endfunction()

# The fuzzer list is rebuilt at each configure.
if(VOLUK_FUZZ)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.txt "")
endif()
