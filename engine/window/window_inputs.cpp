/*
 * Prepares, once per relation, what window walks read again and again: node ids by position, bits
 * where column values change, values by node id, and copies in stored-row order. Node ids come
 * first: a value table, a decimal form or a row copy is refused for a column whose ids have not
 * been read whole. Finished results go into lists searched by column, kind or column set, so a
 * repeated request finds the earlier one. Loops over rows are split among threads and check for
 * cancellation, but the lists are changed without a lock, by the calling thread outside those
 * loops.
 */
#include "engine/window/window_inputs.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>

#include "engine/base/huge_pages.h"
#include "engine/base/parallel.h"
#include "engine/exec/context.h"
#include "engine/exec/row_order_sums.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/ordered_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/typed_dictionary.h"
#include "engine/window/window_reader.h"

namespace qor::zo::engine::window_agg {
namespace {

constexpr std::uint64_t kMinGrain = std::uint64_t{1} << 16;

// A value table is made for a column of at most this many node ids per
// row, and at least this many allowed.
constexpr std::uint64_t kTableIdsPerRow = 4;
constexpr std::uint64_t kMinTableIds = std::uint64_t{1} << 16;
// Every node id of the column is converted, without a look at the rows,
// when there are at least this many rows per node id.
constexpr std::uint64_t kAllIdsPerRow = 8;
// With the sign bit cleared, the bits of doubles compare as unsigned integers in the order of
// their magnitudes, and a NaN lands above infinity.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kMagnitudeBits = ~kSignBit;

// Gives one piece per thread but never fewer than 65536 rows: 1,000,000 rows on 4 threads make
// pieces of 250,000, while 100,000 rows on 8 threads would give 12,500 and are raised to 65,536.
std::uint64_t GrainOf(const Context& context, std::uint64_t n) {
  const std::uint64_t threads = std::max<std::uint32_t>(1, context.GetNumThreads());
  return std::max(kMinGrain, (n + threads - 1) / threads);
}

// f(p, count) over [first, end) in pieces of the check's rows, the
// request's cancellation checked before each.
template <class F>
void InChecks(const Context& context, std::uint64_t first, std::uint64_t end, const F& f) {
  for (std::uint64_t p = first; p < end; p += RowCheck::kCheckRows) {
    context.ThrowIfCanceled();
    f(p, std::min(end - p, RowCheck::kCheckRows));
  }
}

// The node ids of every position of a column, on the context's threads.
NodeIds ReadNodeIds(const Context& context, const Relation& relation, std::uint16_t column, std::uint64_t n) {
  NodeIds keys = NewNodeIds(context.GetAllocator().heap(), n);
  // Both ways below begin by reading position 0, which an empty relation does not have.
  if (n == 0) return keys;
  const std::uint64_t grain = GrainOf(context, n);
  // An order that keeps its sort columns' node ids hands them over in
  // position order (the first call makes the order).
  if (const auto* ordered = dynamic_cast<const OrderedRelation*>(&relation);
      ordered != nullptr && ordered->ReadOrderedNodeIds(column, 0, 1, keys.data())) {
    // Position 0 is read again here, which only writes the same slot twice; the pieces do not
    // overlap, so no two threads share a slot.
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, grain),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        InChecks(context, range.begin(), range.end(), [&](std::uint64_t p, std::uint64_t count) {
                          ordered->ReadOrderedNodeIds(column, p, count, keys.data() + p);
                        });
                      });
    return keys;
  }
  const NodeIdReader reader(relation, column);
  // The first read on this thread: an order the relation makes on demand is
  // made here, before the other threads read.
  reader.Read(0, 1, keys.data());
  const auto read = [&](std::uint64_t first, std::uint64_t end) {
    InChecks(context, first, end,
             [&](std::uint64_t p, std::uint64_t count) { reader.ReadAll(p, count, keys.data() + p); });
  };
  // Position 0 is already in place from the first read, so both the single-thread read and the
  // parallel one start at 1.
  if (n <= grain) {
    read(1, n);
    return keys;
  }
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(1, n, grain),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) { read(range.begin(), range.end()); });
  return keys;
}

// Whether a column of data type converts to kind without a failure (and so
// without an error to raise where a row reads it).
bool ConvertsSafely(std::int32_t type, int kind) {
  // Equal codes need no conversion, and 1 read as 2 is the one other pair let through; for the
  // rest ValuesOf makes no table and returns null.
  return type == kind || (type == 1 && kind == 2);
}

