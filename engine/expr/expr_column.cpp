#include "engine/expr/expr_column.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "engine/keys/scan_from_column.h"
#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/radix_sort.h"
#include "engine/base/trail.h"
#include "engine/base/trail_text.h"
#include "engine/exec/row_blocks.h"
#include "engine/expr/block_arithmetic.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/expression_persistence.h"
#include "engine/keys/key_scan.h"
#include "engine/expr/remap.h"
#include "engine/expr/subquery_expr.h"
#include "engine/storage/dictionary_value.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/ordered_index.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/rw_spin_lock.h"
#include "engine/storage/typed_dictionary.h"
#include "engine/storage/value_type.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

constexpr int kInternal = error::kBadState;
constexpr std::uint64_t kMinGrain = 0x100000;
// The least keys a thread of the result assignment evaluates: an
// expression's evaluation reads its arguments' values and costs hundreds of
// nanoseconds a key, so a million keys are worth spreading.
constexpr std::uint64_t kMinEvaluateGrain = 0x4000;

std::uint64_t LoadSlot(std::uint64_t* slot) noexcept {
  return std::atomic_ref<std::uint64_t>(*slot).load(std::memory_order_acquire);
}
void StoreSlot(std::uint64_t* slot, std::uint64_t value) noexcept {
  std::atomic_ref<std::uint64_t>(*slot).store(value, std::memory_order_release);
}

