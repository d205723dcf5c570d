#include "platform/thread.h"

#include <sched.h>
#include <unistd.h>

namespace tv::platform {

unsigned CurrentThreadId() {
  thread_local const unsigned id = static_cast<unsigned>(gettid());
  return id;
}

void YieldThread() { sched_yield(); }

}  // namespace tv::platform