// The largest magnitude among a row-order copy's values as doubles (NaN
// when one is), on the context's threads.
double LargestOf(const Context& context, const RowOrderValues& values, void* heap) {
  // Guards the three merged results; a range gathers its own high and low and takes the lock once,
  // at its end.
  std::mutex mutex;
  // Doubles: the bits of the largest magnitude (their order is the
  // magnitudes'); integers: the least and largest offsets.
  std::uint64_t largest = 0;
  // Starts at the highest value so that the first merged range replaces it; it stays there when
  // there are no rows.
  std::uint64_t least_offset = ~std::uint64_t{0};
  std::uint64_t largest_offset = 0;
  // (Floats: the bits of the largest float magnitude, widened at the end.)
  const bool doubles = values.What().kind == RowOrderValues::Kind::kDoubles;
  const bool floats = values.What().kind == RowOrderValues::Kind::kFloats;
  ForEachRange(RangesOf(context, values.Rows(), heap), [&](std::size_t, std::uint64_t first, std::uint64_t end) {
    std::uint64_t high = 0;
    std::uint64_t low = ~std::uint64_t{0};
    InChecks(context, first, end, [&](std::uint64_t p, std::uint64_t count) {
      if (doubles) {
        const auto* words = values.Data<std::uint64_t>();
        // Because NaN bits exceed those of infinity, the maximum keeps a NaN once it has met one.
        for (std::uint64_t r = p; r < p + count; ++r) high = std::max(high, words[r] & kMagnitudeBits);
        return;
      }
      if (floats) {
        const auto* words = values.Data<std::uint32_t>();
        for (std::uint64_t r = p; r < p + count; ++r) high = std::max<std::uint64_t>(high, words[r] & 0x7FFFFFFFu);
        return;
      }
      // Integers are held as unsigned distances from Base(), so the extreme offsets are the
      // extreme values, and the largest magnitude is at one of those two ends. With base -10 and
      // offsets 0 to 15 the values run from -10 to 5, and the result is max(10, 5) = 10.
      values.WithOffsets([&](const auto* offsets) {
        for (std::uint64_t r = p; r < p + count; ++r) {
          low = std::min<std::uint64_t>(low, offsets[r]);
          high = std::max<std::uint64_t>(high, offsets[r]);
        }
      });
    });
    const std::lock_guard<std::mutex> lock(mutex);
    largest = std::max(largest, high);
    least_offset = std::min(least_offset, low);
    largest_offset = std::max(largest_offset, high);
  });
  if (doubles) return std::bit_cast<double>(largest);
  if (floats) return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(largest)));
  // The sum is made unsigned so that it wraps instead of overflowing, and the absolute value is
  // taken as a double because the lowest int64 has no positive counterpart.
  const auto at = [&](std::uint64_t offset) {
    return std::fabs(static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(values.Base()) + offset)));
  };
  // Without rows the least offset is still its starting value and stands for no number, hence the
  // separate 0.
  return values.Rows() == 0 ? 0 : std::max(at(least_offset), at(largest_offset));
}

// Relaxed access is enough, since no other data is published through the flag.
std::atomic<bool> whole_column_paths{true};

}  // namespace

// The returned function holds the context by reference and must not outlive it.
std::function<void()> CancelCheck(const Context& context) {
  return [&context] { context.ThrowIfCanceled(); };
}

// Moves next_ although the method is const, so one RowCheck must not be shared by threads; the
// parallel loops here make one per range.
void RowCheck::Check(std::uint64_t p) const {
  context_.ThrowIfCanceled();
  next_ = p + kCheckRows;
}

bool WholeColumnPathsEnabled() noexcept { return whole_column_paths.load(std::memory_order_relaxed); }
void EnableWholeColumnPaths(bool enabled) noexcept { whole_column_paths.store(enabled, std::memory_order_relaxed); }

