// voluk: the desktop window.
#include <span>

#include "voluk/lib.hpp"

int main(int argc, char** argv) {
  // Passes the arguments after the program name to run, in a window.
  return voluk::run(voluk::Transport::Window,
                    std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
}
