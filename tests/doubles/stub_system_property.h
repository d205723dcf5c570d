#pragma once
// Test double of the host's settings store: a map of keys to texts that
// records every lookup and can be told to fail. Lookups of absent keys write
// nothing, like the default store, so the caller's zeroed buffer stays empty.
// Lookups may come from several threads at once (parallel operations read
// their settings on the threads that start them); they are serialised. A
// test that changes a value while other threads may read it does so through
// Set; values and fail are otherwise written only while no lookup runs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/host_services.h"

namespace tv_test {

class StubSystemProperty : public qor::zo::system::SystemProperty {
 public:
  struct Lookup {
    std::string key;
    std::uint64_t size = 0;
    const char* buffer = nullptr;
    bool zeroed = false;  // whether the first size bytes were all zero on entry
  };

  std::map<std::string, std::string> values;
  std::vector<Lookup> lookups;
  // When set, called at the start of every lookup (throw from it to fail).
  std::function<void()> fail;
  // When set, called with the key before every lookup, outside the lock, so
  // that it may wait without holding up the other threads' lookups. Set it
  // while no lookup runs; it must bear calls from several threads at once.
  std::function<void(const char* key)> before_lookup;

  // Changes (or adds) a value; safe while other threads look values up.
  void Set(const std::string& key, const std::string& value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    values[key] = value;
  }

  // Copies the value, cut to size - 1 bytes, and its terminator.
  void GetProperty(const char* key, std::uint64_t size, char* buffer) override {
    if (before_lookup) before_lookup(key);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fail) fail();
    bool zeroed = buffer != nullptr;
    for (std::uint64_t i = 0; zeroed && i < size; ++i) zeroed = buffer[i] == '\0';
    lookups.push_back({key != nullptr ? key : "<null>", size, buffer, zeroed});
    const auto it = key != nullptr ? values.find(key) : values.end();
    if (it == values.end() || buffer == nullptr || size == 0) return;
    const std::size_t n = std::min<std::uint64_t>(it->second.size(), size - 1);
    std::memcpy(buffer, it->second.data(), n);
    buffer[n] = '\0';
  }
  void GetProperty(const char* key, char* buffer) override {
    GetProperty(key, std::uint64_t{buffer != nullptr ? std::strlen(buffer) : 0}, buffer);
  }
  void GetProperty(const char* key, unsigned long long size, char* buffer) override {
    GetProperty(key, std::uint64_t{size}, buffer);
  }

  // Installs this store as the process-wide one until the guard ends.
  class Installed {
   public:
    explicit Installed(qor::zo::system::SystemProperty* store) : previous_(qor::zo::system::g_system_property) {
      qor::zo::system::g_system_property = store;
    }
    ~Installed() { qor::zo::system::g_system_property = previous_; }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

   private:
    qor::zo::system::SystemProperty* previous_;
  };

 private:
  std::mutex mutex_;
};

}  // namespace tv_test
