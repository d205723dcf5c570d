// Bulk load of a batch of rows into a typed dictionary. New values get
// consecutive keys in value order from NextKey() upward; rows with a value
// already present get its key; null rows take no part and get no key.
//
// The rows are cut into one part per thread, and each part gathers its
// distinct values in a hash table of its own, noting for every row which
// of them it holds. A part that meets more distinct values than a table
// kept in the cache holds stops all of them. The distinct values of all
// parts (or, after a stop, the rows themselves) are then spread over many
// partitions by the upper bits of their hashes, so that equal values meet
// in one partition, and each partition gathers its distinct values in a
// small table on a thread of its own. Those values alone are sorted (a
// parallel sample sort), the new ones get their keys by their place in
// that order, are stored on several threads and indexed in ascending order
// (an empty index built whole on several threads) while the other threads
// hand every row the key of its value. Until then node_ids holds each
// row's local number (a failure on the way may leave such numbers in the
// entries of rows that are not null). The dictionary ends as inserting the
// values one by one in ascending order would leave it: the same keys, index
// and value slots; the keys stay in value order (KeysInValueOrder) when
// every new value lands after the values held before. Rows without nulls
// whose values strictly ascend are their own distinct values in order: they
// go straight to the keys, without the gathering and the sort.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "engine/base/bucket_places.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/error_codes.h"
#include "engine/base/mix_bits.h"
#include "engine/base/parallel.h"
#include "engine/base/parallel_sample_sort.h"
#include "engine/base/radix_sort.h"
#include "engine/storage/dictionary_io_detail.h"
#include "engine/storage/ordered_index.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

using Range = oneapi::tbb::blocked_range<std::uint64_t>;

// The value of a row slot: a string or Decimal by address, the other types
// held in the slot's bits (a Date in the low 32).
template <class T>
decltype(auto) RowValue(std::uint64_t slot) noexcept {
  if constexpr (std::is_same_v<T, String> || std::is_same_v<T, Decimal>) {
    return *reinterpret_cast<const T*>(static_cast<std::uintptr_t>(slot));
  } else if constexpr (std::is_same_v<T, Date>) {
    return std::bit_cast<Date>(static_cast<std::uint32_t>(slot));
  } else {
    static_assert(sizeof(T) == 8);
    return std::bit_cast<T>(slot);
  }
}

// Whether row is null; no null words: no row is.
bool IsNull(const std::uint64_t* nulls, std::uint64_t row) noexcept { return nulls != nullptr && TestBit(nulls, row); }

// The caller's check (none: nothing), and the stretch of values between
// two runs of it within a pass.
using Check = const std::function<void()>*;
constexpr std::uint64_t kCheckValues = 16384;
void RunCheck(Check check) {
  if (check != nullptr) (*check)();
}
// The check at every kCheckValues-th position i of a pass.
void CheckAt(Check check, std::uint64_t i) {
  if (check != nullptr && i % kCheckValues == 0) (*check)();
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) noexcept { return a / b + (a % b != 0 ? 1 : 0); }

// A hash under which values that the dictionary's order holds equal (see
// SameValue) hash equally.
template <class T>
std::uint64_t ValueHash(const T& value) noexcept {
  if constexpr (std::is_same_v<T, String>) {
    const char* p = value.data();
    std::size_t left = value.size();
    std::uint64_t h = MixBits(left);
    for (; left >= 8; left -= 8, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      h = MixBits(h ^ word);
    }
    if (left != 0) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, left);
      h = MixBits(h ^ word);
    }
    return h;
  } else if constexpr (std::is_same_v<T, double>) {
    // Every NaN one value, -0.0 and +0.0 one value.
    if (std::isnan(value)) return MixBits(0x7ff8000000000000ull);
    return MixBits(value == 0.0 ? 0 : std::bit_cast<std::uint64_t>(value));
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return HashDecimalWords(value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return MixBits(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_same_v<T, Date>) {
    return MixBits(static_cast<std::uint32_t>(value.GetValue()));
  } else {
    return MixBits(static_cast<std::uint64_t>(value.GetValue()));
  }
}

// Whether neither value orders before the other.
template <class T>
bool SameValue(const T& a, const T& b) noexcept {
  if constexpr (std::is_same_v<T, String>) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return a == b;  // equal bytes first
  } else {
    return !LessThan{}(&a, &b) && !LessThan{}(&b, &a);
  }
}

