// voluk-server: the same application for a browser on this machine, over loopback HTTP.
#include <span>

#include "voluk/lib.hpp"

int main(int argc, char** argv) {
  return voluk::run(voluk::Transport::Http,
                    std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
}
