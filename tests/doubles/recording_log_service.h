#pragma once
// Test double of the host's log service: records every call with copies of
// its texts and can be told to fail; calls from several threads at once are
// serialised. Install() puts it in place of the
// process-wide service for the life of the returned guard.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/host_services.h"

namespace tv_test {

class RecordingLogService : public qor::zo::log::LogService {
 public:
  struct Call {
    std::string operation;  // the member's name, e.g. "LogConnectionEvent"
    const void* session = nullptr;
    const void* session_detail = nullptr;
    std::vector<std::string> texts;  // the text arguments in order
    int number = 0;                  // the level or error code, where there is one
  };

  std::vector<Call> calls;
  // When set, called at the start of every operation (throw from it to fail).
  std::function<void()> fail;

  void LogConnectionError(const void* context, const char* connection_id, int error_code, const char* db_name,
                          const char* message) override {
    Record({"LogConnectionError", context, nullptr, {S(connection_id), S(db_name), S(message)}, error_code});
  }
  void LogConnectionEvent(const void* session, const char* connection_id, const char* type, const char* db_name,
                          const char* message, int level, const void* session_detail) override {
    Record({"LogConnectionEvent", session, session_detail, {S(connection_id), S(type), S(db_name), S(message)}, level});
  }
  void LogTableEvent(const void* context, const char* connection_id, const char* db_name, const char* table_name,
                     const char* message) override {
    Record({"LogTableEvent", context, nullptr, {S(connection_id), S(db_name), S(table_name), S(message)}, 0});
  }
  void LogTableError(const void* context, int error_code, const char* db_name, const char* table_name,
                     const char* message) override {
    Record({"LogTableError", context, nullptr, {S(db_name), S(table_name), S(message)}, error_code});
  }
  void LogOperation(const void* context, const char* operation, const char* message) override {
    Record({"LogOperation", context, nullptr, {S(operation), S(message)}, 0});
  }
  void LogTypedError(int error_code, const char* type, const char* message) override {
    Record({"LogTypedError", nullptr, nullptr, {S(type), S(message)}, error_code});
  }
  void LogError(int error_code, const char* message) override {
    Record({"LogError", nullptr, nullptr, {S(message)}, error_code});
  }
  void LogDatabaseEvent(const void* session, const char* connection_id, const char* db_name, const char* message,
                        const void* session_detail) override {
    Record({"LogDatabaseEvent", session, session_detail, {S(connection_id), S(db_name), S(message)}, 0});
  }

  // Installs this service as the process-wide one until the guard ends.
  class Installed {
   public:
    explicit Installed(qor::zo::log::LogService* service) : previous_(qor::zo::log::g_log_service) {
      qor::zo::log::g_log_service = service;
    }
    ~Installed() { qor::zo::log::g_log_service = previous_; }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

   private:
    qor::zo::log::LogService* previous_;
  };

 private:
  static std::string S(const char* text) { return text != nullptr ? text : "<null>"; }
  // Calls may come from the workers of a parallel operation at once.
  void Record(Call call) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (fail) fail();
    calls.push_back(std::move(call));
  }
  std::mutex mutex_;
};

}  // namespace tv_test
