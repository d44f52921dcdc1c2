// voluk-server under an address-space cap, and the memory figures of /proc.
#include "testing/capped_server.hpp"

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace voluk::testing {

std::unique_ptr<ServerProcess> start_capped_server(const std::string& binary,
                                                   const std::filesystem::path& data_home,
                                                   std::uint64_t cap, std::string& error) {
  rlimit before{};
  ::getrlimit(RLIMIT_AS, &before);
  if (cap != 0) {
    const rlimit capped{static_cast<rlim_t>(cap), before.rlim_max};
    if (::setrlimit(RLIMIT_AS, &capped) != 0) {
      error = "unable to set an address-space cap of " + std::to_string(cap) + " bytes";
      return nullptr;
    }
  }
  auto server = ServerProcess::start(binary, data_home, std::chrono::seconds(120), error);
  ::setrlimit(RLIMIT_AS, &before);
  return server;
}

std::uint64_t status_bytes(pid_t pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string field = std::string(key) + ":";
  std::string word;
  std::uint64_t kib = 0;
  while (status >> word) {
    if (word == field && status >> kib) return kib << 10;
  }
  return 0;
}

std::uint64_t settled_size(pid_t pid) {
  std::uint64_t size = status_bytes(pid, "VmSize");
  for (int still = 0, round = 0; still < 5 && round < 100; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t now = status_bytes(pid, "VmSize");
    still = now == size ? still + 1 : 0;
    size = now;
  }
  return size;
}

}  // namespace voluk::testing
