#pragma once
// Holds the process to the first `cores` processors of its mask (fewer when
// it has fewer) and returns how many it kept; call it before any pool
// starts, so that every scheduler sees the same cores.
#include <sched.h>

namespace tv_bench {

inline int HoldToCores(int cores) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 0;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  int count = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && count < cores; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) {
      CPU_SET(cpu, &kept);
      ++count;
    }
  }
  sched_setaffinity(0, sizeof kept, &kept);
  return count;
}

}  // namespace tv_bench
