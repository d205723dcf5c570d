#pragma once
// The engine's tunable limits, read from the host's SystemProperty at every
// call: the key's text is fetched into a zeroed 64-byte buffer, parsed as a
// decimal number and replaced by the setting's default when it is absent,
// not a number or outside the setting's window (bounds included, compared
// unsigned at the result's width).
//
// The 32-bit readers parse as a 32-bit strtoul does: the magnitude
// saturates at 4294967295 and a minus sign negates it modulo 2^32, so that
// "4294967297" and "-1" both fall outside every window. The free-memory
// setting is read as a 32-bit atol (saturating at the int32 bounds).
#include <cstdint>
#include <utility>

namespace qor::zo::engine {

std::uint32_t GetMaxThreads();          // "In-MemoryMaxThreads" 1..64, else the hardware threads
std::uint32_t GetMinThreads();          // "In-MemoryMinThreads" 1..64, else 4
std::uint32_t GetMaxTMagnification();   // "In-MemoryMaxTMagnification" 10..400, else 150
std::uint32_t GetMidTMagnification();   // "In-MemoryMidTMagnification" 10..400, else 250
std::uint64_t GetMaxSortTuple();        // "MaxSortTuple" 1..99,999,999, else 100,000
std::uint32_t GetNotUniqueJoinMaxRS();  // "NotUniqueJoinMaxRS" 1..50,000, else 1,000
std::uint32_t GetAggKeyBitsBoundary();  // "In-MemoryAggKeyBitsBoundary" 1..63, else 20
std::uint64_t GetMaxAggRows();          // "In-MemoryMaxAggRows", any value (absent: 0)
std::uint32_t GetOptimizationCutoff();  // "In-MemoryOptimizationCutoff" 1..63, else 20
// "In-MemoryJoinSwapCoefficient" from a 32-byte text as an unsigned 64-bit
// decimal (a negative value wraps, overflow saturates): 0 (also absent or
// not a number) gives 1, anything above 2^63 - 1 gives 2^63 - 1.
std::uint64_t GetJoinSwapCoefficient();
std::uint32_t GetBroadcastBlockSize();  // "In-MemoryBroadcastBlockSize" 1..63, else 1,048,576
// "In-MemoryRowOrderMaxMB" 0..1,048,576, else 4,096: the megabytes that the
// row-order copies of column values for sums may take in all (0: none made).
std::uint32_t GetRowOrderMaxMB();

// The verdict and the free share in percent: sufficient when
// "In-MemoryMinFreeMemoryToLoad" (0..99, else 0) is 0 or not above the
// free share. A failed memory query raises 0x9020FFFF
// "::GlobalMemoryStatusEx failed. code=%d".
std::pair<bool, int> AvailableMemoryIsSufficient();
// Raises 0x9020F001 "Current free memory space(%d%%) is insufficient." when
// too little memory is free.
void ThrowIfAvailableMemoryIsInsufficient();

namespace detail {
// The parsers of the readers, over a zero-terminated text.
std::uint32_t ParseUnsigned32(const char* text) noexcept;
std::uint64_t ParseUnsigned64(const char* text) noexcept;
std::int32_t ParseSigned32(const char* text) noexcept;
}  // namespace detail

}  // namespace qor::zo::engine
