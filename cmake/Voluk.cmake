# Shared helpers for the project's libraries, tests and fuzzers.

# voluk_add_test(<label> <name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable, registered with CTest under the library's label. Tests run from
# the project root so that they find ../shared through a relative path.
function(voluk_add_test label name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VOLUK_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60)
endfunction()

# voluk_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> SECONDS <n> [SEEDS <dir>])
# Built only in the fuzz tree (clang, -fsanitize=fuzzer). scripts/test runs every fuzzer
# listed in fuzzers.txt of the build tree for its number of seconds.
function(voluk_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SECONDS;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VOLUK_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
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

# The fuzz tree instruments every library for coverage; the list is rebuilt at each configure.
if(VOLUK_FUZZ)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.txt "")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# libstdc++ 12 gates <expected> on the concepts feature macro, which clang 16 reports one
# revision low although it implements what <expected> needs; raise it for the fuzz tree.
if(VOLUK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
                      $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                      -Wno-builtin-macro-redefined)
endif()
