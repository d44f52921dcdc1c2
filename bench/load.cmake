# bench_load: a 256 MiB two-group gap-free recording loaded into a Recording; bench/load.py
# runs it beside NumPy doing the same work and reports speed and peak memory.
voluk_add_executable(bench_load ${CMAKE_CURRENT_LIST_DIR}/load.cpp)
target_link_libraries(bench_load PRIVATE norvane abf_testing benchmark::benchmark)
