#pragma once
// memgauge's settings store: an in-memory map with exact (case-sensitive)
// keys, installed as the process-wide property service for a run.
#include <cstdint>
#include <map>
#include <string>

#include "engine/base/host_services.h"

namespace qor::zo::system {

class StubProperty : public SystemProperty {
 public:
  void GetProperty(const char* key, std::uint64_t size, char* buffer) override;
  void GetProperty(const char* key, char* buffer) override;
  void GetProperty(const char* key, unsigned long long size, char* buffer) override;
  void SetProperty(const std::string& key, const std::string& value);

 private:
  std::map<std::string, std::string> properties_;
};

}  // namespace qor::zo::system
