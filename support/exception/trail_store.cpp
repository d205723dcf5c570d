#include "support/exception/trail_store.h"

#include <cstring>
#include <map>
#include <vector>

#include "platform/thread.h"
#include "support/exception/recursive_spin_lock.h"

namespace qor::zo::trail {
namespace {

// Keeps the maps' instantiations private to this library. (The maps are
// filled by find and emplace rather than operator[], which would export
// std::piecewise_construct.)
struct ThreadLess {
  bool operator()(unsigned a, unsigned b) const { return a < b; }
};

struct Trail {
  std::vector<char> bytes;  // the capacity; the text, then zero bytes
  std::size_t length = 0;   // bytes of text
};

struct Store {
  std::map<unsigned, Trail, ThreadLess> trails;       // thread -> its trail
  std::map<unsigned, unsigned, ThreadLess> starters;  // thread -> its starter
};

// Guards both maps. Constant-initialised, so it works from any static
// constructor or destructor.
RecursiveSpinLock gLock;

// Created on first use; callers hold gLock.
Store& GetStore() {
  static Store store;
  return store;
}

Trail* FindTrail(Store& store, unsigned thread) {
  const auto it = store.trails.find(thread);
  return it == store.trails.end() ? nullptr : &it->second;
}

unsigned StarterOf(const Store& store, unsigned thread) {
  const auto it = store.starters.find(thread);
  return it == store.starters.end() ? 0 : it->second;
}

}  // namespace

void Append(const char* piece, std::size_t length) {
  const unsigned self = tv::platform::CurrentThreadId();
  SpinLockGuard guard(gLock);
  Trail* own = FindTrail(GetStore(), self);
  if (own == nullptr || own->length + length >= own->bytes.size()) {
    return;  // no trail, or the piece does not fit: dropped whole
  }
  std::memcpy(own->bytes.data() + own->length, piece, length);
  own->length += length;
  own->bytes[own->length] = '\0';
}

View Read() {
  const unsigned self = tv::platform::CurrentThreadId();
  SpinLockGuard guard(gLock);
  const Trail* own = FindTrail(GetStore(), self);
  if (own == nullptr) return {false, "", 0};
  if (own->length == 0) return {true, "", 0};
  return {true, own->bytes.data(), own->length};
}

void Open(unsigned starter) {
  const unsigned self = tv::platform::CurrentThreadId();
  {
    SpinLockGuard guard(gLock);
    auto& trails = GetStore().trails;
    auto it = trails.find(self);
    if (it == trails.end()) it = trails.emplace(self, Trail{}).first;
    Trail& own = it->second;
    own.length = 0;
    if (own.bytes.size() < kCapacity) own.bytes.resize(kCapacity);
    std::memset(own.bytes.data(), 0, kCapacity);
  }
  {
    SpinLockGuard guard(gLock);
    auto& starters = GetStore().starters;
    const auto it = starters.find(self);
    if (it == starters.end()) {
      starters.emplace(self, starter);
    } else {
      it->second = starter;  // a later scope start replaces the earlier starter
    }
  }
}

void Close(bool outermost) noexcept {
  const unsigned self = tv::platform::CurrentThreadId();
  {
    SpinLockGuard guard(gLock);
    Store& store = GetStore();
    const Trail* own = FindTrail(store, self);
    if (own != nullptr && own->length > 0) {
      const unsigned starter = StarterOf(store, self);
      Trail* theirs = starter == 0 || starter == self ? nullptr : FindTrail(store, starter);
      // Only an empty, reset trail receives: the first finishing worker wins.
      if (theirs != nullptr && theirs->bytes.size() >= kCapacity && theirs->length == 0) {
        std::memcpy(theirs->bytes.data(), own->bytes.data(), own->length);
        theirs->length = own->length;
        theirs->bytes[theirs->length] = '\0';
      }
    }
  }
  if (!outermost) return;
  SpinLockGuard guard(gLock);
  Store& store = GetStore();
  const auto it = store.trails.find(self);
  // A thread that is its own starter keeps its trail for a catcher outside
  // the scope.
  if (it != store.trails.end() && StarterOf(store, self) != self) {
    store.trails.erase(it);
  }
}

}  // namespace qor::zo::trail