// node_ids may arrive with columns already read; ReadColumn leaves those as they are.
SharedInputs::SharedInputs(const Context& context, const Relation& relation, NodeIdMap node_ids,
                           bool reads_sort_columns)
    : context_(context),
      relation_(relation),
      heap_(context.GetAllocator().heap()),
      node_ids_(std::move(node_ids)),
      reads_sort_columns_(reads_sort_columns),
      change_columns_(qor::allocator<qor::vector<std::uint16_t>>(heap_)),
      changes_(qor::allocator<qor::vector<std::uint64_t>>(heap_)),
      tables_(qor::allocator<std::unique_ptr<ValueTable>>(heap_)),
      table_columns_(qor::allocator<std::uint16_t>(heap_)),
      copies_(qor::allocator<RowCopy>(heap_)),
      copy_columns_(qor::allocator<std::uint16_t>(heap_)),
      forms_(qor::allocator<std::shared_ptr<const DecimalIntegerForm>>(heap_)),
      form_columns_(qor::allocator<std::uint16_t>(heap_)),
      spare_(qor::allocator<RowBuffer>(heap_)) {}

SharedInputs::~SharedInputs() = default;

void SharedInputs::ReadColumn(std::uint16_t column) {
  if (node_ids_.count(column) != 0) return;
  node_ids_.emplace(column, ReadNodeIds(context_, relation_, column, relation_.GetNumAllocatedRows()));
}

// A column whose reads could fail is left out, so that no error is raised here for a row that a
// walk might not read; NodeIdsOf then gives null for it unless its ids are held from elsewhere.
void SharedInputs::ReadArgument(std::uint16_t column) {
  if (WholeColumnPathsEnabled() && node_ids_.count(column) == 0 && ReadsCannotFail(relation_, column)) {
    ReadColumn(column);
  }
}

// Ids whose count differs from the relation's rows also give null, so a non-null result can be
// indexed at any position.
const std::uint64_t* SharedInputs::NodeIdsOf(std::uint16_t column) const {
  const auto it = node_ids_.find(column);
  return it != node_ids_.end() && it->second.size() == relation_.GetNumAllocatedRows() ? it->second.data() : nullptr;
}

const std::uint64_t* SharedInputs::ChangesOf(qor::vector<std::uint16_t> columns) {
  return ChangesOf(std::move(columns), qor::vector<qor::vector<std::uint16_t>>(
                                           qor::allocator<qor::vector<std::uint16_t>>(heap_)));
}

