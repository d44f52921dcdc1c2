# bench_analysis: min-max rescaling, power spectra and histograms; bench/analysis.py runs it
# beside NumPy and SciPy on the same data.
voluk_add_executable(bench_analysis ${CMAKE_CURRENT_LIST_DIR}/analysis.cpp)
target_link_libraries(bench_analysis PRIVATE norvane benchmark::benchmark)
