// Managed state: one shared value per type, looked up by type, kept for the life of the app.
// Header-only so that fake shells in tests can use the same registry.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace tavrin::platform {

class StateRegistry {
 public:
  // Stores `value` under T. Returns false, keeping the first value, when T is managed already.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return put(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }

  // The value managed under T, or null.
  template <class T>
  std::shared_ptr<T> try_get() const {
    return std::static_pointer_cast<T>(get(std::type_index(typeid(T))));
  }

  bool put(std::type_index type, std::shared_ptr<void> value) {
    if (!value) return false;
    const std::lock_guard lock(mutex_);
    return values_.emplace(type, std::move(value)).second;
  }

  std::shared_ptr<void> get(std::type_index type) const {
    const std::lock_guard lock(mutex_);
    const auto it = values_.find(type);
    return it == values_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tavrin::platform
