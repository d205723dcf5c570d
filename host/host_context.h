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
  // flag; a context already canceled keeps its first error.
  static void Cancel(Context& ctx, std::uint32_t code, std::string_view message);
  static void SetClients(Context& ctx, std::shared_ptr<ClientList> clients);
};

}  // namespace qor::zo::engine

namespace tv::host {

std::unique_ptr<qor::zo::ResourcePool> CreateResourcePool();

// The value stays the caller's; it must outlive the pool's request.
template <class T>
void RegisterNamedValue(qor::zo::ResourcePool& pool, std::string_view name, const T* value) {
  pool.SetNamedValue(name, std::type_index(typeid(T)), value);
}

inline void Cancel(qor::zo::engine::Context& ctx, std::uint32_t code = 0, std::string_view message = {}) {
  qor::zo::engine::ContextHostAccess::Cancel(ctx, code, message);
}

inline void SetClients(qor::zo::engine::Context& ctx, std::shared_ptr<qor::zo::engine::ClientList> clients) {
  qor::zo::engine::ContextHostAccess::SetClients(ctx, std::move(clients));
}

}  // namespace tv::host