const std::uint64_t* SharedInputs::ChangesOf(qor::vector<std::uint16_t> columns,
                                             const qor::vector<qor::vector<std::uint16_t>>& together) {
  // Sorted and without repeats, a set is found again whatever order its columns were named in: {3,
  // 1, 3} and {1, 3} share one entry.
  const auto normal = [](qor::vector<std::uint16_t>& set) {
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
  };
  const auto made = [&](const qor::vector<std::uint16_t>& set) -> const std::uint64_t* {
    for (std::size_t i = 0; i < changes_.size(); ++i) {
      if (change_columns_[i] == set) return changes_[i].data();
    }
    return nullptr;
  };
  normal(columns);
  if (const std::uint64_t* bits = made(columns)) return bits;
  const std::uint64_t n = relation_.GetNumAllocatedRows();
  // One bit per position, rounded up to whole words: 130 positions take 3 words.
  const std::size_t words = static_cast<std::size_t>((n + 63) / 64);
  qor::vector<std::uint64_t> bits(words, qor::allocator<std::uint64_t>(heap_));
  // Ranges of whole words: each writes its own.
  const std::uint64_t word_grain = (GrainOf(context_, n) + 63) / 64;
  // Splits by words rather than positions, so two threads never write the same word. The body gets
  // positions, the last end cut to n: with 130 positions the third word covers 128 to 130.
  const auto for_words = [&](const auto& body) {
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, words, word_grain),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        body(range.begin() * 64, std::min(n, range.end() * 64));
                      });
  };
  // Asking the order directly spares the reading of the sort columns' node ids; when this is null
  // or the order declines, the node ids are compared further down.
  const auto* ordered =
      reads_sort_columns_ && WholeColumnPathsEnabled() ? dynamic_cast<const OrderedRelation*>(&relation_) : nullptr;
  // The first call makes the order.
  if (n != 0 && ordered != nullptr &&
      ordered->ReadOrderChanges(columns.data(), columns.size(), 0, std::min<std::uint64_t>(n, 64), bits.data())) {
    // The sets made in this pass, columns first: each further one the order
    // gives, once.
    qor::vector<qor::vector<std::uint16_t>> sets(1, std::move(columns),
                                                 qor::allocator<qor::vector<std::uint16_t>>(heap_));
    qor::vector<qor::vector<std::uint64_t>> outs{qor::allocator<qor::vector<std::uint64_t>>(heap_)};
    outs.push_back(std::move(bits));
    for (qor::vector<std::uint16_t> set : together) {
      // Normalized before the search, or a set naming the same columns in another order would be
      // made twice.
      normal(set);
      if (made(set) != nullptr || std::find(sets.begin(), sets.end(), set) != sets.end()) continue;
      qor::vector<std::uint64_t> out(words, qor::allocator<std::uint64_t>(heap_));
      // The first word serves as a trial. A set the order declines is left out without an error,
      // and a later request for it finds no entry and makes its own attempt.
      if (!ordered->ReadOrderChanges(set.data(), set.size(), 0, std::min<std::uint64_t>(n, 64), out.data())) continue;
      sets.push_back(std::move(set));
      outs.push_back(std::move(out));
    }
    // Each thread's range a piece at a time, every set over the piece while
    // its ranks are in the cache.
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 14;
    // A piece of 16384 positions is exactly 256 words, so each piece starts on a word boundary and
    // from / 64 is the word it writes first.
    for_words([&](std::uint64_t first, std::uint64_t end) {
      for (std::uint64_t from = first; from < end; from += kPiece) {
        context_.ThrowIfCanceled();
        const std::uint64_t to = std::min(end, from + kPiece);
        for (std::size_t i = 0; i < sets.size(); ++i) {
          ordered->ReadOrderChanges(sets[i].data(), sets[i].size(), from, to - from, outs[i].data() + from / 64);
        }
      }
    });
    // The two lists are matched by index, so a set and its bits go in at the same place.
    for (std::size_t i = 0; i < sets.size(); ++i) {
      change_columns_.push_back(std::move(sets[i]));
      changes_.push_back(std::move(outs[i]));
    }
    // The requested set went in first among this pass's sets. With 2 entries before and 3 added,
    // it is at 5 - 3 = 2.
    return changes_[changes_.size() - sets.size()].data();
  }
  if (n != 0) {
    qor::vector<const std::uint64_t*> keys{qor::allocator<const std::uint64_t*>(heap_)};
    for (const std::uint16_t c : columns) {
      // When sort columns are not read here, their node ids must be held already: the loop below
      // indexes the pointers without a null test.
      if (reads_sort_columns_) ReadColumn(c);
      keys.push_back(NodeIdsOf(c));
    }
    for_words([&](std::uint64_t first, std::uint64_t end) {
      const RowCheck check(context_, first);
      for (std::uint64_t w = first / 64; w * 64 < end; ++w) {
        check.At(w * 64);
        std::uint64_t word = 0;
        for (std::uint64_t p = w * 64; p < std::min(end, w * 64 + 64); ++p) {
          // Position 0 opens a group by definition, which also keeps p - 1 from being formed
          // there. Node ids 5, 5, 7, 7, 7, 2 set bits 0, 2 and 5, a word of 37. Without columns
          // only bit 0 is set.
          bool change = p == 0;
          for (std::size_t k = 0; k < keys.size() && !change; ++k) change = keys[k][p] != keys[k][p - 1];
          word |= static_cast<std::uint64_t>(change) << (p % 64);
        }
        bits[static_cast<std::size_t>(w)] = word;
      }
    });
  }
  change_columns_.push_back(std::move(columns));
  changes_.push_back(std::move(bits));
  return changes_.back().data();
}

// Only looks, and makes nothing. A column may have one table per kind, so both must match.
const ValueTable* SharedInputs::FindValues(std::uint16_t column, int kind) const {
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    if (table_columns_[i] == column && tables_[i]->kind == kind) return tables_[i].get();
  }
  return nullptr;
}

const DecimalIntegerForm* SharedInputs::FindDecimalForm(std::uint16_t column) const {
  for (std::size_t i = 0; i < forms_.size(); ++i) {
    if (form_columns_[i] == column) return forms_[i].get();
  }
  return nullptr;
}

