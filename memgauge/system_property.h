#pragma once
// The process-wide settings lookup (key to text) that the engine reads.
// A host installs its own; until then the do-nothing NullSystemProperty serves.
#include <cstdint>
#include <map>
#include <string>

namespace qor::zo::system {

class SystemProperty {
 public:
  virtual ~SystemProperty();
  // Writes the value of key into buffer (capacity size bytes) as
  // zero-terminated text.
  virtual void GetProperty(const char* key, std::uint64_t size, char* buffer) = 0;
  // Takes the capacity from the length of the text buffer holds on entry;
  // does nothing for a null buffer.
  virtual void GetProperty(const char* key, char* buffer) = 0;
  // The same as the first form (the size as unsigned long long; callers
  // pass a std::size_t or std::uint64_t to reach the first form).
  virtual void GetProperty(const char* key, unsigned long long size, char* buffer) = 0;
};

class NullSystemProperty : public SystemProperty {
 public:
  void GetProperty(const char*, std::uint64_t, char*) override {}
  void GetProperty(const char*, char*) override {}
  void GetProperty(const char*, unsigned long long, char*) override {}
};

// memgauge's in-memory store: exact (case-sensitive) keys.
class StubProperty : public SystemProperty {
 public:
  void GetProperty(const char* key, std::uint64_t size, char* buffer) override;
  void GetProperty(const char* key, char* buffer) override;
  void GetProperty(const char* key, unsigned long long size, char* buffer) override;
  void SetProperty(const std::string& key, const std::string& value);

 private:
  std::map<std::string, std::string> properties_;
};

// The one NullSystemProperty of the process.
NullSystemProperty& DefaultSystemProperty();

// The process-wide property service; points at DefaultSystemProperty() from
// static initialisation on. Installers assign it directly.
extern SystemProperty* g_system_property;

SystemProperty* GetSystemProperty();

}  // namespace qor::zo::system
