// The plugin list: registration by name, lookup by name.
#include "shell/plugin_list.hpp"

#include <algorithm>

#include "shell/app.hpp"

namespace shell {

PluginList::PluginList() = default;
PluginList::PluginList(PluginList&& other) noexcept = default;
PluginList& PluginList::operator=(PluginList&& other) noexcept = default;
PluginList::~PluginList() = default;

void PluginList::add(Plugin plugin) {
  std::erase_if(plugins_, [&](const Plugin& p) { return p.name == plugin.name; });
  plugins_.push_back(std::move(plugin));
}

std::vector<std::string> PluginList::names() const {
  std::vector<std::string> names;
  for (const auto& p : plugins_) names.push_back(p.name);
  return names;
}

const Plugin* PluginList::find(std::string_view name) const {
  const auto found =
      std::ranges::find_if(plugins_, [&](const Plugin& p) { return p.name == name; });
  return found == plugins_.end() ? nullptr : &*found;
}

}  // namespace shell
