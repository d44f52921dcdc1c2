#pragma once
// Long-lived values keyed by their type: each type is registered once (insert-if-absent) and
// looked up by the commands for the life of the registry. Safe to use from any thread.
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace shell {

class StateRegistry {
 public:
  StateRegistry();
  ~StateRegistry();
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Registers `value` unless a value of its type is registered already, in which case `value`
  // is dropped; true when it was stored.
  template <class T>
  bool manage(T value) {
    return insert(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
  }
  // The registered value of type T, which stays where it is until the registry ends; null
  // when none is registered.
  template <class T>
  T* state() const {
    return static_cast<T*>(find(std::type_index(typeid(T))));
  }

 private:
  bool insert(std::type_index type, std::shared_ptr<void> value);
  void* find(std::type_index type) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