class ExclusiveHold {
 public:
  explicit ExclusiveHold(std::atomic<std::int32_t>& word) noexcept : word_(word) { detail::LockExclusiveWord(word_); }
  ~ExclusiveHold() { word_.store(0, std::memory_order_release); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  std::atomic<std::int32_t>& word_;
};

class SharedHold {
 public:
  explicit SharedHold(std::atomic<std::int32_t>& word) noexcept : word_(word) { detail::LockSharedWord(word_); }
  ~SharedHold() { word_.fetch_sub(1, std::memory_order_release); }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  std::atomic<std::int32_t>& word_;
};

// The expression's result format: a composite node's, else none.
const ResultFormat* FormatOf(const Expression& expression) {
  return expression.GetExprType() == ExprType::Composite ? &expression.As<CompositeExpr>().GetResultFormat() : nullptr;
}

// Puts a result value into the dictionary; returns its node id.
std::uint64_t SetObject(Dictionary& dictionary, const Object& value, const ResultFormat* format) {
  try {
    return VisitValueType(value.GetIndex(), [&]<class T>(std::type_identity<T>) {
      return dictionary.Set(T(GetTypedValue<T>(value)), format);
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SetObject::operator()");
  }
}

// Puts a result value into the dictionary next to hint; returns its place.
DictionaryIterator InsertObject(Dictionary& dictionary, DictionaryIterator hint, const Object& value,
                                const ResultFormat* format) {
  try {
    return VisitValueType(value.GetIndex(), [&]<class T>(std::type_identity<T>) {
      return dictionary.Insert(std::move(hint), T(GetTypedValue<T>(value)), format);
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::InsertObject::operator()");
  }
}

// A value in a dictionary's slot form: a text or Decimal by address, a Date
// in the low 32 bits, the other types by their bits.
template <class T>
std::uint64_t SlotOf(const T& value) noexcept {
  if constexpr (std::is_same_v<T, String> || std::is_same_v<T, Decimal>) {
    return reinterpret_cast<std::uintptr_t>(&value);
  } else if constexpr (std::is_same_v<T, Date>) {
    return std::bit_cast<std::uint32_t>(value);
  } else {
    static_assert(sizeof(T) == 8);
    return std::bit_cast<std::uint64_t>(value);
  }
}

// The value of a slot that holds its bits (the inverse of SlotOf).
template <class T>
T ValueOfSlot(std::uint64_t slot) noexcept {
  if constexpr (std::is_same_v<T, Date>) {
    return std::bit_cast<Date>(static_cast<std::uint32_t>(slot));
  } else {
    static_assert(sizeof(T) == 8);
    return std::bit_cast<T>(slot);
  }
}

// Grain of a parallel step over n items: max(ceil(n / threads), least),
// narrowed to the grant when it differs from the request.
std::uint64_t BaseGrain(std::uint64_t n, std::uint32_t threads, std::uint64_t least) {
  const std::uint64_t t = std::max<std::uint32_t>(1, threads);
  return std::max(least, (n + t - 1) / t);
}
std::uint64_t GrainFor(std::uint64_t n, std::uint32_t threads, std::uint32_t granted, std::uint32_t requested,
                       std::uint64_t least = kMinGrain) {
  return GrainForGrant(n, BaseGrain(n, threads, least), requested, granted);
}
std::uint32_t RequestFor(std::uint64_t n, std::uint32_t threads, std::uint64_t least = kMinGrain) {
  return ThreadsForGrain(n, BaseGrain(n, threads, least));
}

template <class W>
void MarkNull(W* node_ids, std::uint64_t* null_bits, std::uint64_t p) {
  if (null_bits != nullptr) {
    null_bits[p / 64] |= std::uint64_t{1} << (p % 64);
  } else if (node_ids != nullptr) {
    // Without null words a null row reads as the null marker, cut to W.
    node_ids[p] = static_cast<W>(kNullResult);
  }
}

}  // namespace

// What the reads, the evaluation and the result assignment share.
struct ExprColumn::State {
  const ExprColumn& column;

  // The expression over the arguments that key unpacks to.
  template <class Key>
  Object Evaluate(const Key& key, ArgumentValues& args) const {
    try {
      const auto allocator = qor::allocator<void>(column.context_.GetAllocator());
      const KeyLayout& layout = column.plan_.layout;
      for (std::size_t i = 0; i < layout.size(); ++i) {
        const std::uint64_t field = keys::KeyField(key, layout[i].offset, layout[i].width);
        if (field == 0 && layout[i].null_bit != keys::kNoNullBit && keys::KeyBit(key, layout[i].null_bit)) {
          args[i].SetNull();
        } else {
          engine::GetValueByNodeID(allocator, *column.relation_, column.arguments_[i], field, &args[i]);
        }
      }
      return column.expression_.Evaluate(column.context_, args);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::EvaluateExpr");
    }
  }

  ArgumentValues MakeArguments() const {
    ArgumentValues args{qor::allocator<Object>(column.context_.GetAllocator())};
    args.resize(column.arguments_.size());
    return args;
  }

  // Records a pending key's result under the lock; returns the slot's value
  // (a failed one when the result assignment has failed the key meanwhile).
  std::uint64_t Record(std::uint64_t* slot, const Object& result) const {
    ExclusiveHold hold(column.lock_);
    const std::uint64_t present = LoadSlot(slot);
    if (present != kNoResult) return present;
    std::uint64_t value = kNullResult;
    if (result.HasValue()) {
      value = SetObject(*column.dictionary_, result, FormatOf(column.expression_));
    }
    StoreSlot(slot, value);
    if (--column.pending_ == 0) column.complete_.store(true, std::memory_order_release);
    return value;
  }

  // The slot of each of the block's keys (null: not in the cache); hash is
  // the key's AggHasher hash (unused by "array").
  template <int Kind, class Key>
  static std::uint64_t* Find(const ResultCache& cache, const Key& key, std::uint64_t hash) {
    if constexpr (Kind == keys::kArray) {
      auto& map = cache.Map<Kind>();
      auto it = map.find(key);
      return it == map.end() ? nullptr : it.slot();
    } else {
      auto& map = cache.Map<Kind>(cache.ShardOf(hash));
      auto it = map.find(key, hash);
      return it == map.end() ? nullptr : it.slot();
    }
  }

  template <int Kind, class Source, class W>
  void Scan(std::uint64_t count, const std::uint64_t* rows, ScanType scan, W* node_ids,
            std::uint64_t* null_bits) const {
    try {
      const auto& source = static_cast<const typename Source::Relation&>(*column.relation_);
      detail::KeyBlock<Kind> block(column.context_, column.plan_.key_words);
      std::optional<ArgumentValues> args;
      std::uint64_t picked[kBlockRows];
      std::uint64_t position[kBlockRows];
      std::uint64_t hashes[kBlockRows] = {};
      if (column.Cache().Size() == 0) {
        // No key at all (no rows, or none selected): every row is null, and
        // the source is not read (it may have no such row).
        for (std::uint64_t i = 0; i < count; ++i) MarkNull(node_ids, null_bits, i);
        return;
      }
      for (std::uint64_t first = 0; first < count; first += kBlockRows) {
        const std::uint64_t n = std::min(kBlockRows, count - first);
        std::uint64_t m = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
          // A sequential read names only its first row, as a stored column's does.
          const std::uint64_t row = scan == kSequential ? rows[0] + first + i : rows[first + i];
          if (row == ~std::uint64_t{0}) {
            MarkNull(node_ids, null_bits, first + i);
            continue;
          }
          picked[m] = row;
          position[m++] = first + i;
        }
        if (m == 0) continue;
        block.Clear();
        const ScanType block_scan = m == n ? scan : kRandom;
        for (std::size_t a = 0; a < column.arguments_.size(); ++a) {
          detail::PackArgument<Source>(source, column.arguments_[a], column.plan_.layout[a], picked, m, block_scan,
                                       block.keys.data());
        }
        const ResultCache& cache = column.Cache();
        if constexpr (Kind != keys::kArray) {
          // The home buckets of the block's keys are asked for before any
          // is looked up, so that their cache misses overlap.
          for (std::uint64_t j = 0; j < m; ++j) {
            hashes[j] = keys::AggHasher{}(block.keys[j]);
            cache.Map<Kind>(cache.ShardOf(hashes[j])).prefetch(hashes[j]);
          }
        }
        for (std::uint64_t j = 0; j < m; ++j) {
          std::uint64_t* slot = Find<Kind>(cache, block.keys[j], hashes[j]);
          if (slot == nullptr) {
            MarkNull(node_ids, null_bits, position[j]);
            continue;
          }
          std::uint64_t value = LoadSlot(slot);
          if (value == kNoResult) {
            if (!args) args.emplace(MakeArguments());
            const Object result = Evaluate(block.keys[j], *args);
            value = Record(slot, result);
          }
          if (value >= kFailedResult && value < kNullResult) Raise(value - kFailedResult);
          if (value == kNullResult) {
            MarkNull(node_ids, null_bits, position[j]);
          } else if (node_ids != nullptr) {
            node_ids[position[j]] = static_cast<W>(value);
          }
        }
      }
    } catch (...) {
      RethrowWithTrail(ScannerName<W>());
    }
  }

  // Raises a failed key's kept error on this thread: its message, then the
  // names it had passed.
  [[noreturn]] void Raise(std::uint64_t failure) const {
    const Failure& kept = column.failures_[failure];
    const Exception error(kept.code, kept.message.c_str());
    AppendTrail(kept.names);
    throw error;
  }

  template <class W>
  static const char* ScannerName() {
    if constexpr (sizeof(W) == 1) return "qor::zo::engine::BlockScanner<unsigned char>::operator()";
    if constexpr (sizeof(W) == 2) return "qor::zo::engine::BlockScanner<unsigned short>::operator()";
    if constexpr (sizeof(W) == 4) return "qor::zo::engine::BlockScanner<unsigned int>::operator()";
    return "qor::zo::engine::BlockScanner<unsigned __int64>::operator()";
  }

  template <class W>
  void Dispatch(std::uint64_t count, const std::uint64_t* rows, ScanType scan, W* node_ids,
                std::uint64_t* null_bits) const {
    detail::WithSource(*column.relation_, [&](auto source) {
      using Source = decltype(source);
      switch (column.Cache().Kind()) {
        case 0: return Scan<0, Source>(count, rows, scan, node_ids, null_bits);
        case 1: return Scan<1, Source>(count, rows, scan, node_ids, null_bits);
        case 2: return Scan<2, Source>(count, rows, scan, node_ids, null_bits);
        case 3: return Scan<3, Source>(count, rows, scan, node_ids, null_bits);
        case 4: return Scan<4, Source>(count, rows, scan, node_ids, null_bits);
        case 5: return Scan<5, Source>(count, rows, scan, node_ids, null_bits);
        default: return Scan<6, Source>(count, rows, scan, node_ids, null_bits);
      }
    });
  }

  // One pending key of the result assignment.
  struct Entry {
    std::uint64_t* slot;
    Object result;
    std::uint64_t failure;  // index of its kept error, kNoFailure when it has a result
  };
  static constexpr std::uint64_t kNoFailure = ~std::uint64_t{0};

  // The entries of one result assignment, on the request's heap, each a
  // pending key with no result yet; they are made on several threads a
  // chunk at a time, since a million entries made on one thread cost tens
  // of milliseconds of first touches of their pages.
  class Entries {
   public:
    Entries(const qor::allocator<Entry>& allocator, std::uint64_t n, std::uint32_t threads)
        : allocator_(allocator), n_(n), made_(qor::allocator<std::uint8_t>(allocator)) {
      if (n_ == 0) return;
      data_ = allocator_.allocate(static_cast<std::size_t>(n_));
      try {
        made_.assign(static_cast<std::size_t>((n_ + kChunk - 1) / kChunk), 0);
        const std::uint64_t chunks = made_.size();
        qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, chunks, BaseGrain(chunks, threads, 1)),
                          [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                            for (std::uint64_t c = range.begin(); c < range.end(); ++c) {
                              for (std::uint64_t i = c * kChunk; i < std::min(n_, (c + 1) * kChunk); ++i) {
                                new (data_ + i) Entry{nullptr, Object(), kNoFailure};
                              }
                              made_[c] = 1;
                            }
                          });
      } catch (...) {
        Release();
        throw;
      }
    }
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    ~Entries() { Release(); }

    std::uint64_t size() const noexcept { return n_; }
    Entry& operator[](std::uint64_t i) noexcept { return data_[i]; }
    Entry* begin() noexcept { return data_; }
    Entry* end() noexcept { return data_ + n_; }

   private:
    static constexpr std::uint64_t kChunk = 0x4000;
    void Release() noexcept {
      if (data_ == nullptr) return;
      for (std::uint64_t c = 0; c < made_.size(); ++c) {
        if (made_[c] == 0) continue;
        for (std::uint64_t i = c * kChunk; i < std::min(n_, (c + 1) * kChunk); ++i) data_[i].~Entry();
      }
      allocator_.deallocate(data_, static_cast<std::size_t>(n_));
      data_ = nullptr;
    }

    qor::allocator<Entry> allocator_;
    Entry* data_ = nullptr;
    std::uint64_t n_;
    qor::vector<std::uint8_t> made_;  // per chunk: its entries are made
  };

  // The errors of the keys that fail during the result assignment, one
  // entry per distinct error (code and text).
  class Failures {
   public:
    explicit Failures(qor::vector<Failure>& kept) : kept_(kept) {}

    // Keeps the error in flight, whose text follows before on the calling
    // thread's trail; returns its index.
    std::uint64_t Keep(const Exception& error, const std::string& before) {
      const std::string text = CurrentTrail();
      std::string message;
      std::string names;
      if (text.empty()) {
        message = error.what();  // the thread keeps no trail
      } else {
        const std::size_t start = text.compare(0, before.size(), before) == 0 ? before.size() : 0;
        // The exception reads the trail behind its message as what follows
        // the message's length from the trail's start, so that length is the
        // text's length less that trail's.
        const std::size_t behind = std::strlen(error.GetStackTrace());
        const std::size_t length = text.size() >= behind ? text.size() - behind : 0;
        const std::size_t end = std::min(text.size(), start + length);
        message = text.substr(start, end - start);
        names = text.substr(end);
      }
      std::string key = std::to_string(error.GetErrorCode()) + ':' + message + '\0' + names;
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto [at, added] = index_.emplace(std::move(key), kept_.size());
      if (added) {
        try {
          kept_.push_back(Failure{error.GetErrorCode(), std::move(message), std::move(names)});
        } catch (...) {
          index_.erase(at);
          throw;
        }
      }
      return at->second;
    }

   private:
    qor::vector<Failure>& kept_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::uint64_t> index_;
  };

  // Numbers the results of the entries that did not fail: one bulk load of
  // the column's dictionary, which gives the new distinct values keys in
  // ascending value order after those it holds and a value it holds its own
  // key, as inserting them one by one in ascending order would. A result of
  // another type than the dictionary's is converted first; when conversions
  // fail, the least such result in value order raises its insertion error,
  // whatever the split. A cancel or a failure leaves every key pending
  // (values the load indexed stay, and a later assignment finds them).
  template <class T>
  void Number(Entries& entries, std::uint32_t threads) const {
    const ResultFormat* format = FormatOf(column.expression_);
    const auto allocator = qor::allocator<std::uint64_t>(column.context_.GetAllocator());
    const std::uint64_t n = entries.size();
    if (n == 0) return;
    // The values in the dictionary's slot form; failed keys and null results
    // are null rows of the load.
    qor::vector<std::uint64_t> slots(n, 0, allocator);
    qor::vector<std::uint64_t> nulls((n + 63) / 64, 0, allocator);
    std::atomic<bool> any_null{false};
    std::mutex unconverted_lock;
    qor::vector<std::uint64_t> unconverted(allocator);  // entries whose conversion failed
    // Converts a result of another type to T in place; raises what the
    // conversion raises.
    const auto convert = [format](Object& result) {
      if (result.GetIndex() == ValueTraits<T>::kCode) return;
      VisitValueType(result.GetIndex(), [&]<class U>(std::type_identity<U>) {
        if constexpr (!std::is_same_v<U, T>) SetTypedValue(result, ConvertValue<T>(GetTypedValue<U>(result), format));
      });
    };
    const auto words = [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
      try {
        const std::string before = CurrentTrail();
        bool null_seen = false;
        for (std::uint64_t w = range.begin(); w < range.end(); ++w) {
          if ((w - range.begin()) % (detail::kChunkRows / 64) == 0) column.context_.ThrowIfCanceled();
          std::uint64_t word = 0;
          for (std::uint64_t i = w * 64; i < std::min(n, w * 64 + 64); ++i) {
            Object& result = entries[i].result;
            if (entries[i].failure != kNoFailure || !result.HasValue()) {
              word |= std::uint64_t{1} << (i % 64);
              continue;
            }
            try {
              convert(result);
            } catch (...) {
              // Tried again below, in value order.
              PutTrailBack(before);
              word |= std::uint64_t{1} << (i % 64);
              const std::lock_guard<std::mutex> hold(unconverted_lock);
              unconverted.push_back(i);
              continue;
            }
            slots[i] = SlotOf<T>(GetTypedValue<T>(result));
          }
          nulls[w] = word;
          null_seen |= word != 0;
        }
        if (null_seen) any_null.store(true, std::memory_order_relaxed);
      } catch (...) {
        RethrowWithTrail("lambda [](const tbb::blocked_range<unsigned __int64> &)->void::operator()");
      }
    };
    const std::uint64_t word_count = nulls.size();
    {
      const std::uint32_t requested = RequestFor(n, threads);
      CalculateCpuResource grant(requested);
      const std::uint64_t grain =
          std::max<std::uint64_t>(1, GrainFor(n, threads, grant.GetNumThreads(), requested) / 64);
      qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, word_count, grain), words);
    }
    // The conversions that failed, again on this thread from the least
    // result: the first that fails again raises its insertion error.
    std::sort(unconverted.begin(), unconverted.end(),
              [&](std::uint64_t a, std::uint64_t b) { return entries[a].result < entries[b].result; });
    const std::string before = CurrentTrail();
    for (const std::uint64_t i : unconverted) {
      Object& result = entries[i].result;
      bool converted = true;
      try {
        convert(result);
      } catch (...) {
        converted = false;
      }
      if (!converted) {
        PutTrailBack(before);
        InsertObject(*column.dictionary_, column.dictionary_->End(), result, format);
        convert(result);  // when the insertion passed, so does this
      }
      slots[i] = SlotOf<T>(GetTypedValue<T>(result));
      nulls[i / 64] &= ~(std::uint64_t{1} << (i % 64));
    }
    qor::vector<std::uint64_t> keys(n, 0, allocator);
    const std::function<void()> check = [&context = column.context_] { context.ThrowIfCanceled(); };
    // The keys of the distinct values in value order, which keys names by
    // number when the results are loaded in value order; else empty, and
    // keys holds the keys themselves.
    Numbers distinct_keys{qor::default_init_allocator<std::uint64_t>(column.context_.GetAllocator().heap())};
    if constexpr (kHasOrderWord<T>) {
      distinct_keys = LoadInValueOrder<T>(slots, nulls, threads, keys.data(), check);
    } else {
      static_cast<Dictionary::Typed<T>*>(column.dictionary_->Get())
          ->BulkLoad(n, slots.data(), any_null.load() ? nulls.data() : nullptr, std::max<std::uint32_t>(1, threads),
                     keys.data(), &check);
    }
    column.context_.ThrowIfCanceled();
    std::atomic<std::uint64_t> numbered{0};
    ForChunks(n, threads, [&](std::uint64_t begin, std::uint64_t end) {
      std::uint64_t own = 0;
      for (std::uint64_t i = begin; i < end; ++i) {
        const Entry& e = entries[i];
        if (e.failure != kNoFailure) continue;
        if (!e.result.HasValue()) {
          StoreSlot(e.slot, kNullResult);
        } else {
          StoreSlot(e.slot, distinct_keys.empty() ? keys[i] : distinct_keys[keys[i]]);
        }
        ++own;
      }
      numbered.fetch_add(own, std::memory_order_relaxed);
    });
    column.pending_ -= numbered.load();
  }

  // body(begin, end) over [0, n) in chunks of kChunkRows on up to threads
  // threads.
  template <class Body>
  static void ForChunks(std::uint64_t n, std::uint32_t threads, const Body& body) {
    const std::uint64_t chunks = (n + detail::kChunkRows - 1) / detail::kChunkRows;
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, chunks, BaseGrain(chunks, threads, 1)),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        for (std::uint64_t c = range.begin(); c < range.end(); ++c) {
                          body(c * detail::kChunkRows, std::min(n, (c + 1) * detail::kChunkRows));
                        }
                      });
  }

  // The bulk load of the results (slots, null bits) of a type whose order
  // is that of its words: the results are sorted by (order word, place) on
  // several threads, the first of each run of equal values stands for the
  // run, and those distinct values go to the dictionary in ascending order,
  // which takes them without gathering or sorting them again. Each result
  // gets the number of its value in keys, and the returned keys of the
  // numbers are those the general load gives (the first of equal values in
  // place order is the one stored); empty when every result is null.
  using Numbers = qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>;
  template <class T>
  Numbers LoadInValueOrder(const qor::vector<std::uint64_t>& slots, const qor::vector<std::uint64_t>& nulls,
                        std::uint32_t threads, std::uint64_t* keys, const std::function<void()>& check) const {
    const auto heap = column.context_.GetAllocator().heap();
    const std::uint64_t n = slots.size();
    const std::uint64_t chunks = (n + detail::kChunkRows - 1) / detail::kChunkRows;
    const auto is_null = [&](std::uint64_t i) { return (nulls[i / 64] >> (i % 64) & 1) != 0; };
    // starts[c]: the first place of chunk c's results among all, counted
    // from the null words (a chunk's rows fill whole words but the last).
    static_assert(detail::kChunkRows % 64 == 0);
    qor::vector<std::uint64_t> starts(chunks + 1, 0, qor::allocator<std::uint64_t>(heap));
    for (std::uint64_t w = 0; w < nulls.size(); ++w) {
      const std::uint64_t rows = std::min<std::uint64_t>(64, n - w * 64);
      starts[w * 64 / detail::kChunkRows + 1] += rows - static_cast<std::uint64_t>(std::popcount(nulls[w]));
    }
    for (std::uint64_t c = 0; c < chunks; ++c) starts[c + 1] += starts[c];
    using Ranked = WordPlace;
    const std::uint64_t m = starts[chunks];
    qor::vector<Ranked, qor::default_init_allocator<Ranked>> ranked(static_cast<std::size_t>(m),
                                                                    qor::default_init_allocator<Ranked>(heap));
    // The bits in which some two words differ: the sort orders by those alone.
    DifferingBits differ;
    ForChunks(n, threads, [&](std::uint64_t begin, std::uint64_t end) {
      check();
      std::uint64_t at = starts[begin / detail::kChunkRows];
      DifferingBits::Local words;
      for (std::uint64_t i = begin; i < end; ++i) {
        if (is_null(i)) continue;
        const std::uint64_t word = OrderWord(ValueOfSlot<T>(slots[i]));
        ranked[at++] = Ranked{word, i};
        words.Add(word);
      }
      differ.Join(words);
    });
    // In place order, so a stable sort by word leaves them in (word, place)
    // order.
    if (const std::uint64_t bits = differ.Bits(); bits != 0) {
      qor::vector<Ranked, qor::default_init_allocator<Ranked>> scratch(static_cast<std::size_t>(m),
                                                                       qor::default_init_allocator<Ranked>(heap));
      try {
        RadixSortPairsByBits(ranked.data(), scratch.data(), m, bits, std::max<std::uint32_t>(1, threads), heap, check);
      } catch (...) {
        RethrowWithTrail("qor::parallel_sort");
      }
    }
    check();
    // The distinct values: each run's first result; keys[place] holds the
    // number of its run until the load gives the runs their keys.
    const std::uint64_t ranked_chunks = (m + detail::kChunkRows - 1) / detail::kChunkRows;
    qor::vector<std::uint64_t> runs(ranked_chunks + 1, 0, qor::allocator<std::uint64_t>(heap));
    const auto starts_run = [&](std::uint64_t j) { return j == 0 || ranked[j].word != ranked[j - 1].word; };
    ForChunks(m, threads, [&](std::uint64_t begin, std::uint64_t end) {
      std::uint64_t count = 0;
      for (std::uint64_t j = begin; j < end; ++j) count += starts_run(j) ? 1 : 0;
      runs[begin / detail::kChunkRows + 1] = count;
    });
    for (std::uint64_t c = 0; c < ranked_chunks; ++c) runs[c + 1] += runs[c];
    const std::uint64_t d = runs[ranked_chunks];
    if (d == 0) return Numbers(qor::default_init_allocator<std::uint64_t>(heap));
    qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>> distinct(
        static_cast<std::size_t>(d), qor::default_init_allocator<std::uint64_t>(heap));
    ForChunks(m, threads, [&](std::uint64_t begin, std::uint64_t end) {
      // The number of the run before the chunk's first (wrapping before 0).
      std::uint64_t run = runs[begin / detail::kChunkRows] - 1;
      for (std::uint64_t j = begin; j < end; ++j) {
        if (starts_run(j)) distinct[++run] = slots[ranked[j].place];
        keys[ranked[j].place] = run;
      }
    });
    Numbers distinct_keys(static_cast<std::size_t>(d), qor::default_init_allocator<std::uint64_t>(heap));
    static_cast<Dictionary::Typed<T>*>(column.dictionary_->Get())
        ->BulkLoad(d, distinct.data(), nullptr, std::max<std::uint32_t>(1, threads), distinct_keys.data(), &check);
    check();
    return distinct_keys;
  }

  // Evaluates every pending key in parallel and numbers the results in
  // ascending value order. Runs under the exclusive lock.
  template <int Kind>
  void Assign() const {
    const ResultCache& cache = column.Cache();
    using Key = typename keys::KeyOf<Kind>::type;
    const auto allocator = qor::allocator<void>(column.context_.GetAllocator());
    // The pending keys, counted and then gathered shard by shard on several
    // threads: the entries of shard s start at starts[s].
    const std::uint64_t shards = cache.ShardCount();
    const std::uint64_t shard_grain =
        std::max<std::uint64_t>(1, shards / std::max<std::uint32_t>(1, column.context_.GetNumThreads()));
    qor::vector<std::uint64_t> starts(shards + 1, 0, qor::allocator<std::uint64_t>(allocator));
    const auto for_pending = [&](const auto& body) {
      qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, shards, shard_grain),
                        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                          for (std::uint64_t s = range.begin(); s < range.end(); ++s) {
                            auto& map = cache.Map<Kind>(s);
                            std::uint64_t position = 0;
                            for (auto it = map.begin(); !(it == map.end()); ++it, ++position) {
                              if (position % detail::kChunkRows == 0) column.context_.ThrowIfCanceled();
                              // Slots numbered by reads keep their node ids.
                              if (LoadSlot(it.slot()) != kNoResult) continue;
                              body(s, it);
                            }
                          }
                        });
    };
    if (column.pending_ == cache.Size()) {
      // No key has a result yet: every key of a shard is pending.
      for (std::uint64_t s = 0; s < shards; ++s) starts[s + 1] = cache.Map<Kind>(s).size();
    } else {
      for_pending([&](std::uint64_t s, auto&) { ++starts[s + 1]; });
    }
    for (std::uint64_t s = 0; s < shards; ++s) starts[s + 1] += starts[s];
    const std::uint32_t threads = column.context_.GetNumThreads();
    Entries entries(qor::allocator<Entry>(allocator), starts[shards], threads);
    qor::vector<const Key*, qor::default_init_allocator<const Key*>> keys{
        qor::default_init_allocator<const Key*>(allocator)};
    if constexpr (Kind != keys::kArray) keys.resize(static_cast<std::size_t>(starts[shards]));
    qor::vector<std::uint64_t> next(starts.begin(), starts.end() - 1, qor::allocator<std::uint64_t>(allocator));
    for_pending([&](std::uint64_t s, auto& it) {
      const std::uint64_t i = next[s]++;
      entries[i].slot = it.slot();
      if constexpr (Kind != keys::kArray) keys[i] = &it.key();
    });
    const std::uint64_t n = entries.size();
    // Only an assignment that ends marks failed slots: an earlier one that
    // failed left no slot naming a kept error.
    column.failures_.clear();
    Failures failures(column.failures_);
    const std::optional<BlockArithmetic> block =
        BlockArithmeticOn() ? PlanBlockArithmetic(column.expression_, *column.relation_, column.arguments_)
                            : std::nullopt;
    const BlockReaders readers =
        block ? BlockReaders{DirectValues(*column.relation_, column.arguments_[block->left], block->left_type),
                             DirectValues(*column.relation_, column.arguments_[block->right], block->right_type)}
              : BlockReaders{};
    {
      const std::uint32_t requested = RequestFor(n, threads, kMinEvaluateGrain);
      CalculateCpuResource grant(requested);
      const std::uint64_t grain = GrainFor(n, threads, grant.GetNumThreads(), requested, kMinEvaluateGrain);
      qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, grain),
                        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                          try {
                            const std::string before = CurrentTrail();
                            ArgumentValues args = MakeArguments();
                            bool done[kMaxBlockPairs];
                            for (std::uint64_t i = range.begin(); i < range.end(); ++i) {
                              if ((i - range.begin()) % detail::kChunkRows == 0) column.context_.ThrowIfCanceled();
                              if (block && (i - range.begin()) % kMaxBlockPairs == 0) {
                                const std::uint64_t last = std::min(range.end(), i + kMaxBlockPairs);
                                const auto key_at = [&](std::uint64_t j) -> decltype(auto) {
                                  if constexpr (Kind == keys::kArray) {
                                    return KeyOfSlot(cache.Map<Kind>(), entries[j].slot);
                                  } else {
                                    return *keys[j];
                                  }
                                };
                                EvaluateBlock(*block, readers, entries, i, last, key_at, done, before);
                              }
                              if (block && done[(i - range.begin()) % kMaxBlockPairs]) continue;
                              Entry& e = entries[i];
                              try {
                                if constexpr (Kind == keys::kArray) {
                                  // The array map's key is its position.
                                  e.result = Evaluate(KeyOfSlot(cache.Map<Kind>(), e.slot), args);
                                } else {
                                  e.result = Evaluate(*keys[i], args);
                                }
                              } catch (const Exception& error) {
                                // A cancel ends the pass; another failure is
                                // kept for the reads that meet the key.
                                column.context_.ThrowIfCanceled();
                                e.result.SetNull();
                                e.failure = failures.Keep(error, before);
                                PutTrailBack(before);
                              }
                            }
                          } catch (...) {
                            RethrowWithTrail("lambda [](const tbb::blocked_range<unsigned __int64> &)->void::operator()");
                          }
                        });
    }
    VisitValueType(column.dictionary_->GetValueType(),
                   [&]<class T>(std::type_identity<T>) { Number<T>(entries, threads); });
    // A failed key stays pending and keeps its error from here on.
    for (const Entry& e : entries) {
      if (e.failure != kNoFailure) StoreSlot(e.slot, kFailedResult + e.failure);
    }
    if (column.pending_ == 0) column.complete_.store(true, std::memory_order_release);
  }

  // The values of an argument's int64 or double dictionary as words, read
  // straight from its value pages: for a stored table's column, whose reads
  // by node id are the dictionary's values and cannot fail; else empty, and
  // the values are read through the relation.
  class DirectValues {
   public:
    DirectValues() = default;
    DirectValues(const Relation& relation, std::uint16_t c, std::int32_t type) {
      if (relation.GetKind() != 0) return;
      const std::shared_ptr<Dictionary>& dictionary = static_cast<const NormalRelation&>(relation).GetColumn(c)
                                                          ->GetDictionary();
      if (dictionary == nullptr || dictionary->GetValueType() != type) return;
      if (type == ValueTraits<std::int64_t>::kCode) ints_ = &dictionary->GetPagedArray<std::int64_t>();
      if (type == ValueTraits<double>::kCode) doubles_ = &dictionary->GetPagedArray<double>();
    }
    explicit operator bool() const noexcept { return ints_ != nullptr || doubles_ != nullptr; }
    void Prefetch(std::uint64_t id) const noexcept {
      if (ints_ != nullptr) __builtin_prefetch(ints_->At(id));
      if (doubles_ != nullptr) __builtin_prefetch(doubles_->At(id));
    }
    std::uint64_t Word(std::uint64_t id) const noexcept {
      if (ints_ != nullptr) return static_cast<std::uint64_t>(*ints_->At(id));
      return std::bit_cast<std::uint64_t>(*doubles_->At(id));
    }

   private:
    const PagedArray<std::int64_t>* ints_ = nullptr;
    const PagedArray<double>* doubles_ = nullptr;
  };
  struct BlockReaders {
    DirectValues left;
    DirectValues right;
  };

  // The results of the entries [first, last) whose arguments are not null,
  // computed at once by plan; done[j] says whether entry first + j has its
  // result. A block that could raise (or whose reads fail) leaves every
  // entry to the evaluation of its own, which raises what it raises.
  template <class KeyAt>
  void EvaluateBlock(const BlockArithmetic& plan, const BlockReaders& readers, Entries& entries, std::uint64_t first,
                     std::uint64_t last, const KeyAt& key_at, bool* done, const std::string& before) const {
    std::fill(done, done + (last - first), false);
    std::uint64_t a[kMaxBlockPairs];
    std::uint64_t b[kMaxBlockPairs];
    std::uint64_t r[kMaxBlockPairs];
    std::uint64_t at[kMaxBlockPairs];
    std::size_t m = 0;
    const KeyLayout& layout = column.plan_.layout;
    // The node id of argument k in key, or none for a null argument.
    const auto field = [&](const auto& key, std::size_t k) -> std::optional<std::uint64_t> {
      const std::uint64_t id = keys::KeyField(key, layout[k].offset, layout[k].width);
      if (id == 0 && layout[k].null_bit != keys::kNoNullBit && keys::KeyBit(key, layout[k].null_bit)) {
        return std::nullopt;
      }
      return id;
    };
    const auto value = [&](std::size_t k, std::int32_t type, std::uint64_t id) {
      const std::uint16_t c = column.arguments_[k];
      return type == 1 ? static_cast<std::uint64_t>(engine::GetValueByNodeID<std::int64_t>(*column.relation_, c, id))
                       : std::bit_cast<std::uint64_t>(engine::GetValueByNodeID<double>(*column.relation_, c, id));
    };
    try {
      // The node ids first (a and b), the values read in a second pass, so
      // that the direct reads' cache misses overlap.
      for (std::uint64_t j = first; j < last; ++j) {
        const auto& key = key_at(j);
        const std::optional<std::uint64_t> x = field(key, plan.left);
        const std::optional<std::uint64_t> y = field(key, plan.right);
        if (!x || !y) continue;
        a[m] = *x;
        b[m] = *y;
        readers.left.Prefetch(*x);
        readers.right.Prefetch(*y);
        at[m++] = j;
      }
      const auto read = [&](const DirectValues& direct, std::size_t k, std::int32_t type, std::uint64_t* ids) {
        if (direct) {
          for (std::size_t i = 0; i < m; ++i) ids[i] = direct.Word(ids[i]);
        } else {
          for (std::size_t i = 0; i < m; ++i) ids[i] = value(k, type, ids[i]);
        }
      };
      read(readers.left, plan.left, plan.left_type, a);
      read(readers.right, plan.right, plan.right_type, b);
    } catch (...) {
      PutTrailBack(before);
      return;
    }
    if (m == 0 || !ComputeBlock(plan, a, b, m, r)) return;
    for (std::size_t j = 0; j < m; ++j) {
      Object& result = entries[at[j]].result;
      if (plan.type == 1) {
        result.SetInt64(static_cast<std::int64_t>(r[j]));
      } else {
        result.SetDouble(std::bit_cast<double>(r[j]));
      }
      done[at[j] - first] = true;
    }
  }

  static std::uint64_t KeyOfSlot(ResultCache::ArrayMap& map, const std::uint64_t* slot) {
    return static_cast<std::uint64_t>(slot - map.begin().slot()) + map.begin().key();
  }
};

