/*
 * Splits the live rows of a source relation among the data nodes, sends the shares in blocks and
 * stores what arrives as a temporary relation. Prepare turns the partitioner's answer into one row
 * bitmap per node and starts the receiving worker; Start then uses those parts up. The own share
 * and the received blocks meet in one Impl queue through the two SetShard overloads, and Commit
 * closes that queue and stores the result. So the order is Prepare, Start, Commit, with incoming
 * blocks queued before Commit. The process-wide set of live handles has its own mutex, apart from
 * the locks of a broadcast.
 */
#include "engine/dist/broadcast_handle.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "engine/base/memory_stream.h"
#include "engine/base/parallel.h"
#include "engine/base/settings.h"
#include "engine/base/trail.h"
#include "engine/dist/broadcast_impl.h"
#include "engine/dist/broadcast_send.h"
#include "engine/dist/partitioner.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

constexpr std::uint64_t kChunkRows = 16384;
constexpr std::size_t kStreamReserve = 16384;

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
// Guarded by RegistryMutex; take that lock before touching the set.
std::unordered_set<const BroadcastHandle*>& Registry() {
  static std::unordered_set<const BroadcastHandle*> live;
  return live;
}

[[noreturn]] void Fail(int code, const char* message) { throw Exception(code, message); }

// The broadcast holds its database weakly, so the caller must keep the returned pointer for as
// long as it uses the database.
std::shared_ptr<Database> LockDatabase(const std::weak_ptr<Database>& database) {
  std::shared_ptr<Database> locked = database.lock();
  if (!locked) Fail(static_cast<int>(0x80000000u), "database is not found.");
  return locked;
}

std::uint64_t RoundUp(std::uint64_t v) { return (v + kChunkRows - 1) / kChunkRows * kChunkRows; }

// Sets, for the live rows of [b, e) widened to whole chunks, the row's bit
// in the bitmap of the node the partitioner names.
void SplitRows(const Context& ctx, const Relation& source, const Partitioner& partitioner,
               const PartitionParameter& parameter, std::uint64_t rows, std::uint64_t b, std::uint64_t e,
               qor::vector<std::shared_ptr<BaseDynamicBitmap>>& bitmaps) {
  try {
    // Both bounds round up, so a chunk belongs to the one range that holds its first row. With
    // 40000 rows and a grain of 10000, [10000, 20000) handles 16384 to 32767, [20000, 30000)
    // nothing, and [30000, 40000) the short last chunk from 32768. A chunk covers 256 whole 64-bit
    // words, so parallel ranges do not write to the same bitmap word.
    const std::uint64_t first = std::min(rows, RoundUp(b));
    const std::uint64_t end = std::min(rows, RoundUp(e));
    if (first >= end) return;
    const ResultBitmap visible = source.GetResultBitmap();
    if (visible) {
      const std::uint64_t limit = std::min(end, visible->size());
      // Leaves before the buffers are allocated when no row of the range is visible. Rows past the
      // end of the visibility bitmap count as not visible.
      if (first >= limit || (!visible->test(first) && visible->find_next(first, limit) == BaseDynamicBitmap::npos)) {
        return;
      }
    }
    qor::vector<std::uint64_t> row_ids(kChunkRows), targets(kChunkRows);
    for (std::uint64_t g = first; g < end; g += kChunkRows) {
      ctx.ThrowIfCanceled();
      const std::uint64_t h = g + std::min(end - g, kChunkRows);
      const std::uint64_t count = source.BlockReadRowID(g, h, row_ids.data());
      if (count == 0) continue;
      partitioner.ComputeTargets(parameter, count, row_ids.data(), targets.data());
      for (std::uint64_t i = 0; i < count; ++i) {
        // The target is used as an index on the next line, so a partitioner that names a node
        // outside the bitmaps must fail here.
        if (targets[i] >= bitmaps.size()) Fail(error::kBadState, "partition target beyond the data nodes.");
        bitmaps[targets[i]]->set(row_ids[i]);
      }
    }
  } catch (...) {
    RethrowWithTrail("lambda [](const tbb::blocked_range<unsigned __int64> &)->void::operator()");
  }
}

}  // namespace

