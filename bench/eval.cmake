# bench_eval: "eval" of a 256 MiB two-group gap-free recording over voluk-server's HTTP bridge
# against loading the file alone, and a full-window "react_to_zoom" against that eval.
if(TARGET voluk-server)
  find_package(PkgConfig REQUIRED)
  find_package(Threads REQUIRED)
  pkg_check_modules(BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  voluk_add_executable(bench_eval ${CMAKE_CURRENT_LIST_DIR}/eval.cpp)
  target_compile_definitions(bench_eval PRIVATE VOLUK_SERVER_BINARY="$<TARGET_FILE:voluk-server>")
  target_link_libraries(bench_eval PRIVATE voluk_app abf_testing benchmark::benchmark
                                           PkgConfig::BENCH_HTTPLIB Threads::Threads)
  add_dependencies(bench_eval voluk-server)
endif()