ExprColumn::ExprColumn(const Context& context, const std::shared_ptr<const Relation>& relation, Expression expression,
                       qor::vector<std::uint16_t> arguments)
    : ExprColumn(context, relation, std::move(expression), std::move(arguments), nullptr) {}

ExprColumn::ExprColumn(const Context& context, const std::shared_ptr<const Relation>& relation, Expression expression,
                       qor::vector<std::uint16_t> arguments, const TriboolBitmap* selection) try
    : context_(context.WithoutResourcePool()),
      relation_(relation),
      arguments_(qor::allocator<std::uint16_t>(context_.GetAllocator())),
      failures_(qor::allocator<Failure>(context_.GetAllocator())) {
  if (!relation_) throw Exception(kInternal, "relation is null.");
  for (const std::uint16_t c : arguments) CheckColumnId(*relation_, c);
  CheckArgumentIds(expression, arguments.size());
  expression_ = RemapArguments(expression, arguments, arguments_);
  void* heap = context_.GetAllocator().heap();
  plan_ = MakeKeyPlan(context_, *relation_, arguments_, heap);
  const int type = expression_.GetResultType(ActualDefinitionOf(*relation_), arguments_);
  if (type < 0 || type > 9) throw Exception(kInternal, "Invalid result type of expression.");
  result_type_ = type;
  dictionary_ = std::make_shared<Dictionary>(type, context_.GetHeap());
  // The selection is the caller's and may change once this returns: its
  // keys are collected now. Without one they wait for the first read, but
  // for a source without rows, whose column is complete at once.
  if (selection != nullptr) {
    const SelectionBits bits{selection->TrueRows(), selection->NotFalseRows()};
    BuildCache(&bits);
  } else if (relation_->GetNumAllocatedRows() == 0) {
    BuildCache(nullptr);
  }
} catch (...) {
  RethrowWithTrail("qor::zo::engine::ExprColumn::ExprColumn");
}