BroadcastHandle::BroadcastHandle(std::uint32_t source_id, std::uint32_t dest_id, std::uint32_t num_data_nodes,
                                 const std::shared_ptr<Database>& database, Context ctx)
    : impl_(std::make_unique<Impl>(source_id, dest_id, num_data_nodes, database, std::move(ctx))) {
  // Registered only once impl_ exists: if building it throws, no entry is left behind.
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().insert(this);
}

BroadcastHandle::~BroadcastHandle() {
  // Without a Commit this cancels the broadcast and waits for the worker to end; after a
  // successful Commit impl_ is already empty.
  impl_.reset();
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().erase(this);
}

BroadcastHandle* BroadcastHandle::Find(std::int64_t number) {
  // The pointer is only compared with the registered ones, not dereferenced, so a number that
  // names no live handle yields null. The lock covers the lookup alone; the caller must see to it
  // that the handle outlives its use.
  auto* handle = reinterpret_cast<BroadcastHandle*>(static_cast<std::intptr_t>(number));
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Registry().count(handle) != 0 ? handle : nullptr;
}

void BroadcastHandle::Prepare(const Partitioner& partitioner) {
  try {
    Impl& impl = *impl_;
    const std::shared_ptr<Database> database = LockDatabase(impl.database_);
    const std::shared_ptr<Relation> source = database->GetRelation(impl.source_id_);
    if (!source) Fail(error::kBadState, "relation is null.");
    const std::uint32_t n = impl.num_data_nodes_;
    const Context& ctx = impl.context_;
    qor::vector<std::shared_ptr<const Relation>> parts(
        n, nullptr, qor::allocator<std::shared_ptr<const Relation>>(ctx.GetAllocator()));
    if (partitioner.GetKind() == 0) {
      // Kind 0 sends the whole source to every node, so the parts share one relation and no bitmap
      // is needed.
      std::fill(parts.begin(), parts.end(), source);
    } else {
      const std::uint64_t rows = source->GetNumAllocatedRows();
      qor::vector<std::shared_ptr<BaseDynamicBitmap>> bitmaps;
      for (std::uint32_t d = 0; d < n; ++d) {
        bitmaps.push_back(std::make_shared<BaseDynamicBitmap>(rows, false, qor::allocator<void>(ctx.GetAllocator())));
      }
      const std::uint64_t threads = std::max<std::uint32_t>(1, ctx.GetNumThreads());
      // Rounded up to give about one range per thread: 40000 rows on 4 threads make 10000. The
      // lower bound of 1 is there because blocked_range needs a positive grain.
      const std::uint64_t grain = std::max<std::uint64_t>(1, (rows + threads - 1) / threads);
      const std::unique_ptr<PartitionParameter> parameter = partitioner.CreateParameter(n, source.get());
      if (rows != 0) {
        qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, rows, grain),
                          [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                            SplitRows(ctx, *source, partitioner, *parameter, rows, range.begin(), range.end(), bitmaps);
                          });
      }
      for (std::uint32_t d = 0; d < n; ++d) {
        // Each part is a separate reference to the source with its own visible rows, so the
        // source's bitmap stays as it is. A node that gets no rows still has a part, with an empty
        // bitmap.
        std::shared_ptr<Relation> part = source->MakeReference();
        part->ReferResultBitmap(std::move(bitmaps[d]));
        parts[d] = std::move(part);
      }
    }
    impl.shards_ = std::move(parts);
    // Must be in place before the worker starts, since its merges write into this relation.
    impl.dest_relation_ = std::make_shared<NormalRelation>(impl.definition_, ctx.GetHeap());
    impl.Start();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BroadcastHandle::Prepare");
  }
}

