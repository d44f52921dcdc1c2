// The state registry: one value per type behind one lock.
#include "shell/state_registry.hpp"

#include <mutex>
#include <unordered_map>

namespace shell {

struct StateRegistry::Impl {
  mutable std::mutex mutex;
  // One value per type. shared_ptr<void> keeps the deleter of the type it was made with, so each
  // value is destroyed as its own type.
  std::unordered_map<std::type_index, std::shared_ptr<void>> values;
};

StateRegistry::StateRegistry() : impl_(std::make_unique<Impl>()) {}
StateRegistry::~StateRegistry() = default;

bool StateRegistry::insert(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(impl_->mutex);
  // try_emplace leaves an existing entry alone: a second insert for a type returns false and keeps
  // the first value.
  return impl_->values.try_emplace(type, std::move(value)).second;
}

void* StateRegistry::find(std::type_index type) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->values.find(type);
  // nullptr when nothing was inserted for the type; the pointer carries no ownership.
  return found == impl_->values.end() ? nullptr : found->second.get();
}

}  // namespace shell
