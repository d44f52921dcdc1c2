# bench_filter: Butterworth cascade throughput; bench/filter.py compares it with SciPy.
voluk_add_executable(bench_filter ${CMAKE_CURRENT_LIST_DIR}/filter.cpp)
target_link_libraries(bench_filter PRIVATE iir benchmark::benchmark)
