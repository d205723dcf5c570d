// The host's settings store of a benchmark whose ORDER BY sorts every row
// of its tables: "MaxSortTuple" (100,000 rows by default) at its largest,
// 99,999,999; nothing else is set.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/base/host_services.h"

namespace bench_settings {

class SortEveryRow final : public qor::zo::system::SystemProperty {
 public:
  void GetProperty(const char* key, std::uint64_t size, char* buffer) override {
    if (key != nullptr && buffer != nullptr && size != 0 && std::strcmp(key, "MaxSortTuple") == 0) {
      std::snprintf(buffer, size, "%s", "99999999");
    }
  }
  void GetProperty(const char* key, char* buffer) override {
    GetProperty(key, std::uint64_t{buffer != nullptr ? std::strlen(buffer) : 0}, buffer);
  }
  void GetProperty(const char* key, unsigned long long size, char* buffer) override {
    GetProperty(key, std::uint64_t{size}, buffer);
  }
};

}  // namespace bench_settings