void ExprColumn::BuildCache(const SelectionBits* selection) const {
  std::unique_ptr<ResultCache> cache = BuildResultCache(context_, *relation_, arguments_, plan_, selection);
  // No reader sees pending_ or the cache before cached_ says so.
  pending_ = cache->Size();
  cache_ = std::move(cache);
  if (pending_ == 0) complete_.store(true, std::memory_order_release);
  cached_.store(true, std::memory_order_release);
}

const ResultCache& ExprColumn::Cache() const {
  if (!cached_.load(std::memory_order_acquire)) {
    // Readers that meet a cache being built wait for it; a failed build
    // leaves none, and the next reader builds it again.
    const std::lock_guard<std::mutex> hold(cache_lock_);
    if (!cached_.load(std::memory_order_relaxed)) {
      try {
        BuildCache(nullptr);
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::ExprColumn::Cache");
      }
    }
  }
  return *cache_;
}

ExprColumn::~ExprColumn() = default;

std::uint64_t ExprColumn::GetNumAllocatedRows() const { return relation_->GetNumAllocatedRows(); }

std::int32_t ExprColumn::Precision() const {
  switch (expression_.GetExprType()) {
    case ExprType::Composite: return expression_.As<CompositeExpr>().GetPrecision();
    case ExprType::Subquery: return expression_.As<SubqueryExpr>().GetPrecision();
    default: return 0;
  }
}

