# bench_http_load: how long the page and an eval wait while hundreds of idle connections and
# dozens of asset pollers hold voluk-server (`bench_http_load --server OTHER` to compare builds).
if(TARGET voluk-server)
  find_package(PkgConfig REQUIRED)
  find_package(Threads REQUIRED)
  pkg_check_modules(BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  voluk_add_executable(bench_http_load ${CMAKE_CURRENT_LIST_DIR}/http_load.cpp)
  target_compile_definitions(bench_http_load PRIVATE
    VOLUK_SERVER_BINARY="$<TARGET_FILE:voluk-server>")
  target_include_directories(bench_http_load PRIVATE ${PROJECT_SOURCE_DIR}/src/tests)
  target_link_libraries(bench_http_load PRIVATE PkgConfig::BENCH_HTTPLIB Threads::Threads)
  add_dependencies(bench_http_load voluk-server)
endif()
