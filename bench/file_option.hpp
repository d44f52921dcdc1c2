#pragma once
// The `--file <path>` option of the benchmarks that time one recording, taken out of the
// command line before Google Benchmark reads the rest.
#include <cstring>
#include <string>
#include <vector>

namespace bench {

// The arguments other than `--file <path>`, with argv[0] first; `path` is the last one given.
inline std::vector<char*> take_file_option(int argc, char** argv, std::string& path) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      path = argv[++i];
      continue;
    }
    rest.push_back(argv[i]);
  }
  return rest;
}

}  // namespace bench
