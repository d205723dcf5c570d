#pragma once
// A column's values in row order, for the sums that would otherwise read
// every row's value from the dictionary by node id: once a dictionary's
// values leave the caches, each such read is a dependent random read,
// while a read of this copy streams.
//
// Integers (int64 values, a Decimal dictionary's integer form) are kept as
// offsets above the least value of the dictionary, in 1, 2, 4 or 8 bytes
// a row, whichever holds the range; doubles as themselves, or as floats
// (4 bytes a row) where every value is a float exactly, read widened back
// to the same doubles. A null row, or a row whose key holds no value, reads
// as the least value (integers) or 0.0: readers skip null rows by the
// column's null bits.
//
// Memory: the bytes of the copies alive are counted against a budget (a
// RowOrderBudget: the process's, or an in-process data node's own, as a
// remote node counts in its own process), and a copy that would take its
// budget past the cap is not made (RowOrderValues::Make answers null, the
// caller reads by node id as before). A copy is never
// stored with its table. A column keeps at most one (RowOrderSlot), made on
// the first ask and dropped when the column changes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qor::zo::engine {

// The copies counted against one cap.
class RowOrderBudget {
 public:
  RowOrderBudget() = default;
  RowOrderBudget(const RowOrderBudget&) = delete;
  RowOrderBudget& operator=(const RowOrderBudget&) = delete;

  // The process's budget, where a context names no other.
  static const std::shared_ptr<RowOrderBudget>& Process();
  // The bytes of the copies alive in this budget.
  std::uint64_t LiveBytes() const noexcept { return live_.load(std::memory_order_relaxed); }

 private:
  friend class RowOrderValues;
  std::atomic<std::uint64_t> live_{0};
};

class RowOrderValues {
 public:
  // kFloats: doubles held as floats, each one widened back exactly.
  enum class Kind : std::uint8_t { kIntegers, kDoubles, kFloats };
  // What a copy is made of and for: its kind, and a tag of the caller's
  // (such as the Decimal scale of an integer form) that an ask must match.
  struct Of {
    Kind kind = Kind::kIntegers;
    std::int32_t tag = 0;
    bool operator==(const Of&) const = default;
  };

  // The rows a span callback is asked for at most.
  static constexpr std::uint64_t kSpanRows = 1024;
  using IntegerSpan = std::function<void(std::uint64_t begin, std::uint64_t n, std::int64_t* out)>;
  using DoubleSpan = std::function<void(std::uint64_t begin, std::uint64_t n, double* out)>;

  RowOrderValues(const RowOrderValues&) = delete;
  RowOrderValues& operator=(const RowOrderValues&) = delete;
  ~RowOrderValues();

  // A copy of rows integer values, values(begin, n, out) writing those of
  // rows begin to begin + n - 1 (n at most kSpanRows; null rows: any value
  // within [least, largest]) at out; least and largest bound every value.
  // Null where the cap (cap_bytes, counted over every copy alive) leaves
  // no room, where its memory cannot be had, or where stop() answered true
  // (asked between pieces of rows; a copy stopped so is never kept). The
  // copy is counted in budget (null: the process's) while it lives.
  static std::unique_ptr<RowOrderValues> MakeIntegers(std::uint64_t rows, std::int64_t least, std::int64_t largest,
                                                      const IntegerSpan& values,
                                                      std::uint64_t cap_bytes, const std::function<bool()>& stop,
                                                      std::int32_t tag = 0,
                                                      std::shared_ptr<RowOrderBudget> budget = nullptr);
  // The same for doubles.
  static std::unique_ptr<RowOrderValues> MakeDoubles(std::uint64_t rows, const DoubleSpan& values,
                                                     std::uint64_t cap_bytes, const std::function<bool()>& stop,
                                                     std::int32_t tag = 0,
                                                     std::shared_ptr<RowOrderBudget> budget = nullptr);
  // The same for doubles every one of which is a float exactly (a kFloats
  // copy; the caller vouches for that, the floats are stored as given).
  using FloatSpan = std::function<void(std::uint64_t begin, std::uint64_t n, float* out)>;
  static std::unique_ptr<RowOrderValues> MakeFloats(std::uint64_t rows, const FloatSpan& values,
                                                    std::uint64_t cap_bytes, const std::function<bool()>& stop,
                                                    std::int32_t tag = 0,
                                                    std::shared_ptr<RowOrderBudget> budget = nullptr);

  Of What() const noexcept { return of_; }
  std::uint64_t Rows() const noexcept { return rows_; }
  // Bytes a row: 1, 2, 4 or 8.
  std::uint32_t Width() const noexcept { return width_; }
  std::uint64_t Bytes() const noexcept { return rows_ * width_; }
  std::int64_t Base() const noexcept { return base_; }
  // The offsets of an integer copy (U of Width() bytes) or the doubles.
  template <class U>
  const U* Data() const noexcept {
    return static_cast<const U*>(data_);
  }
  std::int64_t IntegerAt(std::uint64_t row) const noexcept;
  // The double of a row of a kDoubles or kFloats copy.
  double DoubleAt(std::uint64_t row) const noexcept;
  // Whether the copy holds doubles (kDoubles or kFloats).
  bool HoldsDoubles() const noexcept { return of_.kind == Kind::kDoubles || of_.kind == Kind::kFloats; }

