# bench_folder_recordings: writes the folders of small two-group recordings that
# bench/folder_jobs.py evaluates as ds<folder> beside the NumPy script.
voluk_add_executable(bench_folder_recordings ${CMAKE_CURRENT_LIST_DIR}/folder_recordings.cpp)
target_link_libraries(bench_folder_recordings PRIVATE abf_testing)
