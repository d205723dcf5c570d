#pragma once
// The process-wide log service that the engine writes its records through.
// A host installs its own; until then the do-nothing NullLogService serves.

namespace qor::zo::log {

class LogService {
 public:
  virtual ~LogService();
  // `context` stands where the session information goes in the event
  // records; no implementation here reads it.
  virtual void LogConnectionError(const void* context, const char* connection_id, int error_code,
                                  const char* db_name, const char* message) = 0;
  virtual void LogConnectionEvent(const void* session, const char* connection_id, const char* type,
                                  const char* db_name, const char* message, int level,
                                  const void* session_detail) = 0;
  virtual void LogTableEvent(const void* context, const char* connection_id, const char* db_name,
                             const char* table_name, const char* message) = 0;
  virtual void LogTableError(const void* context, int error_code, const char* db_name,
                             const char* table_name, const char* message) = 0;
  virtual void LogOperation(const void* context, const char* operation, const char* message) = 0;
  virtual void LogTypedError(int error_code, const char* type, const char* message) = 0;
  virtual void LogError(int error_code, const char* message) = 0;
  virtual void LogDatabaseEvent(const void* session, const char* connection_id, const char* db_name,
                                const char* message, const void* session_detail) = 0;
};

class NullLogService : public LogService {
 public:
  void LogConnectionError(const void*, const char*, int, const char*, const char*) override {}
  void LogConnectionEvent(const void*, const char*, const char*, const char*, const char*, int,
                          const void*) override {}
  void LogTableEvent(const void*, const char*, const char*, const char*, const char*) override {}
  void LogTableError(const void*, int, const char*, const char*, const char*) override {}
  void LogOperation(const void*, const char*, const char*) override {}
  void LogTypedError(int, const char*, const char*) override {}
  void LogError(int, const char*) override {}
  void LogDatabaseEvent(const void*, const char*, const char*, const char*, const void*) override {}
};

// Writes every record as one line (at most 255 characters) to standard
// output; connection errors go to standard error.
class StdOutLogService : public LogService {
 public:
  void LogConnectionError(const void* context, const char* connection_id, int error_code,
                          const char* db_name, const char* message) override;
  void LogConnectionEvent(const void* session, const char* connection_id, const char* type,
                          const char* db_name, const char* message, int level,
                          const void* session_detail) override;
  void LogTableEvent(const void* context, const char* connection_id, const char* db_name,
                     const char* table_name, const char* message) override;
  void LogTableError(const void* context, int error_code, const char* db_name,
                     const char* table_name, const char* message) override;
  void LogOperation(const void* context, const char* operation, const char* message) override;
  void LogTypedError(int error_code, const char* type, const char* message) override;
  void LogError(int error_code, const char* message) override;
  void LogDatabaseEvent(const void* session, const char* connection_id, const char* db_name,
                        const char* message, const void* session_detail) override;
};

// The one NullLogService of the process.
NullLogService& DefaultLogService();

// The process-wide log service; points at DefaultLogService() from static
// initialisation on. Installers assign it directly.
extern LogService* g_log_service;

}  // namespace qor::zo::log
