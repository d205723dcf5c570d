#pragma once
// The argument columns of the fused accumulation, read a block of up to 64
// rows at a time: each column's node ids once per block (at the column's
// node-id width), widened to 64 bits where an aggregate reads them, and,
// where an aggregate needs them, turned into value words through the
// column's dictionary (strings and decimals by address, the other types by
// their bits, as the accumulation visitors read them) straight from the ids
// at their width (a full block whose ids all lie in one page of values
// reads that page alone, without the page table; a sum over a double
// dictionary whose values are all floats reads its float form, half the
// bytes, widened to the same words). A lone Sum without GROUP
// BY may add a full block's values without words (ReadSum), or a run of
// full blocks (ReadSums). Only rows that hold a value are looked up, so a
// column whose rows are all null never touches its (empty) dictionary.
//
// A column is described once, when the accumulation is built; its
// dictionary must stay alive and unchanged while the reads go on. Where
// the column has a row-order copy of its values (row_order_values.h), its
// sums read their values from the copy in row order instead (ReadSum,
// ReadSums and Read's words): the same values, so the same answers.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "engine/agg/accumulate_visitor.h"
#include "engine/agg/block_fold.h"
#include "engine/agg/value_readers.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/double_float_form.h"
#include "engine/storage/row_order_values.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {

// Turns the node ids of the rows in present (of n) into value words; the
// ids are of one width (1, 2, 4 or 8 bytes), and floats is the dictionary's
// float form or null, as the function was found for.
using WordsFn = void (*)(const Dictionary& dictionary, const float* floats, const void* ids, std::uint64_t n,
                         std::uint64_t present, std::uint64_t* words);

// The Sum of group 0 over n node ids of one width whose rows all hold a
// value, added straight from the dictionary into the word slot as
// SumPieces adds them, read a block at a time (false, nothing stored,
// where it would be).
using SumIdsFn = bool (*)(const Dictionary& dictionary, const float* floats, const void* ids, std::uint64_t n,
                          std::uint64_t& slot);

// The Sum of group 0 over n rows whose rows all hold a value, added from
// the column's row-order copy (row_order_values.h) as SumIds adds the same
// values from the dictionary: the rows rows[0] to rows[0] + n - 1 where
// contiguous, else rows[0] to rows[n - 1] (false, nothing stored, where
// the sum leaves its range).
using SumRowsFn = bool (*)(const RowOrderValues& copy, const std::uint64_t* rows, std::uint64_t n, bool contiguous,
                           std::uint64_t& slot);

// The value words of n rows (rows as SumRowsFn takes them) from the
// column's row-order copy, as WordsFn gives them from the dictionary (a
// null row's word is any word).
using CopyWordsFn = void (*)(const RowOrderValues& copy, const std::uint64_t* rows, std::uint64_t n, bool contiguous,
                             std::uint64_t* words);

// f(W{}) for the node-id type W of width mode (0 to 3: 1, 2, 4 or 8 bytes).
template <class F>
decltype(auto) ForWidth(std::int32_t mode, const F& f) {
  switch (mode) {
    case 0: return f(std::uint8_t{});
    case 1: return f(std::uint16_t{});
    case 2: return f(std::uint32_t{});
    default: return f(std::uint64_t{});
  }
}

