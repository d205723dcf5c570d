#include "host/host_context.h"

#include <mutex>

namespace qor::zo::engine {

namespace {
// Cancellers are serialised so that the error is written once, before the
// flag that publishes it.
std::mutex& CancelGate() {
  static std::mutex gate;
  return gate;
}

// The error a cancel stores: its message copied ahead of the gate, so that
// nothing after it can fail; without room for the copy the cancel keeps
// its code alone (lost).
struct CancelError {
  std::uint32_t code = 0;
  qor::basic_string<char> message;
  bool lost = false;
};

void CopyMessage(CancelError& error, std::string_view message) noexcept {
  if (error.code == 0 || message.empty()) return;
  try {
    error.message.assign(message.data(), message.size());
  } catch (...) {
    error.message.clear();
    error.lost = true;
  }
}

// Stores the error and then sets the flag; a state already canceled keeps
// its first error. Nothing here allocates (the message's allocator moves
// with it).
void Publish(Context::CancelState& state, CancelError& error) noexcept {
  std::lock_guard<std::mutex> lock(CancelGate());
  if (state.canceled.load(std::memory_order_acquire)) return;
  state.error_code = error.code;
  state.error_message = std::move(error.message);
  state.message_lost = error.lost;
  state.canceled.store(true, std::memory_order_release);
}
}  // namespace

void ContextHostAccess::Cancel(Context& ctx, std::uint32_t code, std::string_view message) noexcept {
  CancelError error;
  error.code = code;
  CopyMessage(error, message);
  Publish(*ctx.impl_->cancel_, error);
}

Context ContextHostAccess::CopyWithError(const Context& ctx) {
  Context copy(ctx);
  const Context::CancelState& source = *ctx.impl_->cancel_;
  Context::CancelState& own = *copy.impl_->cancel_;
  // The copy is seen by no other thread yet; the source's error was
  // stored before its flag was set.
  if (own.canceled.load(std::memory_order_relaxed) && source.canceled.load(std::memory_order_acquire)) {
    own.error_code = source.error_code;
    own.message_lost = source.message_lost;
    try {
      own.error_message = source.error_message;
    } catch (...) {
      own.message_lost = true;
    }
  }
  return copy;
}

std::shared_ptr<const Context::CancelState> ContextHostAccess::CancellationOf(const Context& ctx) {
  return ctx.impl_->cancel_;
}

void ContextHostAccess::CancelLike(Context& ctx, const Context::CancelState& state) noexcept {
  CancelError error;
  {
    // Under the gate, so that an error being stored is read whole.
    std::lock_guard<std::mutex> lock(CancelGate());
    if (state.canceled.load(std::memory_order_acquire)) {
      error.code = state.error_code;
      error.lost = state.message_lost;
      CopyMessage(error, std::string_view(state.error_message.data(), state.error_message.size()));
    }
  }
  Publish(*ctx.impl_->cancel_, error);
}

void ContextHostAccess::SetClients(Context& ctx, std::shared_ptr<ClientList> clients) {
  ctx.impl_->clients_ = std::move(clients);
}

void ContextHostAccess::SetRowOrderBudget(Context& ctx, std::shared_ptr<RowOrderBudget> budget) noexcept {
  ctx.impl_->row_order_budget_ = std::move(budget);
}

}  // namespace qor::zo::engine

namespace tv::host {

std::unique_ptr<qor::zo::ResourcePool> CreateResourcePool() { return std::make_unique<qor::zo::ResourcePool>(); }

}  // namespace tv::host