// Rows a part takes at least, so that small batches use few tables.
constexpr std::uint64_t kMinPartRows = 1024;
// Distinct values every part may hold; a part may hold up to a quarter of
// its rows when that is more.
constexpr std::uint64_t kMinPartDistinct = 1024;
// Distinct values a part may hold at most, so that its table stays in the
// cache; past them the partitions by hash do better.
constexpr std::uint64_t kMaxPartDistinct = std::uint64_t{1} << 17;
// The most distinct values one part or partition numbers (a value's
// number within it is 32-bit).
constexpr std::uint64_t kMaxLocal = 0x7FFFFFFF;

// A distinct value met in a part: its hash and the slot of its first row.
struct Seen {
  std::uint64_t hash;
  std::uint64_t slot;
};

// A group of items: the rows [begin, end) of the batch (or of a partition's
// list of rows) and their distinct values in the order met (a row's local
// number indexes them); first numbers the group's values among those of
// all groups.
struct Part {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t first = 0;
  qor::vector<Seen> seen;

  explicit Part(void* heap) : seen(qor::allocator<Seen>(heap)) {}
};

// Gathers the distinct values of the rows row_at(i), i in [0, count), and
// writes each row's local number to local[row]; returns false, and sets
// give_up, when it meets more than limit distinct values or another part
// gave up. The table starts with table_size slots (at least 256) and
// doubles while more than half full. A value's hash and slot lie beside
// the table, so that a probe reads no other row's slot.
template <class T, class RowAt>
bool CollectDistinct(const std::uint64_t* values, const std::uint64_t* nulls, std::uint64_t count,
                     const RowAt& row_at, std::uint64_t limit, std::uint64_t table_size, void* heap,
                     qor::vector<Seen>& seen, std::uint64_t* local, std::atomic<bool>& give_up) {
  // local number + 1, 0 free
  qor::vector<std::uint32_t> table(static_cast<std::size_t>(std::max<std::uint64_t>(256, std::bit_ceil(table_size))), 0,
                                   qor::allocator<std::uint32_t>(heap));
  std::uint64_t mask = table.size() - 1;
  bool has_last = false;
  std::uint64_t last_slot = 0;
  std::uint32_t last_local = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if ((i & 0xFFFF) == 0 && give_up.load(std::memory_order_relaxed)) return false;
    const std::uint64_t r = row_at(i);
    if (IsNull(nulls, r)) continue;
    const std::uint64_t slot = values[r];
    // Equal slots hold equal values (the same bits or the same address).
    if (has_last && slot == last_slot) {
      local[r] = last_local;
      continue;
    }
    const auto& value = RowValue<T>(slot);
    const std::uint64_t h = ValueHash(value);
    std::uint64_t k = h & mask;
    while (true) {
      const std::uint32_t entry = table[k];
      if (entry == 0) {
        if (seen.size() >= limit || give_up.load(std::memory_order_relaxed)) {
          give_up.store(true, std::memory_order_relaxed);
          return false;
        }
        last_local = static_cast<std::uint32_t>(seen.size());
        seen.push_back({h, slot});
        table[k] = last_local + 1;
        if (seen.size() * 2 > table.size()) {
          // Double the table and place every value again.
          table.assign(table.size() * 2, 0);
          mask = table.size() - 1;
          for (std::uint64_t j = 0; j < seen.size(); ++j) {
            std::uint64_t q = seen[j].hash & mask;
            while (table[q] != 0) q = (q + 1) & mask;
            table[q] = static_cast<std::uint32_t>(j + 1);
          }
        }
        break;
      }
      const Seen& candidate = seen[entry - 1];
      if (candidate.hash == h && (candidate.slot == slot || SameValue(RowValue<T>(candidate.slot), value))) {
        last_local = entry - 1;
        break;
      }
      k = (k + 1) & mask;
    }
    has_last = true;
    last_slot = slot;
    local[r] = last_local;
  }
  return true;
}

