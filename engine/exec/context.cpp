/*
 * Implements the context body and its transferable twin, ContextParam. One template copies the
 * common fields in either direction, while heap, cancellation, client list and row-order budget
 * are handled separately by each constructor or derived copy. Allocation requests go to the
 * resource pool when there is one and to the context's own heap otherwise, so clearing the pool
 * pointer changes where later work allocates.
 */
#include "engine/exec/context.h"

#include "engine/base/error_codes.h"
#include "engine/base/resource_pool.h"
#include "engine/storage/row_order_values.h"
#include "platform/system_info.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// An empty handle stands for no heap. Otherwise the deleter runs once for each handle made here,
// when its last share goes, so two calls mean two Destroy calls.
std::shared_ptr<void> SingletonHeapHandle() {
  void* heap = qor::heap::SingletonHeap();
  if (heap == nullptr) return {};
  return std::shared_ptr<void>(heap, [](void* h) { qor::heap::Destroy(h); });
}

// The fresh part of every new body: its own heap handle and allocator.
void MakeFresh(Context::Impl& impl) {
  impl.heap_ = SingletonHeapHandle();
  impl.allocator_ = qor::allocator<char>(impl.heap_ ? impl.heap_.get() : qor::heap::SingletonHeap());
}

// The transferable fields but the cancel flag, alike in a context's body
// and a parameter's.
template <class To, class From>
void CopyTransferable(To& to, const From& from) {
  // The field names must match in Context::Impl and ContextParam::Body, or the template no longer
  // compiles. A new transferable field has to be added to both and here.
  to.session_ = from.session_;
  to.pair_texts_ = from.pair_texts_;
  to.format_ = from.format_;
  to.num_threads_ = from.num_threads_;
  to.sort_mode_ = from.sort_mode_;
  to.named_texts_ = from.named_texts_;
  to.entries_ = from.entries_;
  // Only the pointer is copied. The context does not own the pool, which must outlive every
  // context that still points to it.
  to.resource_pool_ = from.resource_pool_;
}

}  // namespace

// Holds no heap, client list or stored error, so a parameter can't pass these on. The thread count
// starts at the hardware's, as in a default Context, and not at the 1 that Impl declares.
struct ContextParam::Body {
  SessionInfo session_;
  PairTexts pair_texts_;
  ResultFormat format_;
  std::uint32_t num_threads_ = tv::platform::HardwareThreadCount();
  std::uint8_t sort_mode_ = 1;
  NamedTexts named_texts_;
  bool canceled_ = false;
  ContextEntries entries_;
  ResourcePool* resource_pool_ = nullptr;
};

// --- Context ---------------------------------------------------------------

Context::Context() : impl_(std::make_unique<Impl>()) {
  MakeFresh(*impl_);
  impl_->num_threads_ = tv::platform::HardwareThreadCount();
}

// The cancel flag is copied by value into a state of the copy's own: cancelling the source later
// does not reach the copy. If the source was already canceled with an error, the copy reports the
// general "canceled." instead.
Context::Context(const Context& other) : impl_(std::make_unique<Impl>()) {
  MakeFresh(*impl_);
  const Impl& source = *other.impl_;
  CopyTransferable(*impl_, source);
  impl_->retained_heap_ = source.retained_heap_;
  impl_->row_order_budget_ = source.row_order_budget_;
  // A relaxed store is enough, as no other thread can see the new body yet.
  impl_->cancel_->canceled.store(source.cancel_->canceled.load(std::memory_order_acquire), std::memory_order_relaxed);
}

// Leaves the source without a body; its accessors dereference impl_, so it may only be destroyed
// afterwards.
Context::Context(Context&& other) noexcept : impl_(std::move(other.impl_)) {}

Context::Context(const ContextParam& param) : impl_(std::make_unique<Impl>()) {
  MakeFresh(*impl_);
  CopyTransferable(*impl_, *param.body_);
}

Context::~Context() = default;

void Context::SetEntries(ContextEntries entries) { impl_->entries_ = std::move(entries); }

Context Context::WithoutResourcePool() const {
  Context copy(*this);
  copy.impl_->resource_pool_ = nullptr;
  // Replaces the copied flag with the shared state; without this a later cancel of the request
  // would not stop the work.
  copy.impl_->cancel_ = impl_->cancel_;
  return copy;
}

Context Context::Deferred() const {
  // Built from a body of its own rather than a copy: a copy would take (and,
  // once replaced, release) a handle of whatever heap is the singleton now.
  auto body = std::make_unique<Impl>();
  Impl& impl = *body;
  CopyTransferable(impl, *impl_);
  impl.retained_heap_ = impl_->retained_heap_;
  // GetHeap and GetAllocator are resolved on the calling thread, so Deferred has to be called on
  // the thread whose heap the later work should use. Holding the handle keeps that heap alive
  // alongside the allocator.
  impl.heap_ = GetHeap();
  impl.allocator_ = GetAllocator();
  // CopyTransferable brought the pool pointer along. Left in place, it would make the getters
  // ignore the heap and allocator captured above.
  impl.resource_pool_ = nullptr;
  impl.cancel_ = impl_->cancel_;
  impl.row_order_budget_ = impl_->row_order_budget_;
  return Context(std::move(body));
}