namespace detail {

// Where a reader finds a dictionary's values: through its pages, in its
// first page alone (every value lies there), or in its float form.
enum class ValuesAt { kPages, kFirstPage, kFloats };

// The values of the page that holds the node ids of every row in present
// (of n), when one page holds them all (rows are often clustered, so a
// block's ids lie close together); null otherwise.
template <class T, class W>
const T* OnePage(const Dictionary& dictionary, const W* ids, std::uint64_t n, std::uint64_t present) {
  if (present != LowBits(n) || n == 0) return nullptr;
  const PagedArray<T>& values = dictionary.GetPagedArray<T>();
  // Ids of one page differ in their low Shift() bits only.
  W apart = 0;
  for (std::uint64_t i = 0; i < n; ++i) apart |= static_cast<W>(ids[i] ^ ids[0]);
  if ((static_cast<std::uint64_t>(apart) >> values.Shift()) != 0) return nullptr;
  return values.PageData(ids[0] >> values.Shift());
}

// Calls f with the reader that serves the n node ids of a block whose rows
// in present hold a value: the float form's (kAt kFloats), the first
// page's (kFirstPage), the one page that holds them all, or the page table.
template <class T, ValuesAt kAt, class W, class F>
[[gnu::always_inline]] inline void WithBlockReader(const Dictionary& dictionary, const float* floats, const W* ids,
                                                 std::uint64_t n, std::uint64_t present, const F& f) {
  if constexpr (kAt == ValuesAt::kFloats) {
    static_assert(std::is_same_v<T, double>);
    f(FloatReader(floats));
  } else if constexpr (kAt == ValuesAt::kFirstPage) {
    f(FlatReader<T>(dictionary.GetPagedArray<T>().Pages()[0].data()));
  } else if (const T* page = OnePage<T>(dictionary, ids, n, present)) {
    f(InPageReader<T>(page, dictionary.GetPagedArray<T>().Mask()));
  } else {
    f(PageReader<T>(dictionary));
  }
}

template <class T, ValuesAt kAt, class W>
void IdsToWords(const Dictionary& dictionary, const float* floats, const void* id_bytes, std::uint64_t n,
                std::uint64_t present, std::uint64_t* words) {
  const W* const ids = static_cast<const W*>(id_bytes);
  const auto convert = [&](const auto& reader) {
    if (present == LowBits(n)) {
      for (std::uint64_t i = 0; i < n; ++i) words[i] = reader.Word(ids[i]);
      return;
    }
    for (; present != 0; present &= present - 1) {
      const auto i = static_cast<std::uint64_t>(__builtin_ctzll(present));
      words[i] = reader.Word(ids[i]);
    }
  };
  WithBlockReader<T, kAt>(dictionary, floats, ids, n, present, convert);
}

template <class T, ValuesAt kAt, bool kLanes, class W>
bool SumIds(const Dictionary& dictionary, const float* floats, const void* id_bytes, std::uint64_t n,
            std::uint64_t& slot) {
  const W* const ids = static_cast<const W*>(id_bytes);
  // A block at a time, each through the reader that serves its ids (most
  // blocks of a run that spans pages still lie in one).
  const auto blocks = [&](const auto& add) {
    for (std::uint64_t b = 0; b < n; b += kBlockRows) {
      const std::uint64_t c = std::min(kBlockRows, n - b);
      WithBlockReader<T, kAt>(dictionary, floats, ids + b, c, LowBits(c), [&](const auto& reader) {
        add(c, [&](std::uint64_t i) { return reader.Value(ids[b + i]); });
      });
    }
  };
  return SumPieces<T, kLanes>(n, blocks, slot);
}

template <class T, bool kLanes, class U>
bool SumRows(const RowOrderValues& copy, const std::uint64_t* rows, std::uint64_t n, bool contiguous,
             std::uint64_t& slot) {
  const U* const data = copy.Data<U>();
  const auto base = static_cast<std::uint64_t>(copy.Base());
  if constexpr (std::is_same_v<T, std::int64_t> && sizeof(U) <= 4) {
    // Offsets below 2^32 over at most 2^32 rows add in 64 bits without a
    // check: the rows' exact total is n times the base plus their sum, and
    // the slot takes it where the exact result stays within int64 (the
    // sum added value by value could leave it only past that result).
    if (n <= (std::uint64_t{1} << 32)) {
      std::uint64_t offsets = 0;
      if (contiguous) {
        const U* const at = data + rows[0];
        for (std::uint64_t i = 0; i < n; ++i) offsets += at[i];
      } else {
        for (std::uint64_t i = 0; i < n; ++i) offsets += data[rows[i]];
      }
      const __int128 total = static_cast<__int128>(static_cast<std::int64_t>(slot)) +
                             static_cast<__int128>(copy.Base()) * static_cast<__int128>(n) + offsets;
      if (total < INT64_MIN || total > INT64_MAX) return false;
      slot = static_cast<std::uint64_t>(static_cast<std::int64_t>(total));
      return true;
    }
  }
  const auto value = [&](U v) {
    if constexpr (std::is_same_v<T, double>) {
      return static_cast<double>(v);  // a float copy's value widened back exactly
    } else {
      return static_cast<std::int64_t>(base + v);
    }
  };
  if (contiguous) {
    const U* const at = data + rows[0];
    return SumPieces<T, kLanes>(
        n, [&](const auto& add) { add(n, [&](std::uint64_t i) { return value(at[i]); }); }, slot);
  }
  return SumPieces<T, kLanes>(
      n, [&](const auto& add) { add(n, [&](std::uint64_t i) { return value(data[rows[i]]); }); }, slot);
}

template <class T, class U>
void CopyWords(const RowOrderValues& copy, const std::uint64_t* rows, std::uint64_t n, bool contiguous,
               std::uint64_t* words) {
  const U* const data = copy.Data<U>();
  const auto base = static_cast<std::uint64_t>(copy.Base());
  const auto word = [&](U v) -> std::uint64_t {
    if constexpr (std::is_same_v<T, double>) {
      return std::bit_cast<std::uint64_t>(static_cast<double>(v));
    } else {
      return base + v;
    }
  };
  if (contiguous) {
    const U* const at = data + rows[0];
    for (std::uint64_t i = 0; i < n; ++i) words[i] = word(at[i]);
    return;
  }
  for (std::uint64_t i = 0; i < n; ++i) words[i] = word(data[rows[i]]);
}

template <class T, ValuesAt kAt, bool kLanes>
SumIdsFn SumIdsOf(std::int32_t mode) {
  return ForWidth(mode, [](auto width) -> SumIdsFn { return &SumIds<T, kAt, kLanes, decltype(width)>; });
}

// SumIdsOf for a dictionary without a float form (one read in its first
// page where every value lies there).
template <class T, bool kLanes>
SumIdsFn SumIdsOfPages(const Dictionary& dictionary, std::int32_t mode) {
  return IsFlat<T>(dictionary) ? SumIdsOf<T, ValuesAt::kFirstPage, kLanes>(mode)
                               : SumIdsOf<T, ValuesAt::kPages, kLanes>(mode);
}

template <class T, ValuesAt kAt>
WordsFn WordsOf(std::int32_t mode) {
  return ForWidth(mode, [](auto width) -> WordsFn { return &IdsToWords<T, kAt, decltype(width)>; });
}

}  // namespace detail

