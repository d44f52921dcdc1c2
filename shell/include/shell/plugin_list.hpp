#pragma once
// The plugins of an application, one per name, in the order they were registered.
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Plugin;  // shell/app.hpp

class PluginList {
 public:
  PluginList();
  PluginList(PluginList&& other) noexcept;
  PluginList& operator=(PluginList&& other) noexcept;
  ~PluginList();

  // A plugin whose name is held already replaces the earlier one and goes to the end.
  void add(Plugin plugin);
  std::vector<std::string> names() const;
  // The plugin of that name, compared byte for byte; null when there is none.
  const Plugin* find(std::string_view name) const;

 private:
  std::vector<Plugin> plugins_;
};

}  // namespace shell
