/*
 * Copies, grows and frees words that may own a list of rows. NewList builds each list and reset
 * frees it, both using the heap that the vector's allocator carries. The low bit tells an inline
 * row from an address, which works because a vector object's alignment makes its address even.
 */
#include "engine/storage/fact_dim_rows.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "support/allocator/heap.h"

namespace qor::zo::engine {
namespace {

// 2^61 entries of 8 bytes take 2^64 bytes, one more than a 64-bit size can express.
constexpr std::uint64_t kMaxRows = std::uint64_t{1} << 61;

void CheckCount(std::uint64_t count) {
  if (count >= kMaxRows) throw std::length_error("vector<T> too long");
}

}  // namespace

ElementOfFactNidToDimRid::Rows* ElementOfFactNidToDimRid::NewList(void* heap, std::uint64_t count, std::uint64_t first,
                                                                 std::uint64_t fill) {
  CheckCount(count);
  qor::allocator<Rows> alloc(heap);
  Rows* rows = alloc.allocate(1);
  try {
    new (rows) Rows(qor::allocator<std::uint64_t>(heap));
    // Failure unwinds in reverse: the inner handler destroys the vector, the outer one frees the
    // memory it stood in.
    try {
      rows->reserve(static_cast<std::size_t>(count));
      rows->push_back(first);
      rows->resize(static_cast<std::size_t>(count), fill);
    } catch (...) {
      rows->~Rows();
      throw;
    }
  } catch (...) {
    alloc.deallocate(rows, 1);
    throw;
  }
  return rows;
}

ElementOfFactNidToDimRid::ElementOfFactNidToDimRid(const ElementOfFactNidToDimRid& other) {
  // An empty or inline word owns nothing, so copying its bits is enough.
  if (other.word_ == 0 || (other.word_ & 1) != 0) {
    word_ = other.word_;
    return;
  }
  const Rows& source = *other.list();
  // The first row and the 0 fill only give the list its length; the copy below overwrites them.
  Rows* copy = NewList(source.get_allocator().heap(), source.size(), source.front(), 0);
  std::copy(source.begin(), source.end(), copy->begin());
  word_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(copy));
}

ElementOfFactNidToDimRid& ElementOfFactNidToDimRid::operator=(const ElementOfFactNidToDimRid& other) {
  if (this != &other) {
    // Copying first keeps the old rows if allocation throws. Taking the word out of the copy
    // leaves it 0, so its destructor frees nothing.
    ElementOfFactNidToDimRid copy(other);
    reset();
    word_ = std::exchange(copy.word_, 0);
  }
  return *this;
}

ElementOfFactNidToDimRid& ElementOfFactNidToDimRid::operator=(ElementOfFactNidToDimRid&& other) noexcept {
  if (this != &other) {
    reset();
    word_ = std::exchange(other.word_, 0);
  }
  return *this;
}

void ElementOfFactNidToDimRid::reset() noexcept {
  if (word_ != 0 && (word_ & 1) == 0) {
    Rows* rows = list();
    // The heap is read before the destructor runs, as the vector itself records it.
    qor::allocator<Rows> alloc(rows->get_allocator().heap());
    rows->~Rows();
    alloc.deallocate(rows, 1);
  }
  word_ = 0;
}

void ElementOfFactNidToDimRid::resize(std::uint64_t count, const qor::allocator<void>& allocator, std::uint64_t fill) {
  const std::uint64_t current = size();
  if (current >= count) return;
  CheckCount(count);
  // Only an empty word gets here with count 1, since larger sizes returned above. A fill of 5 is
  // stored as 11.
  if (count == 1) {
    word_ = (fill << 1) | 1;
    return;
  }
  if (word_ == 0) {
    word_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(NewList(allocator.heap(), count, fill, fill)));
    return;
  }
  if ((word_ & 1) != 0) {
    // The inline row becomes entry 0: word 11 gives row 5, followed by fill. The word changes only
    // once NewList has succeeded.
    word_ = static_cast<std::uint64_t>(
        reinterpret_cast<std::uintptr_t>(NewList(allocator.heap(), count, word_ >> 1, fill)));
    return;
  }
  Rows& rows = *list();
  if (rows.capacity() < count) {
    // From capacity 8, a count of 9 reserves 12 and a count of 20 reserves 20, so growing step by
    // step does not reallocate each time.
    const std::uint64_t grown = rows.capacity() + rows.capacity() / 2;
    rows.reserve(static_cast<std::size_t>(std::max(count, grown)));
  }
  rows.resize(static_cast<std::size_t>(count), fill);
}

}  // namespace qor::zo::engine