// Gives null for a column not read whole, not decimal, or without an integer form. A refusal is
// not recorded, so a later call goes through the tests again.
const DecimalIntegerForm* SharedInputs::DecimalFormOf(std::uint16_t column) {
  if (const DecimalIntegerForm* taken = FindDecimalForm(column)) return taken;
  if (ArgumentNodeIds(column) == nullptr || relation_.GetDataType(column) != type_code::kDecimal) return nullptr;
  const std::shared_ptr<Dictionary> dictionary = GetDictionary(relation_, column);
  if (!dictionary) return nullptr;
  std::shared_ptr<const DecimalIntegerForm> form = IntegerFormOf(*dictionary);
  if (!form || !form->exists) return nullptr;
  // The column goes in first and is taken out again if storing the form fails; otherwise later
  // forms would be found under the wrong column.
  form_columns_.push_back(column);
  try {
    forms_.push_back(std::move(form));
  } catch (...) {
    form_columns_.pop_back();
    throw;
  }
  return forms_.back().get();
}

// Makes the table in two steps, first marking the node ids that occur and then converting only
// those. Null means that no table serves and the caller has to read the values another way.
const ValueTable* SharedInputs::ValuesOf(std::uint16_t column, int kind) {
  if (const ValueTable* made = FindValues(column, kind)) return made;
  const std::uint64_t* ids = ArgumentNodeIds(column);
  const std::uint64_t n = relation_.GetNumAllocatedRows();
  if (ids == nullptr || n == 0 || !ConvertsSafely(relation_.GetDataType(column), kind)) return nullptr;
  const std::uint64_t bound = relation_.GetNumKeys(column);
  // Keeps the table in proportion to the rows: 1,000 rows allow 65,536 node ids, 1,000,000 rows
  // allow 4,000,000.
  if (bound > std::max(kMinTableIds, kTableIdsPerRow * n)) return nullptr;
  auto table = std::make_unique<ValueTable>(heap_);
  table->kind = kind;
  if (HoldsObjects(kind)) {
    table->objects.resize(static_cast<std::size_t>(bound), Object(heap_));
  } else {
    // Left unset but where a node id is known, on huge pages where the
    // system gives them: the walks pick words from all over the table.
    table->words = NewNodeIds(heap_, bound);
  }
  // The same bitmap has two uses: it first lists the ids to convert, and afterwards tells which
  // slots hold a value. An unmarked word slot is left unset and must not be read.
  table->known.resize(static_cast<std::size_t>((bound + 63) / 64), 0);
  // The node ids the rows hold; every key of the column's dictionary when
  // there are few beside the rows.
  std::uint64_t* present = table->known.data();
  std::atomic<bool> beyond{false};
  // With 1,000,000 rows, 1,000 node ids come to 8,000 and the dictionary is walked; 200,000 come
  // to 1,600,000 and the rows are scanned instead.
  const std::shared_ptr<Dictionary> dictionary =
      bound * kAllIdsPerRow <= n ? GetDictionary(relation_, column) : std::shared_ptr<Dictionary>();
  if (dictionary) {
    for (DictionaryIterator it = dictionary->Begin(), end = dictionary->End(); it != end; ++it) {
      const std::uint64_t id = *it.GetKey();
      if (id < bound) SetBit(present, id);
    }
  } else {
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, GrainOf(context_, n)),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      const RowCheck check(context_, range.begin());
                      for (std::uint64_t p = range.begin(); p != range.end(); ++p) {
                        check.At(p);
                        const std::uint64_t id = ids[p];
                        // A null row has no value to convert and leaves no mark, so it does not
                        // make the table incomplete.
                        if (id == kNullNodeID) continue;
                        // Marking such an id would write past the bitmap, so it is only noted, and
                        // the table ends up not complete.
                        if (id >= bound) {
                          beyond.store(true, std::memory_order_relaxed);
                          continue;
                        }
                        // Rows in different ranges can hold ids that share a word, so the bit must
                        // be set atomically. Looking first avoids a write for an id already
                        // marked, and relaxed order suffices because the parallel loop ends before
                        // the bitmap is read.
                        std::atomic_ref<std::uint64_t> word(present[id / 64]);
                        const std::uint64_t bit = std::uint64_t{1} << (id % 64);
                        if ((word.load(std::memory_order_relaxed) & bit) == 0) word.fetch_or(bit, std::memory_order_relaxed);
                      }
                    });
  }
  // Their values, 64 node ids to a word of the bitmap: straight from the
  // column's dictionary where it holds values of the kind, else through
  // the relation.
  const std::shared_ptr<Dictionary> held = dictionary ? dictionary : GetDictionary(relation_, column);
  // Direct reading needs a dictionary that stores exactly the wanted kind; int64 values wanted as
  // doubles, for one, go through ConvertedWord.
  const bool direct = held && held->GetValueType() == kind && (kind == type_code::kInt64 || kind == type_code::kDouble);
  const std::uint64_t words = table->known.size();
  // The bits of the largest magnitude among double values (their order is
  // the magnitudes' order).
  std::atomic<std::uint64_t> largest{0};
  // The split is by bitmap word, so a node id's slot is written by a single thread and the values
  // need no lock.
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, words, std::max<std::uint64_t>(1, words / 64)),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      const qor::allocator<void> allocator(context_.GetAllocator().heap());
                      Object value(allocator.heap());
                      const RowCheck check(context_, range.begin() * 64);
                      std::uint64_t range_largest = 0;
                      for (std::uint64_t w = range.begin(); w != range.end(); ++w) {
                        check.At(w * 64);
                        // Takes the set bits from the lowest up, clearing each in turn: a word of
                        // binary 1010 yields w * 64 + 1, then w * 64 + 3.
                        for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
                          const std::uint64_t id = w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits));
                          if (HoldsObjects(kind)) {
                            GetValueByNodeID(allocator, relation_, column, id, &table->objects[static_cast<std::size_t>(id)]);
                            continue;
                          }
                          std::uint64_t& word = table->words[static_cast<std::size_t>(id)];
                          if (direct && kind == type_code::kInt64) {
                            // The word keeps the value's exact bits, so a reader has to go by the
                            // table's kind to interpret it.
                            word = std::bit_cast<std::uint64_t>(*held->ValueAt<std::int64_t>(id));
                          } else if (direct) {
                            word = std::bit_cast<std::uint64_t>(*held->ValueAt<double>(id));
                          } else {
                            GetValueByNodeID(allocator, relation_, column, id, &value);
                            word = ConvertedWord(value, kind);
                          }
                          if (kind == type_code::kDouble) range_largest = std::max(range_largest, word & ~kSignBit);
                        }
                      }
                      // A failed exchange reloads seen, so the loop ends either when this range's
                      // value is stored or when another thread has stored one at least as large.
                      std::uint64_t seen = largest.load(std::memory_order_relaxed);
                      while (seen < range_largest &&
                             !largest.compare_exchange_weak(seen, range_largest, std::memory_order_relaxed)) {
                      }
                    });
  // Only an id at or past the bound, met while scanning the rows, clears this.
  table->complete = !beyond.load();
  // If nothing was converted the bits are still zero, which reads back as 0.0.
  if (kind == type_code::kDouble) table->largest = std::bit_cast<double>(largest.load());
  // The table sits behind a unique_ptr, so pointers handed out earlier stay good when the list
  // grows.
  tables_.push_back(std::move(table));
  table_columns_.push_back(column);
  return tables_.back().get();
}

