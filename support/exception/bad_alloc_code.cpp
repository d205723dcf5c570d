// The error code that an allocation failure is reported with, and its
// setting.
#include <mutex>

#include "support/exception/exception.h"

namespace qor {
namespace {

std::mutex gBadAllocMutex;
int gBadAllocCode = static_cast<int>(0x9005F000u);

}  // namespace

int SetBadAllocErrorCode(int code) {
  std::lock_guard<std::mutex> lock(gBadAllocMutex);
  const int previous = gBadAllocCode;
  gBadAllocCode = code;
  return previous;
}

int GetBadAllocErrorCode() {
  std::lock_guard<std::mutex> lock(gBadAllocMutex);
  return gBadAllocCode;
}

}  // namespace qor
