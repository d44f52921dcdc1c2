// The page table of a build without the page: empty, so every lookup finds nothing.
#include "config/assets.hpp"

namespace voluk::config {

std::span<const EmbeddedAsset> embedded_assets() noexcept {
  return {};
}

}  // namespace voluk::config
