#pragma once
// The dimension rows of one fact key of a star join, in one 64-bit word:
// 0 for none; (row << 1) | 1 for exactly one row; any other value the
// address of an owned vector of two or more row ids, ascending. The vector
// object and its storage live on the heap the vector records, and are freed
// there. Moving a word leaves 0 behind; copying copies the list.
#include <cstdint>
#include <utility>

#include "engine/base/containers.h"

namespace qor::zo::engine {

class ElementOfFactNidToDimRid {
 public:
  using Rows = qor::vector<std::uint64_t>;
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  ElementOfFactNidToDimRid() noexcept = default;
  // A copy of the rows: a list on the source list's heap.
  ElementOfFactNidToDimRid(const ElementOfFactNidToDimRid& other);
  ElementOfFactNidToDimRid(ElementOfFactNidToDimRid&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  ElementOfFactNidToDimRid& operator=(const ElementOfFactNidToDimRid& other);
  ElementOfFactNidToDimRid& operator=(ElementOfFactNidToDimRid&& other) noexcept;
  ~ElementOfFactNidToDimRid() { reset(); }

  std::uint64_t word() const noexcept { return word_; }
  bool empty() const noexcept { return word_ == 0; }
  bool single() const noexcept { return (word_ & 1) != 0; }
  // 0, 1, or the list's length.
  std::uint64_t size() const noexcept { return word_ == 0 ? 0 : (word_ & 1) != 0 ? 1 : list()->size(); }
  // All ones for an empty word, the single row for any k, else entry k.
  std::uint64_t at(std::uint64_t k) const noexcept {
    if (word_ == 0) return kNone;
    if ((word_ & 1) != 0) return word_ >> 1;
    return (*list())[k];
  }
  // The rows of a list word, null for the other forms.
  const std::uint64_t* rows() const noexcept { return word_ != 0 && (word_ & 1) == 0 ? list()->data() : nullptr; }

  // Frees the list (its storage, then the vector object) and empties the
  // word.
  void reset() noexcept;
  // Grows to count rows, new places holding fill: nothing when the word
  // already names as many; a single row for count 1; else a list on the
  // allocator's heap (an existing list grows on its own heap, to at least
  // 1.5 times its capacity). A count of 2^61 or more raises "vector<T> too
  // long"; the word is unchanged after a failure.
  void resize(std::uint64_t count, const qor::allocator<void>& allocator, std::uint64_t fill);
  // Stores row at place p of a word grown by resize.
  void set(std::uint64_t p, std::uint64_t row) noexcept {
    if ((word_ & 1) != 0) {
      word_ = (row << 1) | 1;
    } else {
      (*list())[p] = row;
    }
  }

 private:
  Rows* list() const noexcept { return reinterpret_cast<Rows*>(static_cast<std::uintptr_t>(word_)); }
  // A new list object on heap holding count entries: first, then fill.
  static Rows* NewList(void* heap, std::uint64_t count, std::uint64_t first, std::uint64_t fill);

  std::uint64_t word_ = 0;
};

using FactDimRows = qor::vector<ElementOfFactNidToDimRid>;

}  // namespace qor::zo::engine
