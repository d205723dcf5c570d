#pragma once
// A benchmark program's settings from the environment, and the request
// context its queries run in.
#include <cstdint>
#include <cstdlib>

#include "engine/base/resource_pool.h"
#include "engine/exec/context.h"

namespace bench {

// The number in environment variable name, or fallback where it is unset
// or empty.
inline std::uint64_t EnvOr(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// A request context of threads threads on pool (null: none), as a host
// request runs.
inline qor::zo::engine::Context RequestContext(std::uint32_t threads, qor::zo::ResourcePool* pool) {
  qor::zo::engine::ContextParam param;
  param.SetNumThreads(threads);
  param.SetResourcePool(pool);
  return qor::zo::engine::Context(param);
}

}  // namespace bench
