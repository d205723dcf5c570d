#pragma once
// The services a host lends the engine: the log that the engine writes its
// records through and the settings lookup (key to text) that it reads. Each
// is reached through one process-wide pointer; a host installs its own, and
// until then the do-nothing null service serves.
#include <cstdint>

namespace qor::zo::log {

class LogService {
 public:
  virtual ~LogService();
  // `context` stands where the session information goes in the event
  // records; no implementation here reads it.
  virtual void LogConnectionError(const void* context, const char* connection_id, int error_code, const char* db_name,
                                  const char* message) = 0;
  virtual void LogConnectionEvent(const void* session, const char* connection_id, const char* type, const char* db_name,
                                  const char* message, int level, const void* session_detail) = 0;
  virtual void LogTableEvent(const void* context, const char* connection_id, const char* db_name,
                             const char* table_name, const char* message) = 0;
  virtual void LogTableError(const void* context, int error_code, const char* db_name, const char* table_name,
                             const char* message) = 0;
  virtual void LogOperation(const void* context, const char* operation, const char* message) = 0;
  virtual void LogTypedError(int error_code, const char* type, const char* message) = 0;
  virtual void LogError(int error_code, const char* message) = 0;
  virtual void LogDatabaseEvent(const void* session, const char* connection_id, const char* db_name,
                                const char* message, const void* session_detail) = 0;
};

class NullLogService : public LogService {
 public:
  void LogConnectionError(const void*, const char*, int, const char*, const char*) override {}
  void LogConnectionEvent(const void*, const char*, const char*, const char*, const char*, int, const void*) override {}
  void LogTableEvent(const void*, const char*, const char*, const char*, const char*) override {}
  void LogTableError(const void*, int, const char*, const char*, const char*) override {}
  void LogOperation(const void*, const char*, const char*) override {}
  void LogTypedError(int, const char*, const char*) override {}
  void LogError(int, const char*) override {}
  void LogDatabaseEvent(const void*, const char*, const char*, const char*, const void*) override {}
};

// The one NullLogService of the process.
NullLogService& DefaultLogService();

// The process-wide log service; points at DefaultLogService() from static
// initialisation on. Installers assign it directly.
extern LogService* g_log_service;

}  // namespace qor::zo::log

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

// The one NullSystemProperty of the process.
NullSystemProperty& DefaultSystemProperty();

// The process-wide property service; points at DefaultSystemProperty() from
// static initialisation on. Installers assign it directly.
extern SystemProperty* g_system_property;

SystemProperty* GetSystemProperty();

}  // namespace qor::zo::system
