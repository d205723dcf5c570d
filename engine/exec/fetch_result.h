#pragma once
// The columnar result set through which rows leave the engine: per column a
// null bitmap (a set bit marks a null row) and a value vector of the
// column's type code. Every column has the same row count; a null row still
// holds an element (the default ResizeRows put there, or what Append
// copied). The result's row count is column 0's bitmap size.
//
//   code  element            default of an added row
//   0     qor::basic_string  empty (codes 8 and 9 are made as 0)
//   1     int64              0
//   2     double             0
//   3     Decimal            0
//   4     Date               0001-01-01
//   5     Time               00:00:00
//   6     Timestamp          0001-01-01 00:00:00
//   7     Interval           0
//   10    no values: only a loaded column of a result without rows
//
// Checks made here: a constructor refuses a type code outside 0 to 9, a Set
// overload must match its column's element type, and Append checks the
// column count and every column's type before it changes anything (all
// 0x9020FFFF). A column of code 10 only takes part in Reserve, ClearRows and
// Save; any other change of it raises "Invalid column type.".
//
// Stream form (Save/Load): u16 column count, then per column: u64 bit count,
// u64 word count, the words, u8 type code, then (unless 10) u64 value count
// and the values (texts as u64 length and bytes, Decimals as their 28
// bytes, the others raw). Load checks every count, length and code against
// the bytes left and the invariants above (0x9020FFFF); it builds on the
// stream's heap and keeps a share of it.
#include <cstdint>
#include <memory>
#include <variant>

#include "engine/base/containers.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/object.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

class Context;

class FetchResult {
 public:
  using String = qor::basic_string<char>;
  // Index = type code + 1; index 0 is a column without values (code 10).
  using ValueVector = std::variant<std::monostate, qor::vector<String>, qor::vector<std::int64_t>, qor::vector<double>,
                                   qor::vector<Decimal>, qor::vector<Date>, qor::vector<Time>, qor::vector<Timestamp>,
                                   qor::vector<Interval>>;
  static constexpr std::uint8_t kNoValues = 10;

  struct Private {
    explicit Private(void* heap);
    void* heap_;
    std::shared_ptr<void> retained_heap_;  // a loaded result's stream heap
    qor::vector<BaseDynamicBitmap> null_bitmaps_;
    qor::vector<ValueVector> values_;
  };

  FetchResult();
  explicit FetchResult(const qor::allocator<char>& heap);
  FetchResult(std::uint16_t columns, const std::int32_t* types);
  FetchResult(std::uint16_t columns, const std::int32_t* types, const qor::allocator<char>& heap);
  FetchResult(FetchResult&& other) noexcept;
  FetchResult& operator=(FetchResult&& other) noexcept;
  ~FetchResult();

  std::uint16_t GetNumColumns() const noexcept;
  std::uint64_t GetNumRows() const noexcept;
  // The type code of a column (10 for a column without values).
  std::uint8_t GetType(std::uint16_t column) const noexcept;
  const BaseDynamicBitmap& GetNullBitmap(std::uint16_t column) const { return private_->null_bitmaps_[column]; }
  const ValueVector& GetValues(std::uint16_t column) const { return private_->values_[column]; }
  void* GetHeap() const noexcept { return private_->heap_; }
  // The texts of a column of code 0, null for any other.
  qor::vector<String>* GetTexts(std::uint16_t column) noexcept {
    return std::get_if<qor::vector<String>>(&private_->values_[column]);
  }

  FetchResult& ClearRows();
  FetchResult& Reserve(std::uint64_t rows);
  // Every column to rows rows (added rows null); a column of code 10
  // refuses before any column changes. Large columns grow in parallel.
  FetchResult& ResizeRows(std::uint64_t rows);
  FetchResult& Append(const FetchResult& other);
  // The same; a result without rows takes other's columns over whole when
  // both live on one heap (other is left without columns).
  FetchResult& Append(FetchResult&& other);

