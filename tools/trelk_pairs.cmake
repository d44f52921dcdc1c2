# trelk_pairs: prints the pairs of a trelk parse as JSON.
voluk_add_executable(trelk_pairs ${CMAKE_CURRENT_LIST_DIR}/trelk_pairs.cpp)
find_package(nlohmann_json CONFIG REQUIRED)
target_link_libraries(trelk_pairs PRIVATE norvane_trelk nlohmann_json::nlohmann_json)
