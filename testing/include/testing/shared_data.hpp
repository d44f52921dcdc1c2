#pragma once
// The recordings and reference values that tests read from ../shared, beside the project
// root. Where that folder is absent a test is skipped, except under CI (CI=true), where the
// data must be there and a missing path fails the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace voluk::testing {

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// True when every path exists. Otherwise the current test is marked skipped, or under CI has
// a fatal failure, and the caller returns: `if (!shared_data({path})) return;`.
[[nodiscard]] inline bool shared_data(std::initializer_list<std::filesystem::path> paths) {
  for (const auto& path : paths) {
    if (std::filesystem::exists(path)) continue;
    if (under_ci()) {
      [&] { FAIL() << path << " is absent; under CI the shared test data must be present"; }();
    } else {
      [&] { GTEST_SKIP() << path << " is absent (run from the project root, beside ../shared)"; }();
    }
    return false;
  }
  return true;
}

}  // namespace voluk::testing