std::int32_t ExprColumn::Scale() const {
  switch (expression_.GetExprType()) {
    case ExprType::Composite: return expression_.As<CompositeExpr>().GetScale();
    case ExprType::Subquery: return expression_.As<SubqueryExpr>().GetScale();
    default: return -1;
  }
}

std::int32_t ExprColumn::GetCompressMode() const {
  const std::uint64_t keys = Cache().Size();
  if (keys <= 0x100) return 0;
  if (keys <= 0x10000) return 1;
  if (keys <= 0x100000000ull) return 2;
  return 3;
}

void ExprColumn::BuildDictionary() const {
  // Once the result assignment has run (or every key was read), the
  // dictionary is never written again.
  if (assigned_.load(std::memory_order_acquire) || complete_.load(std::memory_order_acquire)) return;
  const ResultCache& cache = Cache();
  ExclusiveHold hold(lock_);
  if (!assigned_.load(std::memory_order_relaxed) && !complete_.load(std::memory_order_acquire)) {
    const State state{*this};
    switch (cache.Kind()) {
      case 0: state.Assign<0>(); break;
      case 1: state.Assign<1>(); break;
      case 2: state.Assign<2>(); break;
      case 3: state.Assign<3>(); break;
      case 4: state.Assign<4>(); break;
      case 5: state.Assign<5>(); break;
      default: state.Assign<6>(); break;
    }
  }
  assigned_.store(true, std::memory_order_release);
  // A cancel during the assignment ends the call with its error.
  context_.ThrowIfCanceled();
}