// Runs body(part) for every part (no more parts than threads), one part per
// thread of the grant.
template <class Body>
void ForParts(qor::vector<Part>& parts, const Body& body) {
  qor::parallel_for(Range(0, parts.size(), 1), [&](const Range& range) {
    for (std::uint64_t p = range.begin(); p < range.end(); ++p) body(parts[static_cast<std::size_t>(p)]);
  });
}

// Runs body(first, end) over [0, n) in at most threads pieces of at least
// kMinPartRows items.
template <class Body>
void ForChunks(std::uint64_t n, std::uint32_t threads, const Body& body) {
  const std::uint64_t t = threads == 0 ? 1 : threads;
  const std::uint64_t grain = std::max(kMinPartRows, CeilDiv(n, t));
  qor::parallel_for(Range(0, n, grain), [&](const Range& range) { body(range.begin(), range.end()); });
}

// Scratch arrays that the passes fill themselves: left uninitialised, so
// that no thread clears them ahead of the parallel passes.
template <class T>
using Scratch = qor::vector<T, qor::default_init_allocator<T>>;

// A distinct value to be stored: its slot and its number among all groups.
struct Entry {
  std::uint64_t slot;
  std::uint64_t index;
};

// A distinct Decimal to be stored, with its order prefix.
struct PrefixedEntry {
  std::uint64_t prefix;
  std::uint64_t slot;
  std::uint64_t index;
};

// Stores a copy of value under key (reserved: into a page that Reserve gave
// its slot, from any thread).
template <class T>
void StoreValue(PagedArray<T>& array, std::uint64_t key, const T& value, bool reserved = false) {
  T copy = [&] {
    if constexpr (std::is_same_v<T, String>) {
      return String(value.data(), value.size(), qor::allocator<char>(array.GetAllocator()));
    } else {
      return T(value);
    }
  }();
  if (reserved) {
    array.SetReserved(key >> array.Shift(), key & array.Mask(), std::move(copy));
  } else {
    array.Set(key >> array.Shift(), key & array.Mask(), std::move(copy));
  }
}

// Rows whose values strictly ascend, as the entries of their own sorted
// values: entry i is row i.
struct RowsInOrder {
  const std::uint64_t* values;
  std::uint64_t n;
  std::uint64_t size() const noexcept { return n; }
  Entry operator[](std::uint64_t i) const noexcept { return Entry{values[i], i}; }
};

// Pairs (slot, number) in value order as the entries of sorted values.
struct PairsAsEntries {
  const WordPlace* pairs;
  std::uint64_t n;
  std::uint64_t size() const noexcept { return n; }
  Entry operator[](std::uint64_t i) const noexcept { return Entry{pairs[i].word, pairs[i].place}; }
};

// The new values that AssignKeys stored: keys [first_key, first_key +
// count), in value order; appended: each lands after every value the index
// held before.
struct NewValues {
  std::uint64_t first_key = 0;
  std::uint64_t count = 0;
  bool appended = true;
};

