/*
 * Keeps settings in a map and copies them out as zero-terminated text, with every lookup ending in
 * the sized form of GetProperty.
 */
#include "memgauge/stub_property.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qor::zo::system {

void StubProperty::GetProperty(const char* key, std::uint64_t size, char* buffer) {
  if (buffer == nullptr || size == 0) return;
  std::string_view value;
  if (key != nullptr) {
    auto it = properties_.find(key);
    if (it != properties_.end()) value = it->second;
  }
  // One byte is kept for the terminator: size 4 cuts "12345" to "123". A missing key gives empty
  // text.
  const std::size_t n = std::min<std::uint64_t>(value.size(), size - 1);
  if (n > 0) std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
}

void StubProperty::GetProperty(const char* key, char* buffer) {
  if (buffer == nullptr) return;
  // The old text sets the capacity, so a buffer holding "xxxx" takes three characters and an empty
  // one stays untouched.
  GetProperty(key, std::uint64_t{std::strlen(buffer)}, buffer);
}

void StubProperty::GetProperty(const char* key, unsigned long long size, char* buffer) {
  GetProperty(key, std::uint64_t{size}, buffer);
}

void StubProperty::SetProperty(const std::string& key, const std::string& value) { properties_[key] = value; }

}  // namespace qor::zo::system
