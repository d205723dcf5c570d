#pragma once
// The execution context of one request, handed by const reference to every
// engine operation: the heap to allocate from (per thread when the request
// has a ResourcePool), the thread budget, the session information of log
// lines, the text formats of values, the null placement of sorts, the
// host's client list, three containers of host data the engine only
// carries, and the cancellation state the host sets.
//
// Cancellation is one-way: the flag is an atomic that the host sets after
// storing the optional error (release); ThrowIfCanceled reads the error
// only after it saw the flag (acquire). The fast path is one flag test.
//
// A copy, or a context built from a ContextParam, gets a fresh heap handle,
// no client list and no stored error; one built from a ContextParam is
// never canceled. The client list is shared: the close actions of a
// request keep it alive after the context is gone. Deferred and
// WithoutResourcePool share the cancellation state with their source.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "engine/base/containers.h"
#include "engine/base/session_info.h"
#include "engine/storage/object.h"

namespace qor::zo {
class ResourcePool;
class Stream;
}  // namespace qor::zo

namespace qor::zo::engine {

class RowOrderBudget;
class TcpClient;

// The host's clients of a request, owned by the list; the close actions
// send each a close request and then empty the list. The id names the list
// in log entries (a process-wide number, never an address).
struct ClientList {
  ClientList();
  ~ClientList();
  ClientList(const ClientList&) = delete;
  ClientList& operator=(const ClientList&) = delete;
  const std::uint64_t id;
  qor::vector<std::unique_ptr<TcpClient>> clients;
};

struct ContextEntry {
  qor::basic_string<char> text1;
  qor::basic_string<char> text2;
  qor::basic_string<char> text3;
  qor::basic_string<char> text4;
};

using TextList = qor::vector<qor::basic_string<char>>;
using PairKey = std::pair<std::int32_t, std::int32_t>;
using PairTexts = std::map<PairKey, TextList, std::less<PairKey>, qor::allocator<std::pair<const PairKey, TextList>>>;
using NamedTexts = std::map<qor::basic_string<char>, TextList, std::less<qor::basic_string<char>>,
                            qor::allocator<std::pair<const qor::basic_string<char>, TextList>>>;
using ContextEntries = std::deque<ContextEntry, qor::allocator<ContextEntry>>;

class Context;
struct ContextHostAccess;
namespace context {
Context Load(Stream* stream);
}

// The transferable part of a context as one value; the host fills it field
// by field.
class ContextParam {
 public:
  ContextParam();  // the defaults of a default context
  explicit ContextParam(const Context& ctx);
  ContextParam(const ContextParam& other);
  ContextParam& operator=(const ContextParam& other);
  ~ContextParam();

  Context ToContext() const;

  const SessionInfo& GetSessionInfo() const;
  const PairTexts& GetPairTexts() const;
  const ResultFormat& GetStringFormat() const;
  std::uint32_t GetNumThreads() const;
  std::uint8_t GetSortMode() const;
  const NamedTexts& GetNamedTexts() const;
  bool IsCanceled() const;
  const ContextEntries& GetEntries() const;
  ResourcePool* GetResourcePool() const;

  void SetSessionInfo(SessionInfo session);
  void SetPairTexts(PairTexts texts);
  void SetStringFormat(ResultFormat format);
  void SetNumThreads(std::uint32_t threads);
  void SetSortMode(std::uint8_t mode);
  void SetNamedTexts(NamedTexts texts);
  void SetCanceled(bool canceled);
  void SetEntries(ContextEntries entries);
  void SetResourcePool(ResourcePool* pool);

 private:
  friend class Context;
  struct Body;
  std::unique_ptr<Body> body_;
};

class Context {
 public:
  Context();
  Context(const Context& other);
  Context(Context&& other) noexcept;
  explicit Context(const ContextParam& param);
  ~Context();
  Context& operator=(const Context&) = delete;
  Context& operator=(Context&&) = delete;

