// Starting, reading and ending voluk-server child processes.
#include "testing/server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace voluk::testing {
namespace {

// This process's environment with XDG_DATA_HOME set to `data_home`, so that the child keeps its
// data in a folder of its own.
std::vector<std::string> environment_with_data_home(const std::filesystem::path& data_home) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("XDG_DATA_HOME=" + data_home.string());
  return env_text;
}

// The null-terminated pointer array over `texts` that exec functions take.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& s : texts) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::optional<std::pair<int, std::string>> parse_url_line(std::string_view line) {
  constexpr std::string_view head = "Voluk at http://127.0.0.1:";
  constexpr std::string_view query = "/?token=";
  if (!line.starts_with(head)) return std::nullopt;
  line.remove_prefix(head.size());
  const auto slash = line.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash > 5) return std::nullopt;
  int port = 0;
  for (const char c : line.substr(0, slash)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  line.remove_prefix(slash);
  if (!line.starts_with(query)) return std::nullopt;
  line.remove_prefix(query.size());
  if (line.size() < 32 || line.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  if (port == 0 || port > 65535) return std::nullopt;
  return std::pair{port, std::string(line)};
}

std::unique_ptr<ServerProcess> ServerProcess::start(const std::string& binary,
                                                    const std::filesystem::path& data_home,
                                                    std::chrono::seconds start_timeout,
                                                    std::string& error) {
  auto server = std::unique_ptr<ServerProcess>(new ServerProcess);
  if (!server->spawn(binary, data_home, error)) return nullptr;
  if (!server->read_url(start_timeout, error)) return nullptr;
  return server;
}

bool ServerProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) {
    exit_status_ = status;
    pid_ = -1;
  }
  return false;
}

void ServerProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (r == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  out_.reset();
}

bool ServerProcess::spawn(const std::string& binary, const std::filesystem::path& data_home,
                          std::string& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  out_.reset(fds[0]);
  support::UniqueFd write_end(fds[1]);
  std::vector<std::string> env_text = environment_with_data_home(data_home);
  std::vector<char*> envp = pointers_to(env_text);
  std::vector<std::string> arg_text{binary};
  std::vector<char*> argv = pointers_to(arg_text);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  const int rc = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (rc != 0) {
    pid_ = -1;
    error = "cannot start " + binary + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

bool ServerProcess::read_url(std::chrono::seconds start_timeout, std::string& error) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + start_timeout;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error = "no URL line within the start timeout; read so far: " + line;
      return false;
    }
    pollfd p{out_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const auto n = ::read(out_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "the server closed its output before its URL line; read: " + line;
      return false;
    }
    line.append(buf, static_cast<std::size_t>(n));
  }
  line.resize(line.find('\n'));
  const auto parsed = parse_url_line(line);
  if (!parsed) {
    error = "unexpected first line: " + line;
    return false;
  }
  url = line.substr(std::string_view("Voluk at ").size());
  port = parsed->first;
  token = parsed->second;
  return true;
}

EndedServer run_server_to_end(const std::string& binary, const std::vector<std::string>& args,
                              const std::filesystem::path& data_home,
                              std::chrono::seconds timeout) {
  EndedServer ended;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return ended;
  support::UniqueFd read_end(fds[0]);
  support::UniqueFd write_end(fds[1]);
  std::vector<std::string> env_text = environment_with_data_home(data_home);
  std::vector<char*> envp = pointers_to(env_text);
  std::vector<std::string> arg_text{binary};
  arg_text.insert(arg_text.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers_to(arg_text);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (rc != 0) return ended;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{read_end.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    const auto n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ended.error_output.append(buf, static_cast<std::size_t>(n));
  }
  read_end.reset();
  int status = 0;
  pid_t r = 0;
  while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (r == pid && WIFEXITED(status)) {
    ended.exit_code = WEXITSTATUS(status);
  } else if (r == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return ended;
}

}  // namespace voluk::testing
