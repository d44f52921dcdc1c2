# bench_chart: the chart of a 16-row recording of 10 million samples per row, built and
# serialised, against min-max rescaling the same rows; and the JSON writer's throughput.
voluk_add_executable(bench_chart ${CMAKE_CURRENT_LIST_DIR}/chart.cpp)
target_link_libraries(bench_chart PRIVATE voluk_app benchmark::benchmark)