void BroadcastHandle::Start(const Connections& connections, std::uint32_t self,
                            const qor::vector<std::int64_t>& handles) {
  try {
    Impl& impl = *impl_;
    const std::uint32_t n = impl.num_data_nodes_;
    if (connections.size() != n || handles.size() != n || self >= n) {
      Fail(error::kBadState, "invalid connection parameter.");
    }
    // The own entry must name this handle: another live handle at that
    // index would receive this node's own shard.
    BroadcastHandle* own = Find(handles[self]);
    if (own != this) Fail(error::kBadState, "invalid connection parameter.");
    const Context& ctx = impl.context_;
    const auto send = [&](std::uint32_t i) {
      try {
        LockDatabase(impl.database_);
        // Rotates the order so that nodes at the same step address different destinations: with n
        // = 4 and self = 2, i = 0 to 3 gives 2, 3, 0, 1.
        const std::uint32_t d = (i + self) % n;
        // Moves the part out, so a Prepare serves a single Start.
        std::shared_ptr<const Relation> part = std::move(impl.shards_[d]);
        if (d == self) {
          // The own share skips the streams and is queued as a relation; this can wait while the
          // queue is full.
          own->SetShard(self, part);
          return;
        }
        const std::uint64_t block_rows = GetBroadcastBlockSize();
        const std::uint64_t rows = part->GetNumAllocatedRows();
        auto block = std::make_shared<BaseDynamicBitmap>(rows, false, qor::allocator<void>(ctx.GetHeap().get()));
        const std::shared_ptr<Relation> block_relation = part->MakeReference();
        qor::vector<std::shared_ptr<Stream>> streams;
        for (std::uint16_t c = 0; c < impl.definition_.GetNumColumns(); ++c) {
          auto stream = std::make_shared<MemoryStream>(kStreamReserve);
          streams.push_back(std::move(stream));
        }
        qor::vector<BaseDynamicBitmap> null_flags, used_ids;
        const ResultBitmap visible = part->GetResultBitmap();
        std::uint64_t count = 0;
        const auto flush = [&] {
          detail::SendShardToDataNode(*block_relation, block, ctx, streams, null_flags, used_ids, connections, handles,
                                      d, self);
          // Clears the rows just sent, so the next block holds only later ones. The streams and
          // the bitmap are used again for the next block to this destination.
          std::memset(block->data(), 0, block->word_count() * 8);
          count = 0;
        };
        const std::uint64_t whole = rows / 64;
        for (std::uint64_t w = 0; w < whole; ++w) {
          std::uint64_t word = ~std::uint64_t{0};
          // Without a visibility bitmap all 64 rows are live; words past its end hold no live
          // rows.
          if (visible) word = w < visible->word_count() ? visible->data()[w] : 0;
          block->data()[w] = word;
          count += static_cast<std::uint64_t>(std::popcount(word));
          // Checked once per word, so a block may exceed the limit by up to 63 rows. With a limit
          // of 100 and 200 live rows, the first block has 128 rows and the final flush sends the
          // other 72.
          if (count >= block_rows) flush();
        }
        // The last rows % 64 rows go bit by bit, so no bit beyond the relation's rows is set.
        for (std::uint64_t r = whole * 64; r < rows; ++r) {
          const bool live = !visible || (r < visible->size() && visible->test(r));
          if (live) {
            block->set(r);
            ++count;
          }
        }
        // A part with no live rows left sends nothing.
        if (count > 0) flush();
      } catch (...) {
        RethrowWithTrail("lambda [](unsigned int)->void::operator()");
      }
    };
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint32_t>(0, n, 1),
                      [&](const oneapi::tbb::blocked_range<std::uint32_t>& range) {
                        for (std::uint32_t i = range.begin(); i != range.end(); ++i) send(i);
                      });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BroadcastHandle::Start");
  }
}

void BroadcastHandle::SetShard(std::uint32_t, const std::shared_ptr<const Relation>& part) {
  try {
    impl_->Push(part);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BroadcastHandle::SetShard");
  }
}

void BroadcastHandle::SetShard(std::uint32_t, MemoryStreams streams) {
  try {
    impl_->Push(std::move(streams));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BroadcastHandle::SetShard");
  }
}

MemoryStreams BroadcastHandle::AllocateMemoryStreams() { return impl_->AllocateMemoryStreams(); }

void BroadcastHandle::Commit() {
  try {
    Impl& impl = *impl_;
    const std::shared_ptr<Database> database = LockDatabase(impl.database_);
    // The empty task is the end marker. Tasks are taken in queue order, so those queued earlier
    // are merged first, and one queued later would not be.
    impl.Push(std::shared_ptr<BroadcastTask>());
    // Throws the worker's failure, if it kept one, before anything is stored.
    impl.Join();
    database->SetTempRelation(impl.dest_id_, impl.definition_, std::move(impl.dest_relation_));
    // Ends the handle's use: the other operations reach through impl_, so none may follow a
    // successful Commit.
    impl_.reset();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BroadcastHandle::Commit");
  }
}

}  // namespace qor::zo::engine