  void SetEntries(ContextEntries entries);
  // A copy for work that may run or hold memory after the request ends (a
  // result made on first read), sharing this context's cancellation: no
  // resource pool, so its allocator is the process heap's.
  Context WithoutResourcePool() const;
  // A copy for work done later on the request's behalf (an order made on
  // its first read): it shares this context's cancellation (either one's
  // cancel is seen by both, with its error), and its heap is the calling
  // thread's heap of the request, which it keeps alive; it has no resource
  // pool and no client list.
  Context Deferred() const;

  // With a resource pool: the calling thread's heap of the pool.
  const qor::allocator<char>& GetAllocator() const;
  const std::shared_ptr<void>& GetHeap() const;
  const SessionInfo& GetSessionInfo() const;
  const ResultFormat& GetStringFormat() const;
  // At least 1.
  std::uint32_t GetNumThreads() const;
  std::uint8_t GetSortMode() const;
  bool IsCanceled() const noexcept { return impl_->cancel_->canceled.load(std::memory_order_acquire); }
  // Returns, or throws the stored error (code and message both set; the
  // code with no text where the message was lost) or 0xA00A4001
  // "canceled.".
  void ThrowIfCanceled() const {
    if (IsCanceled()) ThrowCanceled();
  }
  ResourcePool* GetResourcePool() const;
  ClientList* GetClients() const;
  // The client list by shared ownership, for the close actions.
  const std::shared_ptr<ClientList>& GetSharedClients() const;
  // The budget the row-order copies made under this context count in
  // (row_order_values.h): an in-process data node's own, else the
  // process's. Copies and deferred contexts keep it.
  const std::shared_ptr<RowOrderBudget>& GetRowOrderBudget() const;

  // The host data, as carried and persisted.
  const PairTexts& GetPairTexts() const;
  const NamedTexts& GetNamedTexts() const;
  const ContextEntries& GetEntries() const;
  std::uint32_t GetStoredNumThreads() const;  // as stored, unclamped

 private:
  friend struct ContextHostAccess;
  friend class ContextParam;
  friend Context context::Load(Stream* stream);

 public:
  // The cancellation of a request: the flag and the error stored before it
  // is set (written once, by the host's cancel). Where the cancel's message
  // could not be stored (no room for its copy), message_lost is set and the
  // request ends with the cancel's code and no text.
  struct CancelState {
    std::atomic<bool> canceled{false};
    std::uint32_t error_code = 0;
    qor::basic_string<char> error_message;
    bool message_lost = false;
  };

  // The body; only the context's own code and the host's access use it.
  struct Impl {
    // A heap the context's containers were loaded onto (a loaded context),
    // held so that it outlives them; destroyed last.
    std::shared_ptr<void> retained_heap_;
    std::shared_ptr<void> heap_;
    qor::allocator<char> allocator_;
    SessionInfo session_;
    PairTexts pair_texts_;
    ResultFormat format_;
    std::uint32_t num_threads_ = 1;
    std::uint8_t sort_mode_ = 1;
    NamedTexts named_texts_;
    std::shared_ptr<CancelState> cancel_ = std::make_shared<CancelState>();
    ContextEntries entries_;
    ResourcePool* resource_pool_ = nullptr;
    std::shared_ptr<ClientList> clients_;
    std::shared_ptr<RowOrderBudget> row_order_budget_;  // null: the process's
  };

 private:
  // Over a body made elsewhere, without taking a heap handle of its own.
  explicit Context(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
  [[noreturn]] void ThrowCanceled() const;

  std::unique_ptr<Impl> impl_;
};

namespace context {
// The transferable state: session block (20 + 1,228 bytes raw), the two
// session strings, pair texts, result format, thread count (u32, as
// stored), sort mode (u8), named texts, entries. No header.
void Save(const Context& ctx, Stream* stream);
// Reads what Save wrote into a new, uncanceled context without pool or
// clients. Every count is checked against the bytes left and every read
// for its length (0x9020FFFF); the context keeps a share of the stream's
// heap, on which its strings and containers live.
Context Load(Stream* stream);
}  // namespace context

}  // namespace qor::zo::engine
