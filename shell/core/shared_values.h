#pragma once
// One value per type for the life of the application, reachable from any thread.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace shell {

class SharedValues {
 public:
  // Registers `value` under its type. A second registration of a type changes nothing
  // and answers false.
  template <class T>
  bool put(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // Lets go of every value, outside the lock, so that a destructor may still look values up.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(values_);
    }
  }

  // The value registered for T, or null when none is.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace shell