// Gives the values of sorted (ascending, no two equal) that the dictionary
// lacks its next keys in that order and stores them; keys[entry.index]
// receives the key of every entry's value. The lookups of values present
// and the stores run on several threads; IndexNewValues then indexes the
// new values. Together they leave what inserting every value in turn with
// the previous one's position as the hint leaves.
// Sorted: a Scratch<Entry>, RowsInOrder or PairsAsEntries.
template <class T, class Sorted>
NewValues AssignKeys(Dictionary::Typed<T>& dictionary, const Sorted& sorted, std::uint32_t threads,
                     void* heap, std::uint64_t* keys, Check check) {
  using index_type = typename Dictionary::Typed<T>::index_type;
  index_type* index = dictionary.Index();
  PagedArray<T>& array = dictionary.Values();
  const std::uint64_t m = sorted.size();
  NewValues added;
  added.first_key = dictionary.NextKey();
  const bool was_empty = index->size() == 0;
  const auto value_of = [&](std::uint64_t i) -> decltype(auto) { return RowValue<T>(sorted[i].slot); };

  // fresh: the positions of the new values in sorted (all of them when the
  // index is empty).
  qor::vector<std::uint64_t> fresh{qor::allocator<std::uint64_t>(heap)};
  if (!was_empty) {
    ForChunks(m, threads, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) {
        CheckAt(check, i - begin);
        keys[sorted[i].index] = dictionary.Find(value_of(i));
      }
    });
    for (std::uint64_t i = 0; i < m; ++i) {
      if (keys[sorted[i].index] == Dictionary::kAbsentKey) fresh.push_back(i);
    }
  }
  added.count = was_empty ? m : fresh.size();
  // Refused before anything is stored when the new keys would pass kMaxKey.
  CheckKeysLeft(added.first_key, added.count);
  const auto new_at = [&](std::uint64_t j) { return was_empty ? j : fresh[static_cast<std::size_t>(j)]; };

  if (added.count != 0) {
    // The page table grows once, for every page of the new keys; the stores
    // fill the pages of their keys, one thread per page.
    const std::uint64_t first_key = added.first_key;
    const std::uint64_t last_key = first_key + added.count - 1;
    const std::uint64_t shift = array.Shift();
    array.Reserve(first_key >> shift, last_key >> shift);
    StoreValue(array, last_key, value_of(new_at(added.count - 1)), true);
    keys[sorted[new_at(added.count - 1)].index] = last_key;
    const std::uint64_t first_page = first_key >> shift;
    const std::uint64_t pages = (last_key >> shift) - first_page + 1;
    const std::uint64_t t = threads == 0 ? 1 : threads;
    qor::parallel_for(Range(0, pages, CeilDiv(pages, t)), [&](const Range& range) {
      const std::uint64_t begin = std::max(first_key, (first_page + range.begin()) << shift);
      const std::uint64_t end = std::min(last_key, (first_page + range.end()) << shift);
      for (std::uint64_t key = begin; key < end; ++key) {
        CheckAt(check, key - begin);
        const std::uint64_t i = new_at(key - first_key);
        StoreValue(array, key, value_of(i), true);
        keys[sorted[i].index] = key;
      }
    });
    if (!was_empty) {
      btree::position largest = index->end();
      btree::btree_base::Previous(largest);
      const auto& smallest_new = value_of(new_at(0));
      added.appended = !LessThan{}(&smallest_new, index_type::value_at(largest));
      // Keys stay in value order while every new value lands after the
      // values held before.
      if (!added.appended) dictionary.SetKeysInValueOrder(false);
    }
  }
  // A value found present leaves its copy in the slot of the next key (the
  // store precedes the lookup in an insertion); the last one stays there.
  // (Once every key is handed out there is no such slot.)
  if (!was_empty && m != 0 && (added.count == 0 || new_at(added.count - 1) != m - 1) &&
      added.first_key + added.count <= Dictionary::kMaxKey) {
    StoreValue(array, added.first_key + added.count, value_of(m - 1));
  }
  return added;
}

// Indexes the values AssignKeys stored in value order: an empty index is
// built whole on up to threads threads, else they go in one after another.
// The next key covers every value indexed, also when an insertion fails.
template <class T>
void IndexNewValues(Dictionary::Typed<T>& dictionary, const NewValues& added, std::uint32_t threads, Check check) {
  if (added.count == 0) return;
  auto* index = dictionary.Index();
  PagedArray<T>& array = dictionary.Values();
  const std::uint64_t end_key = added.first_key + added.count;
  std::uint64_t key = added.first_key;
  const std::uint64_t held = index->size();
  try {
    if (added.appended) {
      // Each value goes to the end, where the hinted insertion puts it; an
      // empty index is built whole on several threads.
      struct Source {
        const PagedArray<T>* array;
        std::uint64_t first_key;
        Check check;
      };
      const Source source{&array, added.first_key, check};
      index->BuildInOrder(
          added.count, threads,
          [](const void* from, std::uint64_t i) {
            const auto& s = *static_cast<const Source*>(from);
            CheckAt(s.check, i);
            return btree::entry{s.array->At(s.first_key + i), s.first_key + i};
          },
          &source);
    } else {
      btree::position hint = index->end();
      for (; key < end_key; ++key) {
        CheckAt(check, key - added.first_key);
        hint = index->InsertUnique(hint, btree::entry{array.At(key), key});
      }
    }
  } catch (...) {
    dictionary.RaiseNextKey(added.appended ? added.first_key + (index->size() - held) : key);
    throw;
  }
  dictionary.RaiseNextKey(end_key);
}