  // Clear the row's null bit and store the value; row and column must be in
  // range.
  FetchResult& Set(std::uint64_t row, std::uint16_t column, const String& value);
  FetchResult& Set(std::uint64_t row, std::uint16_t column, std::int64_t value);
  FetchResult& Set(std::uint64_t row, std::uint16_t column, double value);
  FetchResult& Set(std::uint64_t row, std::uint16_t column, const Decimal& value);
  FetchResult& Set(std::uint64_t row, std::uint16_t column, Date value);
  FetchResult& Set(std::uint64_t row, std::uint16_t column, Time value);
  FetchResult& Set(std::uint64_t row, std::uint16_t column, Timestamp value);
  FetchResult& Set(std::uint64_t row, std::uint16_t column, Interval value);

  // A null Object for a null cell, else a copy of the value on the heap.
  Object Get(std::uint64_t row, std::uint16_t column) const;

  void Save(Stream* stream) const;
  static FetchResult Load(Stream* stream);

 private:
  explicit FetchResult(std::unique_ptr<Private> record) noexcept : private_(std::move(record)) {}
  std::unique_ptr<Private> private_;
};

class FetchResultHelper {
 public:
  struct TextOption {
    bool escape_newline_ = false;
    qor::basic_string<char> column_separator_;
    qor::basic_string<char> row_separator_;
    qor::basic_string<char> quote_;
    qor::basic_string<char> null_str_;
    qor::basic_string<char> date_format_;
    qor::basic_string<char> time_format_;
    qor::basic_string<char> timestamp_format_;
    qor::basic_string<char> interval_format_;
    qor::vector<std::int32_t> scales_;
    qor::vector<std::int32_t> precisions_;
  };

  static qor::vector<qor::vector<Object>> ToObjectRows(const FetchResult& result);
  // The same for a request (see below).
  static qor::vector<qor::vector<Object>> ToObjectRows(const FetchResult& result, const Context& context);
  // The conversion for a request is parallel: every row is first an empty
  // list on the result's heap, then pieces of rows are filled on the
  // request's threads, each checking the cancellation before each 16,384
  // rows; the calling thread checks before the conversion and at its end,
  // and raises the cancel. On any failure the rows built so far are
  // released as ReleaseRows does.
  //
  // Whether a column of the result holds texts (type code 0).
  static bool HoldsTexts(const FetchResult& result) noexcept;
  // Releases rows a request made but does not hand over, and leaves rows
  // empty: rows on the request's own heap (its resource pool's heap of the
  // calling thread) without texts are left to that heap, which frees every
  // block it holds when the request ends; rows on the heap of a request
  // without a pool go to the release thread (background_release.h) with
  // that heap's handle, when every text's characters lie on that heap too;
  // any others (a text's characters may lie on a dictionary's heap, which
  // may go once the call returns) are freed piece by piece on the
  // request's threads. A failure of the parallel pass leaves
  // the rest to rows' destructor.
  static void ReleaseRows(qor::vector<qor::vector<Object>>& rows, const Context& context, bool holds_texts) noexcept;
  // Frees the characters of the texts of a result that a request no longer
  // needs (one it does not hand over, or one it has converted), piece by
  // piece on the request's threads, each text left empty: the texts'
  // blocks lie on the heaps of the dictionaries they came from, one block
  // per text, which one thread would free one after the other. The rest of
  // the result goes with it. A failure of the pass leaves the rest to the
  // result's destructor.
  static void ReleaseTexts(FetchResult& result, const Context& context) noexcept;
  // One record per row: values separated by column_separator_, each row
  // followed by row_separator_; texts and temporal values quoted (the quote
  // doubled inside), null cells as null_str_ (quoted for those columns).
  static qor::basic_string<char> ToString(const FetchResult& result, const TextOption& option);
};

}  // namespace qor::zo::engine
