# bench/page.mjs: the page's time to a drawn chart against the bridge's answer time, on a small
# recording, the 256 MiB one and one of 100 sweeps (written by bench_page_recordings). Run with
# `cmake --build <tree> --target bench_page`; needs the page embedded (VOLUK_WEB) and the server.
voluk_add_executable(bench_page_recordings ${CMAKE_CURRENT_LIST_DIR}/page_recordings.cpp)
target_link_libraries(bench_page_recordings PRIVATE abf_testing)
if(VOLUK_WEB AND TARGET voluk-server)
  find_program(VOLUK_NODE node REQUIRED)
  add_custom_target(bench_page
    COMMAND ${VOLUK_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/page.mjs --server $<TARGET_FILE:voluk-server>
      --writer $<TARGET_FILE:bench_page_recordings>
    DEPENDS voluk-server bench_page_recordings
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    USES_TERMINAL
    VERBATIM)
endif()