// Numbers each group's distinct values after those of the groups before
// (first), sorts them all (no value lies in two groups) and gives them
// keys: keys[first + local number] receives a value's key.
template <class T>
NewValues KeysOfDistinct(Dictionary::Typed<T>& dictionary, qor::vector<Part>& groups, std::uint32_t threads,
                         void* heap, Scratch<std::uint64_t>& keys, Check check) {
  std::uint64_t distinct = 0;
  for (Part& group : groups) {
    group.first = distinct;
    distinct += group.seen.size();
  }
  keys.resize(static_cast<std::size_t>(distinct));
  if (distinct == 0) return NewValues{dictionary.NextKey(), 0, true};
  const std::uint64_t t = threads == 0 ? 1 : threads;
  if constexpr (kHasOrderWord<T>) {
    // No two of the values share an order word: a radix sort of (word,
    // number) pairs orders them, and each number's slot is read back from
    // its group.
    Scratch<WordPlace> ranked(static_cast<std::size_t>(distinct), qor::default_init_allocator<WordPlace>(heap));
    Scratch<std::uint32_t> group_of(static_cast<std::size_t>(distinct),
                                    qor::default_init_allocator<std::uint32_t>(heap));
    DifferingBits differ;
    qor::parallel_for(Range(0, groups.size(), CeilDiv(groups.size(), t)), [&](const Range& range) {
      DifferingBits::Local words;
      for (std::uint64_t g = range.begin(); g < range.end(); ++g) {
        const Part& group = groups[static_cast<std::size_t>(g)];
        for (std::uint64_t j = 0; j < group.seen.size(); ++j) {
          const std::uint64_t number = group.first + j;
          const std::uint64_t word = OrderWord(RowValue<T>(group.seen[j].slot));
          ranked[static_cast<std::size_t>(number)] = WordPlace{word, number};
          group_of[static_cast<std::size_t>(number)] = static_cast<std::uint32_t>(g);
          words.Add(word);
        }
      }
      differ.Join(words);
    });
    Scratch<WordPlace> sorted(static_cast<std::size_t>(distinct), qor::default_init_allocator<WordPlace>(heap));
    const std::function<void()> no_check = [] {};
    try {
      RadixSortPairsByBits(ranked.data(), sorted.data(), distinct, differ.Bits(), static_cast<std::uint32_t>(t), heap,
                           check != nullptr ? *check : no_check);
    } catch (...) {
      RethrowWithTrail("qor::parallel_sort");
    }
    RunCheck(check);
    // sorted takes (slot, number) in value order.
    ForChunks(distinct, threads, [&](std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t k = begin; k < end; ++k) {
        const std::uint64_t number = ranked[static_cast<std::size_t>(k)].place;
        const Part& group = groups[group_of[static_cast<std::size_t>(number)]];
        sorted[static_cast<std::size_t>(k)] = WordPlace{group.seen[number - group.first].slot, number};
      }
    });
    return AssignKeys(dictionary, PairsAsEntries{sorted.data(), distinct}, threads, heap, keys.data(), check);
  }
  // Decimals sort by their order prefix first, so that most comparisons
  // read no value.
  constexpr bool kPrefixed = std::is_same_v<T, Decimal>;
  using E = std::conditional_t<kPrefixed, PrefixedEntry, Entry>;
  Scratch<E> entries(static_cast<std::size_t>(distinct), qor::default_init_allocator<E>(heap));
  qor::parallel_for(Range(0, groups.size(), CeilDiv(groups.size(), t)), [&](const Range& range) {
    for (std::uint64_t g = range.begin(); g < range.end(); ++g) {
      const Part& group = groups[static_cast<std::size_t>(g)];
      for (std::uint64_t j = 0; j < group.seen.size(); ++j) {
        E& entry = entries[static_cast<std::size_t>(group.first + j)];
        entry.slot = group.seen[j].slot;
        entry.index = group.first + j;
        if constexpr (kPrefixed) entry.prefix = DecimalOrderPrefix(RowValue<T>(entry.slot));
      }
    }
  });
  const auto less = [](const E& a, const E& b) {
    if constexpr (kPrefixed) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
    }
    const auto& va = RowValue<T>(a.slot);
    const auto& vb = RowValue<T>(b.slot);
    return LessThan{}(&va, &vb);
  };
  try {
    // The check runs inside the sort too: it is the longest pass.
    qor::parallel_sample_sort(entries, threads, less, check);
  } catch (...) {
    RethrowWithTrail("qor::parallel_sort");
  }
  RunCheck(check);
  return AssignKeys(dictionary, entries, threads, heap, keys.data(), check);
}

