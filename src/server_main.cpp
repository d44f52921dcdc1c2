// voluk-server: the same application for a browser on this machine, over loopback HTTP.
#include <span>

#include "shell/memory_reserve.hpp"
#include "voluk/lib.hpp"

int main(int argc, char** argv) {
  // Process-wide, so the program's own to set: a command that runs out of memory is answered.
  shell::install_memory_reserve();
  return voluk::run(voluk::Transport::Http,
                    std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
}