// Whether values of type code value_type have a word conversion: every
// code in range.
inline bool HasWords(std::int32_t value_type) { return value_type >= 0 && value_type < type_code::kNumCodes; }

// The word conversion of a dictionary of value type code value_type (8 and
// 9 as strings) over node ids of width mode (0 to 3; by default 64-bit
// ids), through floats, the float form of a double dictionary, where that
// is given; null for a code out of range.
inline WordsFn FindWordsFn(const Dictionary& dictionary, std::int32_t value_type, std::int32_t mode = 3,
                           const float* floats = nullptr) {
  using detail::ValuesAt;
  WordsFn fn = nullptr;
  if (!HasWords(value_type)) return fn;
  if (value_type == type_code::kDouble && floats != nullptr) return detail::WordsOf<double, ValuesAt::kFloats>(mode);
  VisitValueType(value_type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    fn = detail::IsFlat<T>(dictionary) ? detail::WordsOf<T, ValuesAt::kFirstPage>(mode)
                                       : detail::WordsOf<T, ValuesAt::kPages>(mode);
  });
  return fn;
}

// The value words of the node ids base to base + 63 (base a multiple of
// 64) of a dictionary of int64 values, in place in its page; null when that
// page holds no values (ids in a gap of the key range).
inline const std::uint64_t* Int64WordsInPlace(const Dictionary& dictionary, std::uint64_t base) {
  const PagedArray<std::int64_t>& values = dictionary.GetPagedArray<std::int64_t>();
  const std::int64_t* page = values.PageData(base >> values.Shift());
  if (values.EntriesPerPage() % kBlockRows != 0 || page == nullptr) return nullptr;
  return reinterpret_cast<const std::uint64_t*>(page + (base & values.Mask()));
}

