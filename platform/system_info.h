#pragma once
// What the engine asks the machine: how many hardware threads this process
// may run on and how much physical memory is free. Both read through seams
// a test can replace.
#include <cstdint>
#include <functional>

namespace tv::platform {

// The processors of the calling process's affinity mask (sched_getaffinity),
// at least 1; the value a test installed, when there is one.
unsigned HardwareThreadCount();
// Installs a fixed count for tests; 0 goes back to the machine's count.
void SetHardwareThreadCount(unsigned count);

// The free share of physical memory in percent: 100 - the memory load, the
// load being the share of MemTotal that MemAvailable (/proc/meminfo) leaves
// in use. Returns false with an errno-style code in *error when the figures
// cannot be read.
bool FreeMemoryPercent(int* percent, int* error);
// Installs a replacement probe for tests; an empty function goes back to
// /proc/meminfo.
using FreeMemoryProbe = std::function<bool(int* percent, int* error)>;
void SetFreeMemoryProbe(FreeMemoryProbe probe);

}  // namespace tv::platform
