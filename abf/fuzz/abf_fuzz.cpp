// Any byte string either parses into channels whose samples lie inside it or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "abf/abf_v2.hpp"
#include "abf/testing/abf_parse.hpp"

// The seeds are whole recordings of up to 2 MB; inputs that large make each run slow for no
// gain, since the layout lives in the first blocks. Cap the length unless the caller chose one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  }
  static std::vector<char*> args;
  static char max_len[] = "-max_len=65536";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, max_len);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = abf::testing::abf_parse(abf::Bytes(data, size), "fuzz.abf");
  if (!file) return 0;
  std::size_t samples = 0;
  for (const auto& [index, channel] : file->channels) {
    samples += channel.data->size();
    for (std::uint32_t s = 0; s < file->sweep_count && s < 4; ++s) {
      const auto values = abf::channel_sweep(channel, s);
      if (!values) std::abort();
    }
  }
  if (samples * 2 > size || file->channels.size() != file->channel_count) std::abort();
  return 0;
}