// The SumIdsFn of an int64 or a double dictionary over node ids of width
// mode (0 to 3), a double sum added in lanes with lanes (SumPieces) and
// through floats, its float form, where that is given; null for other value
// types.
inline SumIdsFn FindSumIdsFn(const Dictionary& dictionary, std::int32_t value_type, std::int32_t mode, bool lanes,
                             const float* floats = nullptr) {
  using detail::ValuesAt;
  if (value_type == type_code::kInt64) return detail::SumIdsOfPages<std::int64_t, false>(dictionary, mode);
  if (value_type != type_code::kDouble) return nullptr;
  if (floats != nullptr) {
    return lanes ? detail::SumIdsOf<double, ValuesAt::kFloats, true>(mode)
                 : detail::SumIdsOf<double, ValuesAt::kFloats, false>(mode);
  }
  return lanes ? detail::SumIdsOfPages<double, true>(dictionary, mode)
               : detail::SumIdsOfPages<double, false>(dictionary, mode);
}

// The SumRowsFn of a row-order copy of an int64 column (integers) or a
// double column (doubles or floats), a double sum added in lanes with
// lanes; null for other value types or a copy of another kind.
inline SumRowsFn FindSumRowsFn(const RowOrderValues& copy, std::int32_t value_type, bool lanes) {
  if (value_type == type_code::kDouble && copy.HoldsDoubles()) {
    return copy.WithDoubles([&]<class V>(const V*) -> SumRowsFn {
      return lanes ? &detail::SumRows<double, true, V> : &detail::SumRows<double, false, V>;
    });
  }
  if (value_type != type_code::kInt64 || copy.What().kind != RowOrderValues::Kind::kIntegers) return nullptr;
  return copy.WithOffsets([]<class U>(const U*) -> SumRowsFn { return &detail::SumRows<std::int64_t, false, U>; });
}

// The CopyWordsFn of a row-order copy of an int64 or Interval column
// (integers: an interval's word is its microseconds) or a double column
// (doubles or floats: the double's bits); null for other value types or a
// copy of another kind.
inline CopyWordsFn FindCopyWordsFn(const RowOrderValues& copy, std::int32_t value_type) {
  if (value_type == type_code::kDouble && copy.HoldsDoubles()) {
    return copy.WithDoubles([]<class V>(const V*) -> CopyWordsFn { return &detail::CopyWords<double, V>; });
  }
  if ((value_type != type_code::kInt64 && value_type != type_code::kInterval) ||
      copy.What().kind != RowOrderValues::Kind::kIntegers) {
    return nullptr;
  }
  return copy.WithOffsets([]<class U>(const U*) -> CopyWordsFn { return &detail::CopyWords<std::int64_t, U>; });
}

// One argument column and the buffers of its current block.
template <class Column>
struct ColumnBlock {
  const Column* column = nullptr;
  std::int32_t mode = 0;                   // node-id width, 0 to 3
  const Dictionary* dictionary = nullptr;  // null when no aggregate reads values
  std::shared_ptr<const DoubleFloatForm> float_form;  // the dictionary's, where a sum reads through it
  const float* floats = nullptr;                      // its values, or null
  bool asks_ahead = false;  // Ask prefetches the floats (node id reads that cannot fail)
  WordsFn words_fn = nullptr;              // set when an aggregate reads values (64-bit ids)
  WordsFn raw_words_fn = nullptr;          // the same over the column's own node-id width
  bool keeps_ids = false;                  // an aggregate reads the node ids too
  SumIdsFn sum_ids = nullptr;              // a Sum without GROUP BY added straight from the node ids
  // The same Sum added from the column's row-order copy instead, where it
  // has one (sum_ids set too).
  std::shared_ptr<const RowOrderValues> row_copy;
  bool row_copy_asked = false;  // row_copy was looked for (Accumulate)
  SumRowsFn sum_rows = nullptr;
  // The value words read from row_copy instead of the dictionary, where
  // set (no aggregate reads the node ids).
  CopyWordsFn copy_words = nullptr;
  bool null_free = false;                  // the column holds no null
  std::uint64_t present = 0;               // rows of the block that hold a value
  std::uint64_t ids[kBlockRows] = {};
  std::uint64_t words[kBlockRows] = {};

