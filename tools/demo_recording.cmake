# demo_recording FILE.abf: writes a small synthetic two-channel recording for a first look.
voluk_add_executable(demo_recording ${CMAKE_CURRENT_LIST_DIR}/demo_recording.cpp)
target_link_libraries(demo_recording PRIVATE abf_testing)
