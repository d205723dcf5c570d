/*
 * Turns the text of host properties into bounded numbers and, from one of them, decides whether
 * enough memory is free to go on. Nothing is cached: a getter fetches its text, hands it to a
 * parser in detail and checks the result against its window. The parsers report no errors, so text
 * without a number comes out as 0, and the window check or a special case has to deal with that.
 * The two memory functions add a platform query and raise engine errors that carry their names.
 */
#include "engine/base/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/base/error_codes.h"
#include "engine/base/function_util.h"
#include "engine/base/trail.h"
#include "platform/system_info.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace detail {

// The magnitude is built in 64 bits and pinned to 4294967295 at each digit that exceeds it, so
// even a very long run of digits can't wrap: the next step is at most 4294967295 * 10 + 9. Parsing
// stops at the first character that isn't a digit, so "12abc" gives 12.
std::uint32_t ParseUnsigned32(const char* text) noexcept {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; std::isdigit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > std::numeric_limits<std::uint32_t>::max()) {
      overflow = true;
      magnitude = std::numeric_limits<std::uint32_t>::max();
    }
  }
  // Overflow wins over the sign: "-4294967297" gives 4294967295, not a negated value.
  if (overflow) return std::numeric_limits<std::uint32_t>::max();
  const auto value = static_cast<std::uint32_t>(magnitude);
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

std::uint64_t ParseUnsigned64(const char* text) noexcept { return std::strtoull(text, nullptr, 10); }

// Clamped twice: strtoll saturates at the 64-bit bounds, then the checks narrow to 32 bits.
// "3000000000" gives 2147483647.
std::int32_t ParseSigned32(const char* text) noexcept {
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace detail

namespace {

struct SettingText {
  char buffer[64];
};

SettingText Fetch(const char* key) {
  SettingText text;
  // Zeroed first, so that a fetch that writes nothing leaves an empty text, which parses as 0.
  std::memset(text.buffer, 0, sizeof(text.buffer));
  system::GetProperty(key, sizeof(text.buffer), text.buffer);
  text.buffer[sizeof(text.buffer) - 1] = '\0';
  return text;
}

// An absent key parses as 0, so it reaches otherwise only if low is at least 1, as it is for every
// caller here. With 10..400 and 150, "9" gives 150 and "400" stays 400.
std::uint32_t Read32(const char* key, std::uint32_t low, std::uint32_t high, std::uint32_t otherwise) {
  const std::uint32_t value = detail::ParseUnsigned32(Fetch(key).buffer);
  return value >= low && value <= high ? value : otherwise;
}

std::uint64_t Read64(const char* key, std::uint64_t low, std::uint64_t high, std::uint64_t otherwise) {
  const std::uint64_t value = detail::ParseUnsigned64(Fetch(key).buffer);
  return value >= low && value <= high ? value : otherwise;
}

}  // namespace

// Spelled out instead of calling Read32, so that the hardware is asked only when the setting is
// unusable. The fallback isn't held to 64.
std::uint32_t GetMaxThreads() {
  const std::uint32_t value = detail::ParseUnsigned32(Fetch("In-MemoryMaxThreads").buffer);
  return value >= 1 && value <= 64 ? value : tv::platform::HardwareThreadCount();
}
std::uint32_t GetMinThreads() { return Read32("In-MemoryMinThreads", 1, 64, 4); }
std::uint32_t GetMaxTMagnification() { return Read32("In-MemoryMaxTMagnification", 10, 400, 150); }
std::uint32_t GetMidTMagnification() { return Read32("In-MemoryMidTMagnification", 10, 400, 250); }
std::uint64_t GetMaxSortTuple() { return Read64("MaxSortTuple", 1, 99999999, 100000); }
std::uint32_t GetNotUniqueJoinMaxRS() { return Read32("NotUniqueJoinMaxRS", 1, 50000, 1000); }
std::uint32_t GetAggKeyBitsBoundary() { return Read32("In-MemoryAggKeyBitsBoundary", 1, 63, 20); }
// No window applies here, so callers get 0 for an absent key and 2^64 - 1 for "-1".
std::uint64_t GetMaxAggRows() { return detail::ParseUnsigned64(Fetch("In-MemoryMaxAggRows").buffer); }
std::uint64_t GetJoinSwapCoefficient() {
  char buffer[32];
  std::memset(buffer, 0, sizeof(buffer));
  system::GetProperty("In-MemoryJoinSwapCoefficient", sizeof(buffer), buffer);
  buffer[sizeof(buffer) - 1] = '\0';
  const std::uint64_t value = detail::ParseUnsigned64(buffer);
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The result stays within 1..2^63 - 1, so it is never zero and fits a signed 64-bit integer.
  // "-1" wraps to 2^64 - 1 and is then capped.
  if (value == 0) return 1;
  return value > kMax ? kMax : value;
}

std::uint32_t GetOptimizationCutoff() { return Read32("In-MemoryOptimizationCutoff", 1, 63, 20); }
std::uint32_t GetBroadcastBlockSize() { return Read32("In-MemoryBroadcastBlockSize", 1, 63, 1048576); }
std::uint32_t GetRowOrderMaxMB() {
  // 0 is in the window: a text without a number (absent included) takes
  // the default instead.
  const SettingText text = Fetch("In-MemoryRowOrderMaxMB");
  const char* p = text.buffer;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // Skips the same blanks and single sign as ParseUnsigned32, so the digit test looks at the
  // character where that parser starts counting.
  if (*p == '+' || *p == '-') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return 4096;
  // Parses from the start of the text, not from p, so that the sign still counts: "-1" becomes
  // 4294967295 and gives 4096.
  const std::uint32_t value = detail::ParseUnsigned32(text.buffer);
  return value <= 1048576 ? value : 4096;
}

std::pair<bool, int> AvailableMemoryIsSufficient() {
  try {
    std::int32_t minimum = detail::ParseSigned32(Fetch("In-MemoryMinFreeMemoryToLoad").buffer);
    // The unsigned comparison catches both sides at once: -1 becomes 4294967295, which is above
    // 99. Either way the minimum becomes 0, which turns the requirement off.
    if (static_cast<std::uint32_t>(minimum) > 99) minimum = 0;
    int free_share = 0;
    int error = 0;
    // Queried even when the minimum is 0, since the free share is part of the result; a failing
    // query therefore raises whatever the setting says.
    if (!tv::platform::FreeMemoryPercent(&free_share, &error)) {
      char message[64];
      std::snprintf(message, sizeof(message), "::GlobalMemoryStatusEx failed. code=%d", error);
      throw Exception(error::kBadState, message);
    }
    return {minimum == 0 || minimum <= free_share, free_share};
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::AvailableMemoryIsSufficient");
  }
}

// An error from the inner call gets both functions' names, the inner one first. The shortage error
// is thrown inside the try so that it gets this name too.
void ThrowIfAvailableMemoryIsInsufficient() {
  try {
    const auto [sufficient, free_share] = AvailableMemoryIsSufficient();
    if (!sufficient) {
      char message[64];
      std::snprintf(message, sizeof(message), "Current free memory space(%d%%) is insufficient.", free_share);
      throw Exception(error::kInsufficientMemory, message);
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ThrowIfAvailableMemoryIsInsufficient");
  }
}

}  // namespace qor::zo::engine