  // Takes value type value_type's dictionary d for the aggregates' values:
  // through its float form where a sum asks for one (sum) and it exists.
  void TakeDictionary(const Dictionary* d, std::int32_t value_type, bool sum) {
    dictionary = d;
    if (sum) floats = FloatsOf(*d, &float_form);
    words_fn = FindWordsFn(*d, value_type, 3, floats);
    raw_words_fn = FindWordsFn(*d, value_type, mode, floats);
  }

  // Asks for the float form's values of n rows (rows as the block reads
  // take them, a block read later) ahead of their read, unless their ids
  // lie within one span of kAskSpan keys (rows near key order, whose lines
  // the core streams in itself): their misses then overlap the work on the
  // blocks before. The ids of null rows are asked for too: an address is
  // only prefetched, never read.
  void Ask(std::uint64_t n, const std::uint64_t* rows, ScanType scan) const {
    if (!asks_ahead || n == 0 || (copy_words != nullptr && !keeps_ids)) return;
    ForWidth(mode, [&](auto width) {
      using W = decltype(width);
      W buffer[kBlockRows];
      const W* const from = column->template BlockReadNodeID<W>(n, rows, scan, buffer, nullptr).first;
      std::uint64_t apart = 0;
      for (std::uint64_t i = 0; i < n; ++i) apart |= static_cast<std::uint64_t>(from[i] ^ from[0]);
      if (apart < kAskSpan) return;
      const auto base = reinterpret_cast<std::uintptr_t>(floats);
      for (std::uint64_t i = 0; i < n; ++i) {
        __builtin_prefetch(reinterpret_cast<const void*>(base + static_cast<std::uint64_t>(from[i]) * sizeof(float)));
      }
    });
  }

  // Reads the node ids and null bits of n rows (rows as the block reads
  // take them) and, with words_fn, their words; where no aggregate reads
  // the node ids, the words come from the ids at their own width and ids
  // is left as it was.
  void Read(std::uint64_t n, const std::uint64_t* rows, ScanType scan) {
    if (words_fn != nullptr && !keeps_ids && copy_words != nullptr) {
      // The null bits alone (node ids read at most), the words in row order.
      if (null_free) {
        present = LowBits(n);
      } else {
        ForWidth(mode, [&](auto width) {
          decltype(width) buffer[kBlockRows];
          ReadRaw(n, rows, scan, buffer);
        });
      }
      if (present != 0) copy_words(*row_copy, rows, n, scan == kSequential, words);
      return;
    }
    if (words_fn != nullptr && !keeps_ids) {
      return ForWidth(mode, [&](auto width) { ReadWords<decltype(width)>(n, rows, scan); });
    }
    ForWidth(mode, [&](auto width) { ReadIds<decltype(width)>(n, rows, scan); });
    if (words_fn != nullptr && present != 0) words_fn(*dictionary, floats, ids, n, present, words);
  }

  // Reads the node ids and null bits of n rows and, when every row holds a
  // value and sum_ids adds them into slot, true; otherwise false with the
  // words read as Read reads them.
  bool ReadSum(std::uint64_t n, const std::uint64_t* rows, ScanType scan, SumIdsFn sum_ids, std::uint64_t& slot) {
    return ForWidth(mode, [&](auto width) { return ReadSumOf<decltype(width)>(n, rows, scan, sum_ids, slot); });
  }

