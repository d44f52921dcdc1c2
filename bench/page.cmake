# bench/page.mjs: the page's time to a drawn chart against the bridge's answer time. Run with
# `cmake --build <tree> --target bench_page`; needs the page embedded (VOLUK_WEB) and the server.
if(VOLUK_WEB AND TARGET voluk-server)
  find_program(VOLUK_NODE node REQUIRED)
  add_custom_target(bench_page
    COMMAND ${VOLUK_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/page.mjs --server $<TARGET_FILE:voluk-server>
    DEPENDS voluk-server
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    USES_TERMINAL
    VERBATIM)
endif()
