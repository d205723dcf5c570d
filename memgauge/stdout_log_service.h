/*
 * Declares the log service that memgauge's run puts in place of the process-wide one. It holds no
 * data, so an instance costs nothing to create and needs no setup before its first call.
 */
#pragma once
// memgauge's log service: writes every record as one line (at most 255
// characters) to standard output; connection errors go to standard error.
#include "engine/base/host_services.h"

namespace qor::zo::log {

// Implements every pure method of LogService. The global service pointer does not own its target,
// so an instance must outlive the time it is installed.
class StdOutLogService : public LogService {
 public:
  void LogConnectionError(const void* context, const char* connection_id, int error_code, const char* db_name,
                          const char* message) override;
  // level and both session pointers are there to match the interface; they do not reach the
  // output.
  void LogConnectionEvent(const void* session, const char* connection_id, const char* type, const char* db_name,
                          const char* message, int level, const void* session_detail) override;
  void LogTableEvent(const void* context, const char* connection_id, const char* db_name, const char* table_name,
                     const char* message) override;
  void LogTableError(const void* context, int error_code, const char* db_name, const char* table_name,
                     const char* message) override;
  void LogOperation(const void* context, const char* operation, const char* message) override;
  void LogTypedError(int error_code, const char* type, const char* message) override;
  void LogError(int error_code, const char* message) override;
  void LogDatabaseEvent(const void* session, const char* connection_id, const char* db_name, const char* message,
                        const void* session_detail) override;
};

}  // namespace qor::zo::log
