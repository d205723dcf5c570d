/*
 * Decides from the host's settings whether a log line or analysis entry is due, passes it to the
 * log service, and writes the header of outgoing messages. Each setting takes the same path:
 * GetProperty fills a zeroed buffer and ReadInt turns the text into a number. Nothing is cached
 * between calls, so a changed setting counts from the next call. Exceptions leave the class's
 * methods through RethrowWithTrail, which is given the method's name.
 */
#include "engine/base/function_util.h"

#include <climits>
#include <cstddef>
#include <cstdint>

#include "common/lstream.h"
#include "engine/base/error_codes.h"
#include "engine/base/host_services.h"
#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "engine/base/session_info.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo {
namespace {

// Settings are read into a zeroed buffer of this size; one more byte keeps
// the text terminated whatever the store writes.
constexpr std::size_t kSettingSize = 64;

struct Setting {
  char text[kSettingSize + 1] = {};
};

Setting ReadSetting(const char* key) {
  Setting s;
  system::GetProperty(key, kSettingSize, s.text);
  return s;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// atoi, saturating at the 32-bit bounds.
int ReadInt(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::int64_t value = 0;
  // The magnitude of INT_MIN, 2147483648, does not fit an int, so it is widened before the
  // negation.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Stopping at the limit also keeps value far inside 64 bits however many digits follow:
    // "99999999999" is cut to 2147483647 at its tenth digit.
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

const void* SessionDetail(const engine::SessionInfo& session) {
  return session.fixed + engine::SessionInfo::kFirstPieceBytes;
}

}  // namespace

bool FunctionUtil::IsSQLLog(int level) {
  try {
    return ReadInt(ReadSetting("SQLLog").text) >= level;
  } catch (...) {
    // No return follows, so this call must not come back.
    RethrowWithTrail("qor::zo::FunctionUtil::IsSQLLog");
  }
}

void FunctionUtil::LogSQL(const engine::SessionInfo& session, int level, const char* type,
                          const qor::basic_string<char>& message) {
  try {
    if (!IsSQLLog(level)) return;
    // One copy of the global serves both the null test and the call.
    log::LogService* service = log::g_log_service;
    if (service == nullptr) return;
    service->LogConnectionEvent(&session, session.connection_id.c_str(), type != nullptr ? type : "",
                                session.database_name.c_str(), message.c_str(), level, SessionDetail(session));
  } catch (...) {
    RethrowWithTrail("qor::zo::FunctionUtil::LogSQL");
  }
}

bool FunctionUtil::IsAnalysisLog() {
  try {
    const Setting s = ReadSetting("UseAnalysisLog");
    // Empty text is tested first because ReadInt gives 0 for it too: "" and "2" read as on, "0"
    // and "abc" as off.
    return s.text[0] == '\0' || ReadInt(s.text) != 0;
  } catch (...) {
    RethrowWithTrail("qor::zo::FunctionUtil::IsAnalysisLog");
  }
}

void FunctionUtil::LogAnalysis(const engine::SessionInfo& session, const qor::basic_string<char>& message) {
  try {
    if (!IsAnalysisLog()) return;
    log::LogService* service = log::g_log_service;
    if (service == nullptr) return;
    service->LogDatabaseEvent(&session, session.connection_id.c_str(), session.database_name.c_str(), message.c_str(),
                              SessionDetail(session));
  } catch (...) {
    RethrowWithTrail("qor::zo::FunctionUtil::LogAnalysis");
  }
}

void FunctionUtil::WriteHeader(const engine::SessionInfo& session, int kind, LStream& out) {
  try {
    out.WriteLong(1);
    out.WriteLong(kind);
    MemoryStream block;
    serialization::Save(session, &block);
    const qor::basic_string<char>& bytes = *block.GetBuffer();
    // WriteBytes is given the length as an int, so a larger block must not reach the cast. The two
    // longs are already in out when this throws.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
      throw Exception(error::kBadState, "session block too long.");
    }
    out.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
  } catch (...) {
    RethrowWithTrail("qor::zo::FunctionUtil::WriteHeader");
  }
}

namespace system {

char* GetProperty(const char* key, std::uint64_t size, char* buffer) {
  // Without a store the buffer keeps what the caller put there.
  if (SystemProperty* store = GetSystemProperty()) store->GetProperty(key, size, buffer);
  return buffer;
}

}  // namespace system
}  // namespace qor::zo