std::uint64_t ExprColumn::GetNumKeys() const {
  try {
    BuildDictionary();
    if (complete_.load(std::memory_order_acquire)) return dictionary_->KeyBound();
    SharedHold hold(lock_);
    return dictionary_->KeyBound();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExprColumn::GetNumKeys");
  }
}

std::shared_ptr<Dictionary> ExprColumn::GetDictionary() const {
  try {
    BuildDictionary();
    return dictionary_;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExprColumn::GetDictionary");
  }
}

std::uint64_t ExprColumn::FindNodeID(const String& value) const {
  try {
    const std::shared_ptr<Dictionary> dictionary = GetDictionary();
    if (complete_.load(std::memory_order_acquire)) return dictionary->Find(value);
    SharedHold hold(lock_);
    return dictionary->Find(value);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExprColumn::FindNodeID");
  }
}

template <class W>
std::pair<const W*, const std::uint64_t*> ExprColumn::Read(std::uint64_t count, const std::uint64_t* rows,
                                                           ScanType scan, W* node_ids, std::uint64_t* null_bits) const {
  try {
    if (count != 0 && (node_ids != nullptr || null_bits != nullptr)) {
      State{*this}.Dispatch(count, rows, scan, node_ids, null_bits);
    }
    return {node_ids, null_bits};
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExprColumn::BlockReadNodeID");
  }
}

