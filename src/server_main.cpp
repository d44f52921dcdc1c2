// voluk-server: the same application for a browser on this machine, over loopback HTTP.
#include <span>

#include "memory/memory.hpp"
#include "shell/memory_reserve.hpp"
#include "voluk/lib.hpp"

int main(int argc, char** argv) {
  // Process-wide, so the program's own to set: few heap arenas, and a command that runs out of
  // memory is answered.
  memory::limit_heap_arenas();
  shell::install_memory_reserve();
  return voluk::run(voluk::Transport::Http,
                    std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
}
