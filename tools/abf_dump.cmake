# abf_dump FILE.abf: what the reader gives for a recording, as JSON.
find_package(nlohmann_json CONFIG REQUIRED)
voluk_add_executable(abf_dump ${CMAKE_CURRENT_LIST_DIR}/abf_dump.cpp)
target_link_libraries(abf_dump PRIVATE abf nlohmann_json::nlohmann_json)
