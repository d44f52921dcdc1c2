#pragma once
// voluk-server under an address-space cap, and what /proc says of a process's memory: for the
// tests that hold the server to the memory it may take.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "testing/server_process.hpp"

namespace voluk::testing {

// False under AddressSanitizer, whose shadow memory takes more address space than any cap.
constexpr bool address_space_caps_work() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#else
  return true;
#endif
}

// The server started with an address-space cap of `cap` bytes (none when 0): this process's
// soft limit while the child is spawned, which the child inherits. Null with `error` set when
// it does not start.
std::unique_ptr<ServerProcess> start_capped_server(const std::string& binary,
                                                   const std::filesystem::path& data_home,
                                                   std::uint64_t cap, std::string& error);

// A field of /proc/<pid>/status in bytes (VmSize, VmHWM, ...); 0 when it is not there.
std::uint64_t status_bytes(pid_t pid, std::string_view key);

// The address space once it has held still for half a second (at most ten seconds): threads
// made at start-up or ending after an answer let their stacks and arenas go a moment later.
std::uint64_t settled_size(pid_t pid);

}  // namespace voluk::testing