// The result points into the list itself, so a later TakeRowCopy that adds a copy may move what it
// points to.
const RowCopy* SharedInputs::FindRowCopy(std::uint16_t column, int kind) const {
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    if (copy_columns_[i] == column && copies_[i].kind == kind) return &copies_[i];
  }
  return nullptr;
}

// Makes a column's values readable by stored row rather than through node ids. False means the
// column does not qualify and nothing was added.
bool SharedInputs::TakeRowCopy(std::uint16_t column, int kind) {
  if (FindRowCopy(column, kind) != nullptr) return true;
  const std::uint64_t n = relation_.GetNumAllocatedRows();
  if (ArgumentNodeIds(column) == nullptr || n == 0) return false;
  const std::int32_t type = relation_.GetDataType(column);
  // int64 values read as doubles convert as a value table's do.
  if (type != kind && !(kind == type_code::kDouble && type == type_code::kInt64)) return false;
  // The stored table whose rows the positions are: the relation itself, or
  // the base of an order over it.
  RowCopy copy;
  copy.kind = kind;
  // For a stored table, position and row are the same and copy.rows is left as it was. For an
  // order, copy.rows leads from a position to its row in the base.
  const auto* table = dynamic_cast<const NormalRelation*>(&relation_);
  std::uint64_t rows_needed = n;
  if (table == nullptr) {
    const auto* ordered = dynamic_cast<const OrderedRelation*>(&relation_);
    if (ordered == nullptr) return false;
    table = dynamic_cast<const NormalRelation*>(ordered->Base().get());
    if (table == nullptr) return false;
    copy.rows = ordered->RowOrder().data();
    // An order's positions may lead to any row of the base, so the copy has to cover the base's
    // rows and not just n.
    rows_needed = table->GetNumAllocatedRows();
  }
  const Column* stored = table->GetColumn(column);
  if (stored == nullptr) return false;
  copy.values = RowOrderValuesForSum(context_, *stored, sizeof(std::uint64_t));
  // A copy that is too short would be read past its end, and one of the other number type would
  // have its bits misread.
  if (copy.values == nullptr || copy.values->Rows() < rows_needed ||
      copy.values->HoldsDoubles() != (type == type_code::kDouble)) {
    return false;
  }
  copy.from_integers = kind == type_code::kDouble && type == type_code::kInt64;
  // Taken over the whole copy, so it is an upper bound for any partition, though perhaps not the
  // largest value in one.
  if (kind == type_code::kDouble) copy.largest = LargestOf(context_, *copy.values, heap_);
  copies_.push_back(std::move(copy));
  // Undoes the first insertion if the second fails, to keep both lists in step.
  try {
    copy_columns_.push_back(column);
  } catch (...) {
    copies_.pop_back();
    throw;
  }
  return true;
}

