/*
 * Answers how many threads the process may use and how much memory is free, each from a source
 * that can be replaced. The setters keep their override in process-wide state, an atomic count and
 * a mutex-guarded function; the getters look there first and otherwise ask the system.
 */
#include "platform/system_info.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace tv::platform {
namespace {

std::atomic<unsigned> gThreadOverride{0};

unsigned MachineThreadCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails where the kernel's mask is larger than cpu_set_t; the library's count, which may be 0,
  // then serves.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

std::mutex gProbeMutex;
FreeMemoryProbe gProbe;

bool ReadMemInfo(int* percent, int* error) {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) {
    *error = errno;
    return false;
  }
  unsigned long long total = 0;
  unsigned long long available = 0;
  bool have_total = false;
  bool have_available = false;
  char line[256];
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemTotal: %llu kB", &kib) == 1) {
      total = kib;
      have_total = true;
    } else if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      available = kib;
      have_available = true;
    }
  }
  std::fclose(file);
  // A zero total would divide by zero below.
  if (!have_total || !have_available || total == 0) {
    *error = ENODATA;
    return false;
  }
  // Keeps the unsigned subtraction from wrapping. Total 1000 and available 255 give load 74 (74.5
  // cut down), so 26 is reported.
  if (available > total) available = total;
  // The load is rounded as a whole percentage of memory in use.
  const unsigned long long load = (total - available) * 100 / total;
  *percent = static_cast<int>(100 - load);
  return true;
}

}  // namespace

unsigned HardwareThreadCount() {
  const unsigned fixed = gThreadOverride.load(std::memory_order_relaxed);
  if (fixed != 0) return fixed;
  // Measured once, at the first call without an override; later affinity changes go unseen.
  static const unsigned machine = MachineThreadCount();
  return machine;
}

void SetHardwareThreadCount(unsigned count) { gThreadOverride.store(count, std::memory_order_relaxed); }

bool FreeMemoryPercent(int* percent, int* error) {
  int ignored_percent = 0;
  int ignored_error = 0;
  if (percent == nullptr) percent = &ignored_percent;
  if (error == nullptr) error = &ignored_error;
  FreeMemoryProbe probe;
  {
    // Copied here and called unlocked, so a probe may itself call SetFreeMemoryProbe without
    // deadlock.
    std::lock_guard<std::mutex> lock(gProbeMutex);
    probe = gProbe;
  }
  if (probe) return probe(percent, error);
  return ReadMemInfo(percent, error);
}

void SetFreeMemoryProbe(FreeMemoryProbe probe) {
  std::lock_guard<std::mutex> lock(gProbeMutex);
  gProbe = std::move(probe);
}

}  // namespace tv::platform
