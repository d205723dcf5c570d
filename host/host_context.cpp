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
}  // namespace

void ContextHostAccess::Cancel(Context& ctx, std::uint32_t code, std::string_view message) {
  std::lock_guard<std::mutex> lock(CancelGate());
  Context::CancelState& state = *ctx.impl_->cancel_;
  if (state.canceled.load(std::memory_order_acquire)) return;
  state.error_code = code;
  state.error_message.assign(message.data(), message.size());
  state.canceled.store(true, std::memory_order_release);
}

Context ContextHostAccess::CopyWithError(const Context& ctx) {
  Context copy(ctx);
  const Context::CancelState& source = *ctx.impl_->cancel_;
  Context::CancelState& own = *copy.impl_->cancel_;
  // The copy is seen by no other thread yet; the source's error was
  // stored before its flag was set.
  if (own.canceled.load(std::memory_order_relaxed) && source.canceled.load(std::memory_order_acquire)) {
    own.error_code = source.error_code;
    own.error_message = source.error_message;
  }
  return copy;
}

std::shared_ptr<const Context::CancelState> ContextHostAccess::CancellationOf(const Context& ctx) {
  return ctx.impl_->cancel_;
}

void ContextHostAccess::CancelLike(Context& ctx, const Context::CancelState& state) {
  std::uint32_t code = 0;
  qor::basic_string<char> message;
  {
    // Under the gate, so that an error being stored is read whole.
    std::lock_guard<std::mutex> lock(CancelGate());
    if (state.canceled.load(std::memory_order_acquire)) {
      code = state.error_code;
      message = state.error_message;
    }
  }
  Cancel(ctx, code, std::string_view(message.data(), message.size()));
}

void ContextHostAccess::SetClients(Context& ctx, std::shared_ptr<ClientList> clients) {
  ctx.impl_->clients_ = std::move(clients);
}

}  // namespace qor::zo::engine

namespace tv::host {

std::unique_ptr<qor::zo::ResourcePool> CreateResourcePool() { return std::make_unique<qor::zo::ResourcePool>(); }

}  // namespace tv::host
