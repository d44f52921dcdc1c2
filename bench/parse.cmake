# bench_parse: trelk parsing time per KB of expression.
voluk_add_executable(bench_parse ${CMAKE_CURRENT_LIST_DIR}/parse.cpp)
target_link_libraries(bench_parse PRIVATE norvane_trelk benchmark::benchmark)
