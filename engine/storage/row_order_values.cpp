#include "engine/storage/row_order_values.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "engine/base/parallel.h"
#include "support/allocator/heap.h"

namespace qor::zo::engine {
namespace {

std::atomic<std::uint64_t> g_live_bytes{0};

// The rows filled at a time between two asks of stop.
constexpr std::uint64_t kPieceRows = std::uint64_t{1} << 16;

// The slot whose copy this thread is making (RowOrderSlot::GetOr), whose
// waiters take pieces of the fill.
thread_local const RowOrderSlot* t_making = nullptr;

}  // namespace

struct RowOrderSlot::Fill {
  Fill(const std::function<void(std::uint64_t, std::uint64_t)>& fill_piece, const std::function<bool()>& stop_fill,
       std::uint64_t fill_rows) noexcept
      : fill(fill_piece), stop(stop_fill), rows(fill_rows), pieces((fill_rows + kPieceRows - 1) / kPieceRows) {}

  const std::function<void(std::uint64_t, std::uint64_t)>& fill;
  const std::function<bool()>& stop;
  std::uint64_t rows;
  std::uint64_t pieces;
  std::atomic<std::uint64_t> next{0};  // the first piece not taken
  std::atomic<bool> stopped{false};
  std::mutex error_mutex;
  std::exception_ptr error;  // a waiter's, for the maker to raise

  bool Left() const noexcept {
    return !stopped.load(std::memory_order_relaxed) && next.load(std::memory_order_relaxed) < pieces;
  }
  // Fills the next piece not taken, unless stop() answers true; false when
  // none was filled.
  bool One() {
    if (stopped.load(std::memory_order_relaxed)) return false;
    const std::uint64_t piece = next.fetch_add(1, std::memory_order_relaxed);
    if (piece >= pieces) return false;
    if (stop && stop()) {
      stopped.store(true, std::memory_order_relaxed);
      return false;
    }
    fill(piece * kPieceRows, std::min(rows, (piece + 1) * kPieceRows));
    return true;
  }
  // A waiter's share: pieces while any is left. An error stops the fill
  // and is raised by the maker.
  void Help() noexcept {
    try {
      while (One()) {
      }
    } catch (...) {
      {
        const std::lock_guard<std::mutex> lock(error_mutex);
        if (!error) error = std::current_exception();
      }
      stopped.store(true, std::memory_order_relaxed);
    }
  }
};

bool RowOrderValues::FillPieces(std::uint64_t rows, const std::function<bool()>& stop,
                                const std::function<void(std::uint64_t, std::uint64_t)>& fill) {
  RowOrderSlot::Fill job(fill, stop, rows);
  const RowOrderSlot* const slot = t_making;
  if (slot != nullptr) slot->Offer(&job);
  std::exception_ptr error;
  try {
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, job.pieces, 1),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        for (std::uint64_t i = range.begin(); i < range.end(); ++i) {
                          if (!job.One()) return;
                        }
                      });
  } catch (...) {
    job.stopped.store(true, std::memory_order_relaxed);
    error = std::current_exception();
  }
  // Every piece is taken or the fill stopped; the waiters finish theirs.
  if (slot != nullptr) slot->Withdraw();
  if (error) std::rethrow_exception(error);
  if (job.error) std::rethrow_exception(job.error);
  return !job.stopped.load();
}

std::uint32_t RowOrderValues::WidthOf(std::uint64_t range) noexcept {
  if (range <= std::numeric_limits<std::uint8_t>::max()) return 1;
  if (range <= std::numeric_limits<std::uint16_t>::max()) return 2;
  if (range <= std::numeric_limits<std::uint32_t>::max()) return 4;
  return 8;
}

const std::shared_ptr<RowOrderBudget>& RowOrderBudget::Process() {
  static const std::shared_ptr<RowOrderBudget> process = std::make_shared<RowOrderBudget>();
  return process;
}

RowOrderValues::~RowOrderValues() { Release(data_, Bytes(), *budget_); }

std::uint64_t RowOrderValues::LiveBytes() noexcept { return g_live_bytes.load(std::memory_order_relaxed); }

void* RowOrderValues::Reserve(std::uint64_t rows, std::uint32_t width, std::uint64_t cap_bytes,
                              RowOrderBudget& budget) {
  if (rows == 0 || rows > cap_bytes / width) return nullptr;
  const std::uint64_t bytes = rows * width;
  std::uint64_t live = budget.live_.load(std::memory_order_relaxed);
  do {
    if (live > cap_bytes - bytes) return nullptr;
  } while (!budget.live_.compare_exchange_weak(live, live + bytes, std::memory_order_relaxed));
  void* data = qor::heap::Allocate(qor::heap::SingletonHeap(), static_cast<std::size_t>(bytes));
  if (data == nullptr) {
    budget.live_.fetch_sub(bytes, std::memory_order_relaxed);
    return nullptr;
  }
  g_live_bytes.fetch_add(bytes, std::memory_order_relaxed);
  // No huge pages: the copy is written once and then read in row order,
  // where small pages cost little, while a fresh huge page's first touch
  // costs several times the same bytes in small ones (on a virtual
  // machine whose free memory goes back to its host, 400 MB took 120 ms
  // on 8 threads advised and 25 ms not).
  return data;
}

