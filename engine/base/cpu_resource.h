#pragma once
// The process-wide thread grant. Every parallel operation constructs one
// before it starts its threads and destroys it after they joined; the grant
// follows three bands of the threads all live grants hold (in_use):
//   in_use <= upper           the request, unchanged
//   upper < in_use <= middle  half
//   in_use > middle           min(MinThreads, half)
// with upper = hw * MaxTMagnification / 100, middle = hw * MidTMagnification
// / 100 and half = MaxThreads / 2 (each at least 1; 32-bit arithmetic). The
// hardware thread count hw is the platform's, read at each construction so
// that a test can set it.
#include <cstdint>
#include <memory>

namespace qor::zo {

struct CpuUsage {
  std::uint32_t in_use = 0;
  std::uint32_t hardware_concurrency = 0;
};

class CalculateCpuResource {
 public:
  explicit CalculateCpuResource(std::uint32_t requested);
  ~CalculateCpuResource();
  CalculateCpuResource(const CalculateCpuResource&) = delete;
  CalculateCpuResource& operator=(const CalculateCpuResource&) = delete;

  std::uint32_t GetNumThreads() const noexcept;

  // The threads all live grants hold now.
  static std::uint32_t InUse() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Threads a parallel step over `length` items with pieces of `grain` items
// asks for: ceil(length / grain), at least 1, at most 2^32 - 1.
inline std::uint32_t ThreadsForGrain(std::uint64_t length, std::uint64_t grain) noexcept {
  const std::uint64_t g = grain == 0 ? 1 : grain;
  const std::uint64_t pieces = length / g + (length % g != 0 ? 1 : 0);
  return static_cast<std::uint32_t>(pieces == 0 ? 1 : (pieces > 0xFFFFFFFFu ? 0xFFFFFFFFu : pieces));
}

// The grain such a step runs with once `granted` threads were granted for
// `requested`: unchanged when they match, else ceil(length / granted) so the
// granted threads share the items.
inline std::uint64_t GrainForGrant(std::uint64_t length, std::uint64_t grain, std::uint32_t requested,
                                   std::uint32_t granted) noexcept {
  if (granted == 0) granted = 1;
  if (granted == requested) return grain;
  const std::uint64_t widened = length / granted + (length % granted != 0 ? 1 : 0);
  return widened == 0 ? 1 : widened;
}

}  // namespace qor::zo
