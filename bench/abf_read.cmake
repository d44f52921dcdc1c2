# abf_read: opening and scaling a 256 MiB recording, against memcpy of the same bytes.
voluk_add_executable(abf_read ${CMAKE_CURRENT_LIST_DIR}/abf_read.cpp)
target_link_libraries(abf_read PRIVATE abf abf_testing benchmark::benchmark)