// Indexes the new values while then() runs on the other threads.
template <class T, class Then>
void IndexBeside(Dictionary::Typed<T>& dictionary, const NewValues& added, std::uint32_t threads, Check check,
                 const Then& then) {
  qor::parallel_invoke([&] { IndexNewValues(dictionary, added, threads, check); }, then);
}

// Gives every item [0, m) (slot values[i]; none to a null item) the key of
// its value, out[i]: the items are spread over partitions by their hashes'
// upper bits (each partition's values distinct from every other's), each
// partition gathers its distinct values on a thread of its own, and the
// values of all are sorted and given keys. The index is built while the
// keys reach out and then() runs.
template <class T, class Then>
void LoadPartitioned(Dictionary::Typed<T>& dictionary, std::uint64_t m, const std::uint64_t* values,
                     const std::uint64_t* nulls, std::uint32_t threads, void* heap, std::uint64_t* out, Check check,
                     const Then& then) {
  const std::uint64_t t = threads == 0 ? 1 : threads;
  // A power of two of partitions, 8 per thread at least, of about 2^14
  // items each (their tables stay in the cache) up to 2^12 partitions.
  std::uint32_t bits = std::min(12u, static_cast<std::uint32_t>(std::bit_width(t * 8 - 1)));
  while (bits < 12 && (m >> bits) > (std::uint64_t{1} << 14)) ++bits;
  const std::uint64_t q = std::uint64_t{1} << bits;
  const std::uint32_t shift = 64 - bits;
  const std::uint64_t chunk_count = std::max<std::uint64_t>(1, std::min(t, m / kMinPartRows));
  const std::uint64_t chunk_rows = CeilDiv(m, chunk_count);
  const auto partition_of = [&](std::uint64_t i) { return ValueHash(RowValue<T>(values[i])) >> shift; };

  // counts[c * q + p]: items of chunk c in partition p, then the place in
  // the lists where the next of them goes.
  qor::vector<std::uint64_t> counts(static_cast<std::size_t>(chunk_count * q), 0,
                                    qor::allocator<std::uint64_t>(heap));
  const auto for_chunks = [&](const auto& body) {
    qor::parallel_for(Range(0, chunk_count, 1), [&](const Range& range) {
      for (std::uint64_t c = range.begin(); c < range.end(); ++c) {
        RunCheck(check);
        body(counts.data() + c * q, c * chunk_rows, std::min(m, (c + 1) * chunk_rows));
      }
    });
  };
  // Each item's partition, hashed once (2^12 partitions at most).
  Scratch<std::uint16_t> item_partition(static_cast<std::size_t>(m), qor::default_init_allocator<std::uint16_t>(heap));
  for_chunks([&](std::uint64_t* count, std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) {
      if (IsNull(nulls, i)) continue;
      const auto p = static_cast<std::uint16_t>(partition_of(i));
      item_partition[i] = p;
      ++count[p];
    }
  });
  Scratch<std::uint64_t> bounds(static_cast<std::size_t>(q + 1), qor::default_init_allocator<std::uint64_t>(heap));
  CountsToPlaces(counts.data(), chunk_count, q, bounds.data());
  qor::vector<Part> partitions{qor::allocator<Part>(heap)};
  partitions.reserve(static_cast<std::size_t>(q));
  for (std::uint64_t p = 0; p < q; ++p) {
    partitions.emplace_back(heap);
    partitions.back().begin = bounds[p];
    partitions.back().end = bounds[p + 1];
  }
  // Each partition's list holds the slots of its items in ascending item
  // order; the places where each chunk's items start are kept, so that the
  // last pass can walk the chunk's items again and find each one's place.
  const Scratch<std::uint64_t> starts(counts.begin(), counts.end(), qor::default_init_allocator<std::uint64_t>(heap));
  Scratch<std::uint64_t> list_slots(static_cast<std::size_t>(bounds[q]),
                                    qor::default_init_allocator<std::uint64_t>(heap));
  for_chunks([&](std::uint64_t* next, std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) {
      if (!IsNull(nulls, i)) list_slots[next[item_partition[i]]++] = values[i];
    }
  });
  std::atomic<bool> never{false};
  RunCheck(check);
  qor::parallel_for(Range(0, q, CeilDiv(q, t)), [&](const Range& range) {
    for (std::uint64_t p = range.begin(); p < range.end(); ++p) {
      Part& part = partitions[static_cast<std::size_t>(p)];
      std::uint64_t* slots = list_slots.data() + part.begin;
      const std::uint64_t count = part.end - part.begin;
      // Each item's local number replaces its slot once read.
      const bool whole = CollectDistinct<T>(
          slots, nullptr, count, [](std::uint64_t i) { return i; }, kMaxLocal, 2 * count, heap, part.seen, slots,
          never);
      if (!whole) throw Exception(error::kBadState, "too many distinct values.");
    }
  });
  Scratch<std::uint64_t> keys{qor::default_init_allocator<std::uint64_t>(heap)};
  const NewValues added = KeysOfDistinct(dictionary, partitions, threads, heap, keys, check);
  IndexBeside(dictionary, added, threads, check, [&] {
    std::copy(starts.begin(), starts.end(), counts.begin());
    for_chunks([&](std::uint64_t* next, std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) {
        if (IsNull(nulls, i)) continue;
        const std::uint64_t p = item_partition[i];
        out[i] = keys[partitions[static_cast<std::size_t>(p)].first + list_slots[next[p]++]];
      }
    });
    then();
  });
}

