#pragma once
// What a host does to a request's context and pool that the engine never
// does itself: create the pool and register its named values, mark a
// context canceled from another thread (optionally with an error stored
// first), and attach the request's client list.
#include <cstdint>
#include <memory>
#include <string_view>
#include <typeindex>

#include "engine/base/resource_pool.h"
#include "engine/exec/context.h"

namespace qor::zo::engine {

struct ContextHostAccess {
  // Stores the error (when code and message are given) and then sets the
  // flag; a context already canceled keeps its first error. Never fails:
  // without room for the message's copy the context is canceled with the
  // code alone, which the request then ends with, without text.
  static void Cancel(Context& ctx, std::uint32_t code, std::string_view message) noexcept;
  // A copy of ctx (a copy of a cancelled context is cancelled without an
  // error) that carries the error ctx was cancelled with, if any.
  static Context CopyWithError(const Context& ctx);
  // The cancellation state of ctx, shared with it.
  static std::shared_ptr<const Context::CancelState> CancellationOf(const Context& ctx);
  // Cancels ctx with the error state holds once it is canceled (none
  // before), as a cancel that carries the request's error; never fails, as
  // Cancel.
  static void CancelLike(Context& ctx, const Context::CancelState& state) noexcept;
  static void SetClients(Context& ctx, std::shared_ptr<ClientList> clients);
  // The budget of the row-order copies made under ctx (null: the
  // process's), as an in-process data node gives its queries its own.
  static void SetRowOrderBudget(Context& ctx, std::shared_ptr<RowOrderBudget> budget) noexcept;
};

}  // namespace qor::zo::engine

namespace tv::host {

std::unique_ptr<qor::zo::ResourcePool> CreateResourcePool();

// The value stays the caller's; it must outlive the pool's request.
template <class T>
void RegisterNamedValue(qor::zo::ResourcePool& pool, std::string_view name, const T* value) {
  pool.SetNamedValue(name, std::type_index(typeid(T)), value);
}

inline void Cancel(qor::zo::engine::Context& ctx, std::uint32_t code = 0, std::string_view message = {}) noexcept {
  qor::zo::engine::ContextHostAccess::Cancel(ctx, code, message);
}

inline void SetClients(qor::zo::engine::Context& ctx, std::shared_ptr<qor::zo::engine::ClientList> clients) {
  qor::zo::engine::ContextHostAccess::SetClients(ctx, std::move(clients));
}

}  // namespace tv::host