const std::shared_ptr<RowOrderBudget>& Context::GetRowOrderBudget() const {
  return impl_->row_order_budget_ != nullptr ? impl_->row_order_budget_ : RowOrderBudget::Process();
}

// With a pool the answer depends on the calling thread, so ask again on each worker instead of
// passing the reference between threads.
const qor::allocator<char>& Context::GetAllocator() const {
  if (impl_->resource_pool_ != nullptr) return impl_->resource_pool_->GetThreadAllocator();
  return impl_->allocator_;
}

const std::shared_ptr<void>& Context::GetHeap() const {
  if (impl_->resource_pool_ != nullptr) return impl_->resource_pool_->GetThreadHeap().heap;
  return impl_->heap_;
}

const SessionInfo& Context::GetSessionInfo() const { return impl_->session_; }
const ResultFormat& Context::GetStringFormat() const { return impl_->format_; }
// Stored counts 0 and 1 both read as 1, which lets callers such as BulkInsert divide by the
// result.
std::uint32_t Context::GetNumThreads() const { return impl_->num_threads_ >= 2 ? impl_->num_threads_ : 1; }
std::uint8_t Context::GetSortMode() const { return impl_->sort_mode_; }
ResourcePool* Context::GetResourcePool() const { return impl_->resource_pool_; }
ClientList* Context::GetClients() const { return impl_->clients_.get(); }
const std::shared_ptr<ClientList>& Context::GetSharedClients() const { return impl_->clients_; }
const PairTexts& Context::GetPairTexts() const { return impl_->pair_texts_; }
const NamedTexts& Context::GetNamedTexts() const { return impl_->named_texts_; }
const ContextEntries& Context::GetEntries() const { return impl_->entries_; }
std::uint32_t Context::GetStoredNumThreads() const { return impl_->num_threads_; }

// A code with text wins, then a code whose text was lost. A code with empty text that is not
// marked lost falls through to the general error, as does a missing code.
void Context::ThrowCanceled() const {
  const CancelState& state = *impl_->cancel_;
  if (state.error_code != 0 && !state.error_message.empty()) {
    throw Exception(static_cast<int>(state.error_code), state.error_message.c_str());
  }
  if (state.error_code != 0 && state.message_lost) throw Exception(static_cast<int>(state.error_code), "");
  throw Exception(error::kCanceled, "canceled.");
}

// --- ContextParam ----------------------------------------------------------

ContextParam::ContextParam() : body_(std::make_unique<Body>()) {}

ContextParam::ContextParam(const Context& ctx) : body_(std::make_unique<Body>()) {
  CopyTransferable(*body_, *ctx.impl_);
  // Overrides the copied count with the clamped one: a context storing 0 yields a parameter
  // holding 1.
  body_->num_threads_ = ctx.GetNumThreads();
  // A snapshot; a cancel after this point does not show in the parameter.
  body_->canceled_ = ctx.IsCanceled();
}

ContextParam::ContextParam(const ContextParam& other) : body_(std::make_unique<Body>(*other.body_)) {}

ContextParam& ContextParam::operator=(const ContextParam& other) {
  // The new body is complete before the old one is released, so a failed allocation leaves this
  // parameter unchanged.
  if (this != &other) body_ = std::make_unique<Body>(*other.body_);
  return *this;
}

// Defined here because unique_ptr needs the complete Body to delete it.
ContextParam::~ContextParam() = default;

Context ContextParam::ToContext() const { return Context(*this); }

const SessionInfo& ContextParam::GetSessionInfo() const { return body_->session_; }
const PairTexts& ContextParam::GetPairTexts() const { return body_->pair_texts_; }
const ResultFormat& ContextParam::GetStringFormat() const { return body_->format_; }
// Unclamped, unlike Context::GetNumThreads: after SetNumThreads(0) this returns 0, while the
// context made from it reports 1.
std::uint32_t ContextParam::GetNumThreads() const { return body_->num_threads_; }
std::uint8_t ContextParam::GetSortMode() const { return body_->sort_mode_; }
const NamedTexts& ContextParam::GetNamedTexts() const { return body_->named_texts_; }
bool ContextParam::IsCanceled() const { return body_->canceled_; }
const ContextEntries& ContextParam::GetEntries() const { return body_->entries_; }
ResourcePool* ContextParam::GetResourcePool() const { return body_->resource_pool_; }

void ContextParam::SetSessionInfo(SessionInfo session) { body_->session_ = std::move(session); }
void ContextParam::SetPairTexts(PairTexts texts) { body_->pair_texts_ = std::move(texts); }
void ContextParam::SetStringFormat(ResultFormat format) { body_->format_ = std::move(format); }
void ContextParam::SetNumThreads(std::uint32_t threads) { body_->num_threads_ = threads; }
void ContextParam::SetSortMode(std::uint8_t mode) { body_->sort_mode_ = mode; }
void ContextParam::SetNamedTexts(NamedTexts texts) { body_->named_texts_ = std::move(texts); }
// Readable through IsCanceled only; ToContext does not carry it over.
void ContextParam::SetCanceled(bool canceled) { body_->canceled_ = canceled; }
void ContextParam::SetEntries(ContextEntries entries) { body_->entries_ = std::move(entries); }
void ContextParam::SetResourcePool(ResourcePool* pool) { body_->resource_pool_ = pool; }

}  // namespace qor::zo::engine
