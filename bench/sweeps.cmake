# sweeps_recording: writes the 2,000-sweep episodic recording that bench/jobs.py measures.
voluk_add_executable(sweeps_recording ${CMAKE_CURRENT_LIST_DIR}/sweeps_recording.cpp)
target_link_libraries(sweeps_recording PRIVATE abf_testing)
