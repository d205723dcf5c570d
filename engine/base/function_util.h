#pragma once
// The engine's gate to the host's log: whether an SQL log line or an
// analysis entry is written, decided from the settings on every call, and
// the header of the messages the engine sends. Settings are read through the
// process-wide SystemProperty, log lines go to the process-wide LogService.
//
// Settings are read as decimal integers the way atoi reads them (leading
// blanks, a sign, digits, anything after ignored; no digits reads as 0),
// except that a value beyond the 32-bit range reads as INT_MAX or INT_MIN
// instead of wrapping.
#include <cstdint>

#include "engine/base/containers.h"

class LStream;

namespace qor::zo {

namespace engine {
struct SessionInfo;
}

class FunctionUtil {
 public:
  // True when "SQLLog" is at least level.
  static bool IsSQLLog(int level);
  // When IsSQLLog(level): LogConnectionEvent(session, connection id, type,
  // database name, message, level, the address 20 bytes into the session).
  static void LogSQL(const engine::SessionInfo& session, int level, const char* type,
                     const qor::basic_string<char>& message);
  // Off only when "UseAnalysisLog" is non-empty and reads as 0.
  static bool IsAnalysisLog();
  // When IsAnalysisLog(): LogDatabaseEvent(session, connection id, database
  // name, message, the address 20 bytes into the session).
  static void LogAnalysis(const engine::SessionInfo& session, const qor::basic_string<char>& message);
  // Appends WriteLong(1), WriteLong(kind) and WriteBytes of the serialized
  // session to out.
  static void WriteHeader(const engine::SessionInfo& session, int kind, LStream& out);
};

namespace system {

// Looks key up in the process-wide property store into buffer (size bytes)
// and returns buffer. Zero the buffer first for an absent key to read as
// the empty text.
char* GetProperty(const char* key, std::uint64_t size, char* buffer);

}  // namespace system
}  // namespace qor::zo