void RowOrderValues::Release(void* data, std::uint64_t bytes, RowOrderBudget& budget) noexcept {
  if (data == nullptr) return;
  qor::heap::Deallocate(qor::heap::SingletonHeap(), data, static_cast<std::size_t>(bytes));
  budget.live_.fetch_sub(bytes, std::memory_order_relaxed);
  g_live_bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

std::unique_ptr<RowOrderValues> RowOrderValues::MakeIntegers(std::uint64_t rows, std::int64_t least,
                                                             std::int64_t largest,
                                                             const IntegerSpan& values,
                                                             std::uint64_t cap_bytes,
                                                             const std::function<bool()>& stop, std::int32_t tag,
                                                             std::shared_ptr<RowOrderBudget> budget) {
  if (largest < least) largest = least;
  const std::uint32_t width = WidthOf(static_cast<std::uint64_t>(largest) - static_cast<std::uint64_t>(least));
  if (budget == nullptr) budget = RowOrderBudget::Process();
  void* data = Reserve(rows, width, cap_bytes, *budget);
  if (data == nullptr) return nullptr;
  std::unique_ptr<RowOrderValues> copy(
      new RowOrderValues({Kind::kIntegers, tag}, rows, width, least, data, std::move(budget)));
  const auto base = static_cast<std::uint64_t>(least);
  const bool filled = copy->WithOffsets([&]<class U>(const U* offsets) {
    U* const out = const_cast<U*>(offsets);
    return FillPieces(rows, stop, [&](std::uint64_t begin, std::uint64_t end) {
      std::int64_t span[kSpanRows];
      for (std::uint64_t at = begin; at < end; at += kSpanRows) {
        const std::uint64_t n = std::min(kSpanRows, end - at);
        values(at, n, span);
        for (std::uint64_t i = 0; i < n; ++i) out[at + i] = static_cast<U>(static_cast<std::uint64_t>(span[i]) - base);
      }
    });
  });
  if (!filled) return nullptr;
  return copy;
}

template <class V, class Span>
std::unique_ptr<RowOrderValues> RowOrderValues::MakeValues(Of of, std::uint64_t rows, const Span& values,
                                                           std::uint64_t cap_bytes, const std::function<bool()>& stop,
                                                           std::shared_ptr<RowOrderBudget> budget) {
  if (budget == nullptr) budget = RowOrderBudget::Process();
  void* data = Reserve(rows, sizeof(V), cap_bytes, *budget);
  if (data == nullptr) return nullptr;
  std::unique_ptr<RowOrderValues> copy(new RowOrderValues(of, rows, sizeof(V), 0, data, std::move(budget)));
  auto* const out = static_cast<V*>(data);
  if (!FillPieces(rows, stop, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t at = begin; at < end; at += kSpanRows) values(at, std::min(kSpanRows, end - at), out + at);
      })) {
    return nullptr;
  }
  return copy;
}

std::unique_ptr<RowOrderValues> RowOrderValues::MakeDoubles(std::uint64_t rows, const DoubleSpan& values,
                                                            std::uint64_t cap_bytes, const std::function<bool()>& stop,
                                                            std::int32_t tag, std::shared_ptr<RowOrderBudget> budget) {
  return MakeValues<double>({Kind::kDoubles, tag}, rows, values, cap_bytes, stop, std::move(budget));
}

std::unique_ptr<RowOrderValues> RowOrderValues::MakeFloats(std::uint64_t rows, const FloatSpan& values,
                                                           std::uint64_t cap_bytes, const std::function<bool()>& stop,
                                                           std::int32_t tag, std::shared_ptr<RowOrderBudget> budget) {
  return MakeValues<float>({Kind::kFloats, tag}, rows, values, cap_bytes, stop, std::move(budget));
}

// --- RowOrderSlot -------------------------------------------------------

std::shared_ptr<const RowOrderValues> RowOrderSlot::GetOr(const RowOrderStamp& stamp, RowOrderValues::Of of,
                                                          const Make& make) const {
  const auto kept = [&] { return kept_ != nullptr && stamp_ == stamp && kept_->What() == of; };
  std::unique_lock<std::mutex> lock(mutex_);
  // The maker needs nothing the waiters hold (its parallel parts run on
  // free pool threads or on itself), so waiting cannot stall the pool;
  // while it offers its fill, the waiters fill pieces of it.
  for (;;) {
    made_.wait(lock, [&] { return kept() || !making_ || (fill_ != nullptr && fill_->Left()); });
    if (kept()) return kept_;
    if (!making_) break;
    Fill* const fill = fill_;
    ++helpers_;
    lock.unlock();
    fill->Help();
    lock.lock();
    if (--helpers_ == 0) made_.notify_all();
  }
  making_ = true;
  lock.unlock();
  std::shared_ptr<const RowOrderValues> made;
  std::exception_ptr error;
  const RowOrderSlot* const outer = t_making;
  t_making = this;
  try {
    made = make();
  } catch (...) {
    error = std::current_exception();
  }
  t_making = outer;
  lock.lock();
  if (made != nullptr) {
    kept_ = made;
    stamp_ = stamp;
  }
  making_ = false;
  lock.unlock();
  made_.notify_all();
  if (error) std::rethrow_exception(error);
  return made;
}

void RowOrderSlot::Offer(Fill* fill) const {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    fill_ = fill;
  }
  made_.notify_all();
}

void RowOrderSlot::Withdraw() const noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  fill_ = nullptr;
  made_.wait(lock, [&] { return helpers_ == 0; });
}

std::shared_ptr<const RowOrderValues> RowOrderSlot::Kept(const RowOrderStamp& stamp) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_ != nullptr && stamp_ == stamp ? kept_ : nullptr;
}

std::uint64_t RowOrderSlot::Bytes(const RowOrderStamp& stamp) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_ != nullptr && stamp_ == stamp ? kept_->Bytes() : 0;
}

void RowOrderSlot::Drop() noexcept {
  // A column's mutators, the callers, run while no reader asks (the owner
  // gives them exclusive access), and call this once per row changed: the
  // lock only where there is a copy to drop.
  if (kept_ == nullptr) return;
  std::shared_ptr<const RowOrderValues> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(kept_);
  }
}

}  // namespace qor::zo::engine
