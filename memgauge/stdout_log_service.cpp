/*
 * Turns each log call into one formatted line on a standard stream. The methods differ only in the
 * fields they print and in the stream they pick; all of them go through WriteLine, which does the
 * formatting and the length limit. No state is kept between calls, and the session and context
 * pointers are accepted but not printed.
 */
#include "memgauge/stdout_log_service.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>

namespace qor::zo::log {
namespace {

// Formats one record into a 256-byte line (cut when longer) and writes it
// with a single insertion, without flushing.
__attribute__((format(printf, 2, 3))) void WriteLine(std::ostream& out, const char* format, ...) {
  // Holds 255 characters and the terminating zero: vsnprintf counts the zero in the size it is
  // given, so a record of 300 characters keeps its first 255.
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out << line;
}

}  // namespace

// The one method that writes to std::cerr, so connection errors stay visible when standard output
// is redirected.
void StdOutLogService::LogConnectionError(const void*, const char* connection_id, int error_code, const char* db_name,
                                          const char* message) {
  WriteLine(std::cerr, "connection_id: %s, error_code: %d, db_name: %s, message: %s\n", connection_id, error_code,
            db_name, message);
}

// The level is dropped along with the session pointers: records of every level are printed, and
// the line does not show which level they had.
void StdOutLogService::LogConnectionEvent(const void*, const char* connection_id, const char* type, const char* db_name,
                                          const char* message, int, const void*) {
  WriteLine(std::cout, "connection_id: %s, type: %s, db_name: %s, message: %s\n", connection_id, type, db_name,
            message);
}

void StdOutLogService::LogTableEvent(const void*, const char* connection_id, const char* db_name,
                                     const char* table_name, const char* message) {
  WriteLine(std::cout, "connection_id: %s, db_name: %s, table_name: %s, message: %s\n", connection_id, db_name,
            table_name, message);
}

// Goes to standard output like the ordinary records, although it carries an error code.
void StdOutLogService::LogTableError(const void*, int error_code, const char* db_name, const char* table_name,
                                     const char* message) {
  WriteLine(std::cout, "error_code: %d, db_name: %s, table_name: %s, message: %s\n", error_code, db_name, table_name,
            message);
}

void StdOutLogService::LogOperation(const void*, const char* operation, const char* message) {
  WriteLine(std::cout, "operation: %s, message: %s\n", operation, message);
}

void StdOutLogService::LogTypedError(int error_code, const char* type, const char* message) {
  WriteLine(std::cout, "error_code: %d, type: %s, message: %s\n", error_code, type, message);
}

void StdOutLogService::LogError(int error_code, const char* message) {
  WriteLine(std::cout, "error_code: %d, message: %s\n", error_code, message);
}

void StdOutLogService::LogDatabaseEvent(const void*, const char* connection_id, const char* db_name,
                                        const char* message, const void*) {
  WriteLine(std::cout, "connection_id: %s, db_name: %s, message: %s\n", connection_id, db_name, message);
}

}  // namespace qor::zo::log