  // Adds the blocks of up to 64 rows of n (rows as the block reads take
  // them), from the first, as ReadSum adds one, until a block has a row
  // without a value or is not added; returns the rows added (a multiple of
  // 64, or n). A run of kRunRows rows without nulls is added in one call
  // first (in lanes across the run, where a double sum is added so); only
  // a run that is not added so is taken block by block.
  std::uint64_t ReadSums(std::uint64_t n, const std::uint64_t* rows, ScanType scan, SumIdsFn sum_ids,
                         std::uint64_t& slot) {
    return ForWidth(mode, [&](auto width) {
      using W = decltype(width);
      W buffer[kRunRows];
      std::uint64_t null_words[kRunRows / kBlockRows];
      // The rows' values from the copy where there is one (no node id read
      // where the column holds no null), else from the dictionary.
      const auto add = [&](const W* ids, std::uint64_t at, std::uint64_t c) {
        return sum_rows != nullptr ? sum_rows(*row_copy, rows + at, c, scan == kSequential, slot)
                                   : sum_ids(*dictionary, floats, ids, c, slot);
      };
      for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t m = std::min(kRunRows, n - done);
        const auto [ids, nulls] = sum_rows != nullptr && null_free
                                      ? std::pair<const W*, const std::uint64_t*>(nullptr, nullptr)
                                      : ReadRun(m, rows + done, scan, buffer, null_words);
        if (nulls == nullptr && add(ids, done, m)) {
          done += m;
          continue;
        }
        for (std::uint64_t b = 0; b < m; b += kBlockRows, done += kBlockRows) {
          const std::uint64_t c = std::min(kBlockRows, m - b);
          if ((nulls != nullptr && (nulls[b / kBlockRows] & LowBits(c)) != 0) ||
              !add(ids == nullptr ? nullptr : ids + b, done, c)) {
            return done;
          }
        }
      }
      return n;
    });
  }

  // Reads the node ids and null bits of n rows and counts each row that
  // holds a value at counts[group * bound + id] (group 0 without groups);
  // no words are read.
  void Tally(std::uint64_t n, const std::uint64_t* rows, ScanType scan, std::uint32_t* counts, std::uint64_t bound,
             const std::uint64_t* groups) {
    ForWidth(mode, [&](auto width) { TallyIds<decltype(width)>(n, rows, scan, counts, bound, groups); });
  }

  // Without groups, counts each of the n rows (any number, rows as the
  // block reads take them) that holds a value at counts[id], reading the
  // node ids kRunRows rows at a time. The next run is read before a run is
  // counted, and the count prefetches its ids a cache line at a time: a
  // core busy counting leaves the stream of ids to arrive too late
  // otherwise.
  void TallyRun(std::uint64_t n, const std::uint64_t* rows, ScanType scan, std::uint32_t* counts) {
    ForWidth(mode, [&](auto width) {
      using W = decltype(width);
      W buffers[2][kRunRows];
      std::uint64_t null_words[2][kRunRows / kBlockRows];
      auto run = ReadRun(std::min(kRunRows, n), rows, scan, buffers[0], null_words[0]);
      for (std::uint64_t done = 0, r = 0; done < n; done += kRunRows, ++r) {
        const std::uint64_t m = std::min(kRunRows, n - done);
        const auto [ids, nulls] = run;
        const std::uint64_t ahead = std::min(kRunRows, n - done - m);
        if (ahead != 0) run = ReadRun(ahead, rows + done + m, scan, buffers[(r + 1) % 2], null_words[(r + 1) % 2]);
        if (nulls == nullptr) {
          CountIds(ids, m, run.first, ahead, counts);
          continue;
        }
        for (std::uint64_t b = 0; b < m; b += kBlockRows) {
          for (std::uint64_t p = ~nulls[b / kBlockRows] & LowBits(std::min(kBlockRows, m - b)); p != 0; p &= p - 1) {
            ++counts[ids[b + static_cast<std::uint64_t>(__builtin_ctzll(p))]];
          }
        }
      }
    });
  }

 private:
  // ++counts[id] for the m node ids, read sixteen bytes at a time (fewer
  // loads than ids where they are narrower than eight bytes), a cache line
  // of them after the prefetch of the same line of the ahead_m ids ahead.
  template <class W>
  static void CountIds(const W* ids, std::uint64_t m, const W* ahead, std::uint64_t ahead_m,
                       std::uint32_t* counts) {
    constexpr std::uint64_t kPerWord = sizeof(std::uint64_t) / sizeof(W);
    constexpr std::uint64_t kPerLine = 64 / sizeof(W);
    std::uint64_t i = 0;
    for (; i + kPerLine <= m; i += kPerLine) {
      if (i < ahead_m) __builtin_prefetch(ahead + i);
      for (std::uint64_t h = 0; h < kPerLine; h += 2 * kPerWord) {
        std::uint64_t words[2];
        std::memcpy(words, ids + i + h, sizeof(words));
        for (const std::uint64_t word : words) {
          for (std::uint64_t k = 0; k < kPerWord; ++k) ++counts[static_cast<W>(word >> (k * 8 * sizeof(W)))];
        }
      }
    }
    for (; i < m; ++i) ++counts[ids[i]];
  }

  // The keys of a span within which Ask leaves the reads to the core (ids
  // that differ in their low 12 bits only: 16 KB of floats).
  static constexpr std::uint64_t kAskSpan = std::uint64_t{1} << 12;

  // The rows read at a time by the runs (a multiple of kBlockRows).
  static constexpr std::uint64_t kRunRows = 1024;

  // The node ids (at width W, in buffer or in the column's own storage) and
  // the null bits (bit i of word i / 64 for row i; null where the column
  // holds no null) of m rows, at most kRunRows; null_words has room for
  // their null bits.
  template <class W>
  std::pair<const W*, const std::uint64_t*> ReadRun(std::uint64_t m, const std::uint64_t* rows, ScanType scan,
                                                    W* buffer, std::uint64_t* null_words) {
    if (null_free) return {column->template BlockReadNodeID<W>(m, rows, scan, buffer, nullptr).first, nullptr};
    std::fill_n(null_words, (m + kBlockRows - 1) / kBlockRows, std::uint64_t{0});
    return column->template BlockReadNodeID<W>(m, rows, scan, buffer, null_words);
  }

  template <class W>
  void TallyIds(std::uint64_t n, const std::uint64_t* rows, ScanType scan, std::uint32_t* counts,
                std::uint64_t bound, const std::uint64_t* groups) {
    W buffer[kBlockRows];
    const W* const from = ReadRaw(n, rows, scan, buffer);
    if (groups == nullptr && present == LowBits(n)) {
      for (std::uint64_t i = 0; i < n; ++i) ++counts[from[i]];
    } else if (groups == nullptr) {
      for (std::uint64_t p = present; p != 0; p &= p - 1) ++counts[from[__builtin_ctzll(p)]];
    } else {
      for (std::uint64_t p = present; p != 0; p &= p - 1) {
        const auto i = static_cast<std::uint64_t>(__builtin_ctzll(p));
        ++counts[groups[i] * bound + from[i]];
      }
    }
  }

  template <class W>
  bool ReadSumOf(std::uint64_t n, const std::uint64_t* rows, ScanType scan, SumIdsFn sum_ids, std::uint64_t& slot) {
    W buffer[kBlockRows];
    const W* const from = ReadRaw(n, rows, scan, buffer);
    if (present == LowBits(n) && (sum_rows != nullptr ? sum_rows(*row_copy, rows, n, scan == kSequential, slot)
                                                      : sum_ids(*dictionary, floats, from, n, slot))) {
      return true;
    }
    if (present != 0) raw_words_fn(*dictionary, floats, from, n, present, words);
    return false;
  }

  template <class W>
  void ReadWords(std::uint64_t n, const std::uint64_t* rows, ScanType scan) {
    W buffer[kBlockRows];
    const W* const from = ReadRaw(n, rows, scan, buffer);
    if (present != 0) raw_words_fn(*dictionary, floats, from, n, present, words);
  }

  template <class W>
  void ReadIds(std::uint64_t n, const std::uint64_t* rows, ScanType scan) {
    W buffer[kBlockRows];
    const W* const from = ReadRaw(n, rows, scan, buffer);
    for (std::uint64_t i = 0; i < n; ++i) ids[i] = from[i];
  }

  // The node ids of n rows at width W (in buffer or in the column's own
  // storage) with present set from their null bits.
  template <class W>
  const W* ReadRaw(std::uint64_t n, const std::uint64_t* rows, ScanType scan, W* buffer) {
    std::uint64_t null_word = 0;
    const auto read = column->template BlockReadNodeID<W>(n, rows, scan, buffer, null_free ? nullptr : &null_word);
    const std::uint64_t nulls = null_free || read.second == nullptr ? 0 : read.second[0];
    present = ~nulls & LowBits(n);
    return read.first;
  }
};

}  // namespace qor::zo::engine::agg