  // f(const U* offsets) with U the unsigned type of Width() bytes (integer
  // copies).
  template <class F>
  decltype(auto) WithOffsets(const F& f) const {
    switch (width_) {
      case 1: return f(Data<std::uint8_t>());
      case 2: return f(Data<std::uint16_t>());
      case 4: return f(Data<std::uint32_t>());
      default: return f(Data<std::uint64_t>());
    }
  }

  // f(const V* values) with V float (kFloats) or double (kDoubles), for a
  // copy that holds doubles.
  template <class F>
  decltype(auto) WithDoubles(const F& f) const {
    if (of_.kind == Kind::kFloats) return f(Data<float>());
    return f(Data<double>());
  }

  // The least width of 1, 2, 4 or 8 bytes that holds offsets up to range.
  static std::uint32_t WidthOf(std::uint64_t range) noexcept;

  // The bytes of every copy alive in the process, whatever its budget.
  static std::uint64_t LiveBytes() noexcept;

 private:
  RowOrderValues(Of of, std::uint64_t rows, std::uint32_t width, std::int64_t base, void* data,
                 std::shared_ptr<RowOrderBudget> budget) noexcept
      : of_(of), rows_(rows), width_(width), base_(base), data_(data), budget_(std::move(budget)) {}
  // Room for rows rows of width bytes within budget's cap, counted as
  // live; null (nothing counted) where there is none.
  static void* Reserve(std::uint64_t rows, std::uint32_t width, std::uint64_t cap_bytes, RowOrderBudget& budget);
  static void Release(void* data, std::uint64_t bytes, RowOrderBudget& budget) noexcept;
  // A copy of what of, rows values of type V (double or float) as values
  // gives them (MakeDoubles, MakeFloats), counted in budget (null: the
  // process's).
  template <class V, class Span>
  static std::unique_ptr<RowOrderValues> MakeValues(Of of, std::uint64_t rows, const Span& values,
                                                    std::uint64_t cap_bytes, const std::function<bool()>& stop,
                                                    std::shared_ptr<RowOrderBudget> budget);
  // Calls fill(begin, end) over pieces of [0, rows) on the machine's
  // threads, and on the waiters of the slot being made on this thread,
  // until stop() answers true; false when it did.
  static bool FillPieces(std::uint64_t rows, const std::function<bool()>& stop,
                         const std::function<void(std::uint64_t, std::uint64_t)>& fill);

  Of of_;
  std::uint64_t rows_;
  std::uint32_t width_;
  std::int64_t base_;
  void* data_;
  std::shared_ptr<RowOrderBudget> budget_;
};

inline std::int64_t RowOrderValues::IntegerAt(std::uint64_t row) const noexcept {
  return WithOffsets([&](const auto* offsets) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(base_) + offsets[row]);
  });
}

inline double RowOrderValues::DoubleAt(std::uint64_t row) const noexcept {
  return WithDoubles([&](const auto* values) { return static_cast<double>(values[row]); });
}

// The state of a column a copy was made of: the column's revision (every
// change of its rows, null bits, node ids or dictionary reference makes a
// new one), and the dictionary it read with that dictionary's revision.
struct RowOrderStamp {
  std::uint64_t column = 0;
  const void* dictionary = nullptr;
  std::uint64_t dictionary_revision = 0;
  bool operator==(const RowOrderStamp&) const = default;
};

// The one row-order copy a column keeps, valid for one state of the column
// (a RowOrderStamp). Safe to ask from several readers at once; one asker makes a copy
// and the others share what it made. While the maker fills the copy
// (RowOrderValues::MakeIntegers or MakeDoubles called by make), the others
// fill pieces of its rows too rather than wait idle: the readers of one
// query are its workers, and the fill is the query's work. A make that
// fails or answers null leaves nothing kept, and its error goes to its own
// caller.
class RowOrderSlot {
 public:
  using Make = std::function<std::unique_ptr<RowOrderValues>()>;

  RowOrderSlot() = default;
  RowOrderSlot(const RowOrderSlot&) = delete;
  RowOrderSlot& operator=(const RowOrderSlot&) = delete;

  // The copy kept for stamp, of what of, else make()'s, which is then
  // kept (replacing any other).
  std::shared_ptr<const RowOrderValues> GetOr(const RowOrderStamp& stamp, RowOrderValues::Of of, const Make& make) const;
  // The copy kept for stamp, if any (nothing is made).
  std::shared_ptr<const RowOrderValues> Kept(const RowOrderStamp& stamp) const;
  // The bytes of the copy kept for stamp (0: none).
  std::uint64_t Bytes(const RowOrderStamp& stamp) const;
  // Drops the kept copy (its memory goes once no reader holds it).
  void Drop() noexcept;

  // A fill in progress that the slot's waiters may take pieces of.
  struct Fill;

 private:
  friend class RowOrderValues;
  // Offers fill to the waiters until Withdraw; only on the thread making
  // a copy for this slot.
  void Offer(Fill* fill) const;
  // Takes fill back once every waiter that took it has left it.
  void Withdraw() const noexcept;

  mutable std::mutex mutex_;
  mutable std::condition_variable made_;
  mutable std::shared_ptr<const RowOrderValues> kept_;
  mutable RowOrderStamp stamp_;
  mutable bool making_ = false;
  mutable Fill* fill_ = nullptr;    // offered to the waiters
  mutable std::uint32_t helpers_ = 0;  // waiters inside fill_
};

}  // namespace qor::zo::engine
