#pragma once
// voluk-server as a child process for tests and benchmarks: started with its own per-user data
// folder, its URL line read through a pipe, always ended and reaped.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/unique_fd.hpp"

namespace voluk::testing {

// "Voluk at http://127.0.0.1:PORT/?token=TOKEN" gives the port and the token (at least 128 bits
// as hexadecimal digits); anything else gives nothing.
std::optional<std::pair<int, std::string>> parse_url_line(std::string_view line);

// The server as a child process whose standard output comes back through a pipe. It is always
// ended and reaped, also when a check fails half-way.
class ServerProcess {
 public:
  // The started server once its URL line is read; null with `error` set otherwise.
  static std::unique_ptr<ServerProcess> start(const std::string& binary,
                                              const std::filesystem::path& data_home,
                                              std::chrono::seconds start_timeout,
                                              std::string& error);
  ~ServerProcess() { stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // True while the child has not ended on its own.
  bool running();
  std::optional<int> exit_status() const { return exit_status_; }
  pid_t pid() const { return pid_; }
  // SIGTERM, then SIGKILL after 30 s; the child is reaped.
  void stop();

  int port = 0;
  std::string token;
  std::string url;

 private:
  ServerProcess() = default;
  bool spawn(const std::string& binary, const std::filesystem::path& data_home, std::string& error);
  bool read_url(std::chrono::seconds start_timeout, std::string& error);

  pid_t pid_ = -1;
  support::UniqueFd out_;  // the read end of the child's standard output
  std::optional<int> exit_status_;
};

// How a server run to its end ended: its exit status (nothing when it was still running at the
// timeout and had to be killed) and what it wrote on its standard error.
struct EndedServer {
  std::optional<int> exit_code;
  std::string error_output;
};

// Runs `binary` with `args` and waits up to `timeout` for it to end by itself.
EndedServer run_server_to_end(const std::string& binary, const std::vector<std::string>& args,
                              const std::filesystem::path& data_home, std::chrono::seconds timeout);

}  // namespace voluk::testing
