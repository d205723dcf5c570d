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

}  // namespace qor::zo
