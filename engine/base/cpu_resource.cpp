/*
 * Hands out thread counts against one process-wide tally, gCpuUsage, which is read and changed
 * only under the spin lock gCpuUsageLock. The constructor picks a grant from the tally as it
 * stands, adds it and records it in Impl; the destructor takes the recorded amount off again. A
 * grant therefore counts for exactly as long as its object lives.
 */
#include "engine/base/cpu_resource.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>

#include "engine/base/settings.h"
#include "engine/base/trail.h"
#include "platform/system_info.h"
#include "platform/thread.h"

namespace qor::zo {
namespace {

CpuUsage gCpuUsage;
std::atomic<std::uint8_t> gCpuUsageLock{0};

// One compare-and-exchange; on failure back off with 1, 2, 4, 8 and 16
// pauses, then yield before every further attempt.
void Lock() noexcept {
  unsigned pauses = 1;
  for (;;) {
    // Set anew for every attempt, because a failed exchange stores the value it found here; left
    // at 1, the next attempt would match a lock that another thread holds.
    std::uint8_t expected = 0;
    if (gCpuUsageLock.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return;
    }
    if (pauses <= 16) {
      for (unsigned i = 0; i < pauses; ++i) _mm_pause();
      pauses *= 2;
    } else {
      tv::platform::YieldThread();
    }
  }
}

void Unlock() noexcept { gCpuUsageLock.store(0, std::memory_order_release); }

}  // namespace

struct CalculateCpuResource::Impl {
  std::uint32_t num_threads_ = 0;
  CpuUsage* usage_ = &gCpuUsage;
};

CalculateCpuResource::CalculateCpuResource(std::uint32_t requested) {
  try {
    // The allocation and the settings are done before Lock(), so an exception from them leaves the
    // lock free and the tally unchanged.
    auto impl = std::make_unique<Impl>();
    const std::uint32_t max_magnification = engine::GetMaxTMagnification();
    const std::uint32_t mid_magnification = engine::GetMidTMagnification();
    const std::uint32_t max_threads = engine::GetMaxThreads();
    const std::uint32_t min_threads = engine::GetMinThreads();
    const std::uint32_t hardware = tv::platform::HardwareThreadCount();
    const std::uint32_t upper = std::max<std::uint32_t>(1, hardware * max_magnification / 100);
    const std::uint32_t middle = std::max<std::uint32_t>(1, hardware * mid_magnification / 100);
    const std::uint32_t half = std::max<std::uint32_t>(1, max_threads / 2);
    Lock();
    CpuUsage& usage = *impl->usage_;
    usage.hardware_concurrency = hardware;
    std::uint32_t grant;
    // The tally is tested before the request is added, so a grant may carry it past upper: with
    // upper 12 and in_use 12, a request for 20 is granted whole and leaves 32.
    if (usage.in_use <= upper) {
      grant = requested;
    } else if (usage.in_use <= middle) {
      grant = half;
    } else {
      grant = std::min(min_threads, half);
    }
    impl->num_threads_ = grant;
    usage.in_use += grant;
    Unlock();
    impl_ = std::move(impl);
  } catch (...) {
    RethrowWithTrail("qor::zo::CalculateCpuResource::CalculateCpuResource");
  }
}

CalculateCpuResource::~CalculateCpuResource() {
  if (!impl_) return;
  Lock();
  CpuUsage& usage = *impl_->usage_;
  // Stops at 0, since an unsigned tally would otherwise wrap to a huge count.
  usage.in_use = usage.in_use >= impl_->num_threads_ ? usage.in_use - impl_->num_threads_ : 0;
  Unlock();
}

std::uint32_t CalculateCpuResource::GetNumThreads() const noexcept { return impl_->num_threads_; }

std::uint32_t CalculateCpuResource::InUse() noexcept {
  Lock();
  const std::uint32_t in_use = gCpuUsage.in_use;
  Unlock();
  return in_use;
}

}  // namespace qor::zo
