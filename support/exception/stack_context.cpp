// StackContextHandle and StackContextInit: the scope on a worker thread that
// opens its error trail and, at its end, hands the trail to its starter's.
#include <utility>

#include "platform/thread.h"
#include "support/exception/exception.h"
#include "support/exception/trail_store.h"

namespace qor::zo {
namespace {

// Open StackContextInit scopes on this thread.
thread_local int tNesting = 0;

void OpenScope(unsigned starter) {
  ++tNesting;
  try {
    trail::Open(starter);
  } catch (...) {
    --tNesting;  // the scope never opened, so its destructor will not run
    throw;
  }
}

}  // namespace

StackContextHandle::StackContextHandle() : thread_id_(tv::platform::CurrentThreadId()) {}

StackContextHandle::StackContextHandle(StackContextHandle&& other) noexcept
    : thread_id_(other.thread_id_) {
  other.thread_id_ = 0;
}

StackContextHandle& StackContextHandle::operator=(StackContextHandle&& other) noexcept {
  std::swap(thread_id_, other.thread_id_);
  return *this;
}

StackContextInit::StackContextInit() { OpenScope(0); }

StackContextInit::StackContextInit(StackContextHandle& handle) { OpenScope(handle.thread_id_); }

StackContextInit::~StackContextInit() { trail::Close(--tNesting == 0); }

StackContextInit& StackContextInit::operator=(const StackContextInit&) { return *this; }

}  // namespace qor::zo
