#include "host/host_context.h"

#include <mutex>

namespace qor::zo::engine {

void ContextHostAccess::Cancel(Context& ctx, std::uint32_t code, std::string_view message) {
  // Cancellers are serialised so that the error is written once, before the
  // flag that publishes it.
  static std::mutex gate;
  std::lock_guard<std::mutex> lock(gate);
  Context::CancelState& state = *ctx.impl_->cancel_;
  if (state.canceled.load(std::memory_order_acquire)) return;
  state.error_code = code;
  state.error_message.assign(message.data(), message.size());
  state.canceled.store(true, std::memory_order_release);
}

void ContextHostAccess::SetClients(Context& ctx, std::shared_ptr<ClientList> clients) {
  ctx.impl_->clients_ = std::move(clients);
}

}  // namespace qor::zo::engine

namespace tv::host {

std::unique_ptr<qor::zo::ResourcePool> CreateResourcePool() { return std::make_unique<qor::zo::ResourcePool>(); }

}  // namespace tv::host