// Whether the values of the n rows strictly ascend (no two equal), so that
// they are their own sorted distinct values.
template <class T>
bool Ascending(std::uint64_t n, const std::uint64_t* values, std::uint32_t threads) {
  std::atomic<bool> out_of_order{false};
  ForChunks(n - 1, threads, [&](std::uint64_t begin, std::uint64_t end) {
    for (std::uint64_t i = begin; i < end; ++i) {
      const auto& a = RowValue<T>(values[i]);
      const auto& b = RowValue<T>(values[i + 1]);
      if (!LessThan{}(&a, &b) || ((i & 0xFFFF) == 0 && out_of_order.load(std::memory_order_relaxed))) {
        out_of_order.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return !out_of_order.load();
}

}  // namespace

template <class T>
void Dictionary::Typed<T>::BulkLoad(std::uint64_t n, const std::uint64_t* values, const std::uint64_t* nulls,
                                    std::uint32_t threads, std::uint64_t* node_ids, Check check) {
  try {
    void* heap = heap_.get();
    // Rows of ascending values (as a load of sorted distinct values gives
    // them) skip the gathering and the sort.
    if (nulls == nullptr && n > 1 && Ascending<T>(n, values, threads)) {
      RunCheck(check);
      IndexNewValues(*this, AssignKeys<T>(*this, RowsInOrder{values, n}, threads, heap, node_ids, check), threads,
                     check);
      return;
    }
    const std::uint64_t t = threads == 0 ? 1 : threads;
    const std::uint64_t part_count = std::max<std::uint64_t>(1, std::min(t, n / kMinPartRows));
    const std::uint64_t part_rows = CeilDiv(n, part_count);
    const std::uint64_t limit = std::min(std::max(kMinPartDistinct, part_rows / 4), kMaxPartDistinct);
    qor::vector<Part> parts{qor::allocator<Part>(heap)};
    parts.reserve(static_cast<std::size_t>(part_count));
    for (std::uint64_t first = 0; first < n; first += part_rows) {
      parts.emplace_back(heap);
      parts.back().begin = first;
      parts.back().end = std::min(n, first + part_rows);
    }
    std::atomic<bool> give_up{false};
    ForParts(parts, [&](Part& part) {
      const std::uint64_t begin = part.begin;
      CollectDistinct<T>(
          values, nulls, part.end - part.begin, [begin](std::uint64_t i) { return begin + i; }, limit, 256, heap,
          part.seen, node_ids, give_up);
    });
    RunCheck(check);
    if (give_up.load()) {
      // Too many distinct values for the parts: the rows go through the
      // partitions instead.
      parts.clear();
      LoadPartitioned(*this, n, values, nulls, threads, heap, node_ids, check, [] {});
      return;
    }

    // Every row takes the key of its part's value. One part's values are
    // distinct already; those of several parts go through the partitions.
    Scratch<std::uint64_t> part_keys{qor::default_init_allocator<std::uint64_t>(heap)};
    const auto remap = [&] {
      ForParts(parts, [&](Part& part) {
        const std::uint64_t* own_keys = part_keys.data() + part.first;
        for (std::uint64_t r = part.begin; r < part.end; ++r) {
          CheckAt(check, r - part.begin);
          if (!IsNull(nulls, r)) node_ids[r] = own_keys[node_ids[r]];
        }
      });
    };
    if (parts.size() == 1) {
      const NewValues added = KeysOfDistinct(*this, parts, threads, heap, part_keys, check);
      IndexBeside(*this, added, threads, check, remap);
      return;
    }
    std::uint64_t distinct = 0;
    for (Part& part : parts) {
      part.first = distinct;
      distinct += part.seen.size();
    }
    if (distinct == 0) return;
    Scratch<std::uint64_t> slots(static_cast<std::size_t>(distinct), qor::default_init_allocator<std::uint64_t>(heap));
    ForParts(parts, [&](Part& part) {
      for (std::uint64_t j = 0; j < part.seen.size(); ++j) slots[part.first + j] = part.seen[j].slot;
    });
    part_keys.resize(static_cast<std::size_t>(distinct));
    LoadPartitioned(*this, distinct, slots.data(), nullptr, threads, heap, part_keys.data(), check, remap);
  } catch (...) {
    RethrowWithTrail(dictionary_io::Names<T>::kBulkLoad);
  }
}

template <class T>
void Dictionary::BulkLoad(std::uint64_t n, const std::uint64_t* values, const std::uint64_t* nulls,
                          std::uint32_t threads, std::uint64_t* node_ids) {
  if (n == 0) return;
  static_cast<Typed<T>*>(base_.get())->BulkLoad(n, values, nulls, threads, node_ids);
}

#define TV_DICTIONARY_BULK_LOAD(T)                                                                                \
  template void Dictionary::Typed<T>::BulkLoad(std::uint64_t, const std::uint64_t*, const std::uint64_t*,         \
                                               std::uint32_t, std::uint64_t*, Check);                             \
  template void Dictionary::BulkLoad<T>(std::uint64_t, const std::uint64_t*, const std::uint64_t*, std::uint32_t, \
                                        std::uint64_t*);
TV_VALUE_TYPES(TV_DICTIONARY_BULK_LOAD)
#undef TV_DICTIONARY_BULK_LOAD

}  // namespace qor::zo::engine