// Neighbouring entries enclose one range. With 4 threads, 150,000 rows give 0, 65536, 131072,
// 150000; zero rows give a single 0 and so no range.
Bounds RangesOf(const Context& context, std::uint64_t n, void* heap) {
  const std::uint64_t grain = GrainOf(context, n);
  Bounds bounds{qor::allocator<std::uint64_t>(heap)};
  for (std::uint64_t first = 0; first < n; first += grain) bounds.push_back(first);
  bounds.push_back(n);
  return bounds;
}

// The elements are not set, so a caller must write a slot before reading it.
NodeIds NewNodeIds(void* heap, std::uint64_t count) {
  NodeIds ids(static_cast<std::size_t>(count), qor::default_init_allocator<std::uint64_t>(heap));
  AdviseHugePages(ids.data(), ids.size() * sizeof(std::uint64_t));
  return ids;
}

// A first of 10 and a count of 3 give 10, 11, 12, each range working out its values from the index
// alone.
NodeIds ConsecutiveValues(const Context& context, void* heap, std::uint64_t first, std::uint64_t count) {
  NodeIds values = NewNodeIds(heap, count);
  ForEachRange(RangesOf(context, count, heap), [&](std::size_t, std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) values[i] = first + i;
  });
  return values;
}

// Takes the first spare buffer that is large enough, not the closest in size. Its capacity already
// covers the request, so the resize does not allocate, and the contents are not cleared: the taker
// must not count on zeros.
RowBuffer SharedInputs::TakeBuffer(std::uint64_t bytes) {
  for (std::size_t i = 0; i < spare_.size(); ++i) {
    if (spare_[i].capacity() < bytes) continue;
    RowBuffer buffer = std::move(spare_[i]);
    spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(i));
    buffer.resize(static_cast<std::size_t>(bytes));
    return buffer;
  }
  return NewRowBuffer(heap_, bytes);
}

void SharedInputs::GiveBack(RowBuffer buffer) noexcept {
  // A buffer that was moved from or never filled has no memory worth keeping.
  if (buffer.capacity() == 0) return;
  try {
    spare_.push_back(std::move(buffer));
  } catch (...) {
    // No room to keep it: the buffer is freed instead (destructors give
    // their buffers back, so this must not raise).
  }
}

// The bytes are left unset here too, so a new buffer and a reused one put the same duty on the
// taker: write before reading.
RowBuffer NewRowBuffer(void* heap, std::uint64_t bytes) {
  RowBuffer buffer(static_cast<std::size_t>(bytes), qor::default_init_allocator<unsigned char>(heap));
  AdviseHugePages(buffer.data(), buffer.size());
  return buffer;
}

}  // namespace qor::zo::engine::window_agg
