#pragma once
// The one implementation of an interface that a lower layer declares and a
// layer above it implements: the lower layer reaches the upper one at run
// time only through it, so its library links nothing above it. The holder is
// constant-initialised, so an installation made by a static initialiser is
// kept whatever the order of initialisation. Get raises 0x9020FFFF with the
// holder's message while nothing is installed.
//
// Installation survives the static link: the installing calls sit in
// engine/plan/layer_installs.cpp, an object that every program and test
// linking tvengine links whole (WHOLE_ARCHIVE, engine/CMakeLists.txt), so its
// static initialiser always runs and no program calls anything. A program
// that links single layer libraries instead installs what it needs itself.
#include <atomic>

#include "engine/base/error_codes.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

template <class Interface>
class Installed {
 public:
  // missing: the message of a call made while nothing is installed.
  explicit constexpr Installed(const char* missing) noexcept : missing_(missing) {}
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  // Replaces the installed implementation (null: none).
  void Install(const Interface* implementation) noexcept {
    implementation_.store(implementation, std::memory_order_release);
  }
  const Interface& Get() const {
    const Interface* implementation = implementation_.load(std::memory_order_acquire);
    if (implementation == nullptr) throw Exception(error::kBadState, missing_);
    return *implementation;
  }

 private:
  std::atomic<const Interface*> implementation_{nullptr};
  const char* missing_;
};

}  // namespace qor::zo::engine