#define TV_EXPR_COLUMN_READ_DEF(W)                                                                               \
  std::pair<const W*, const std::uint64_t*> ExprColumn::ReadNodeIDBlock(                                         \
      std::uint64_t count, const std::uint64_t* rows, ScanType scan, W* node_ids, std::uint64_t* null_bits) const { \
    return Read<W>(count, rows, scan, node_ids, null_bits);                                                      \
  }
TV_FOR_EACH_NODE_ID_WIDTH(TV_EXPR_COLUMN_READ_DEF)
#undef TV_EXPR_COLUMN_READ_DEF

std::uint64_t ExprColumn::GetNodeID(std::uint64_t row) const {
  try {
    std::uint64_t node_id = 0;
    std::uint64_t null_word = 0;
    Read<std::uint64_t>(1, &row, kRandom, &node_id, &null_word);
    return null_word != 0 ? 0 : node_id;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExprColumn::GetNodeID");
  }
}

bool ExprColumn::IsNull(std::uint64_t row) const {
  std::uint64_t node_id = 0;
  std::uint64_t null_word = 0;
  Read<std::uint64_t>(1, &row, kRandom, &node_id, &null_word);
  return null_word != 0;
}


// A node id the dictionary never gave out (a null cell's 0 in an empty
// dictionary) and a type other than the dictionary's are refused instead of
// read out of bounds.
#define TV_EXPR_COLUMN_VALUE_DEF(T)                                                                \
  ColumnValue<T> ExprColumn::ValueByNodeID(std::uint64_t node_id, std::type_identity<T>) const {   \
    try {                                                                                          \
      if (dictionary_->GetValueType() != ValueTraits<T>::kCode)                                    \
        throw Exception(error::kInvalidDataType, "invalid data type.");                            \
      /* A complete column's dictionary is read without the lock. */                               \
      std::optional<SharedHold> hold;                                                              \
      if (!complete_.load(std::memory_order_acquire)) hold.emplace(lock_);                         \
      if (node_id >= dictionary_->KeyBound()) throw Exception(kInternal, "node id out of range."); \
      return *dictionary_->ValueAt<T>(node_id);                                                    \
    } catch (...) {                                                                                \
      RethrowWithTrail("qor::zo::engine::ExprColumn::GetValue");                                   \
    }                                                                                              \
  }
TV_VALUE_TYPES(TV_EXPR_COLUMN_VALUE_DEF)
#undef TV_EXPR_COLUMN_VALUE_DEF

}  // namespace qor::zo::engine
