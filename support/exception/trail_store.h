#pragma once
// The process-wide store of per-thread trails: for each thread, the text of
// the error being raised followed by "@name" for every handler it passed,
// and the thread that started it. Every call acts on the calling thread.
#include <cstddef>

namespace qor::zo::trail {

// Capacity of a trail buffer after a scope start; the text is always
// followed by a zero byte, so it holds at most kCapacity - 1 bytes.
inline constexpr std::size_t kCapacity = 4096;

struct View {
  bool present;        // the calling thread has a trail entry
  const char* text;    // the trail text, "" when empty or absent
  std::size_t length;  // bytes in text
};

// Appends the piece when the thread has a trail and the piece fits whole;
// otherwise drops it. Never allocates.
void Append(const char* piece, std::size_t length);

// The calling thread's trail. The text stays valid until the thread's trail
// is next reset or erased.
View Read();

// Scope start: creates or empties the thread's trail (zero-filled, full
// capacity) and records starter as the thread that started it (0 = none).
void Open(unsigned starter);

// Scope end: hands a non-empty trail to the starter's trail when that one is
// empty; on the outermost scope also erases the trail unless the thread is
// its own starter.
void Close(bool outermost) noexcept;

}  // namespace qor::zo::trail
