// The execution context, its host setters and its stream form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "engine/base/memory_stream.h"
#include "engine/base/resource_pool.h"
#include "engine/exec/context.h"
#include "host/host_context.h"
#include "platform/system_info.h"
#include "support/allocator/heap.h"
#include "tests/engine/base/expect_error.h"

namespace {

using namespace qor::zo::engine;
using qor::zo::MemoryStream;
using String = qor::basic_string<char>;

// Rewinds before reading and leaves the position at the end, so a stream passed here has to be
// rewound again before Load can use it.
std::string Bytes(MemoryStream& stream) {
  std::string out(stream.size(), '\0');
  stream.seek(0);
  stream.read(out.data(), out.size());
  return out;
}

TEST(ContextTest, DefaultContextAccessors) {
  tv::platform::SetHardwareThreadCount(6);
  Context ctx;
  // Changed again before the accessor is read. The 6 expected below shows that the context took
  // the count when it was built and does not ask the platform later.
  tv::platform::SetHardwareThreadCount(0);
  EXPECT_EQ(ctx.GetNumThreads(), 6u);
  EXPECT_EQ(ctx.GetSortMode(), 1);
  EXPECT_FALSE(ctx.IsCanceled());
  EXPECT_NO_THROW(ctx.ThrowIfCanceled());
  EXPECT_EQ(ctx.GetResourcePool(), nullptr);
  EXPECT_EQ(ctx.GetClients(), nullptr);
  // With neither a pool nor a heap given, the context allocates from the process-wide heap.
  EXPECT_EQ(ctx.GetAllocator().heap(), qor::heap::SingletonHeap());
  EXPECT_EQ(ctx.GetStringFormat().precision, 0);
  EXPECT_EQ(ctx.GetStringFormat().scale, -1);
}

TEST(ContextTest, ThreadCountBelowTwoReadsOne) {
  // Both stored values read as 1, so callers can divide work by the count without checking for 0.
  for (std::uint32_t stored : {0u, 1u}) {
    ContextParam param;
    param.SetNumThreads(stored);
    const Context ctx(param);
    EXPECT_EQ(ctx.GetNumThreads(), 1u);
    EXPECT_EQ(ContextParam(ctx).GetNumThreads(), 1u);
  }
}

TEST(ContextTest, CancellationErrors) {
  struct Case {
    std::uint32_t code;
    const char* message;
    std::uint32_t thrown;
    const char* text;
  };
  // The host's error is thrown only if it has both a nonzero code and a message. With either one
  // missing, the general code and text take its place, as in the first three cases.
  const Case cases[] = {
      {0, "", 0xA00A4001u, "canceled."},
      {0x80001234u, "", 0xA00A4001u, "canceled."},
      {0, "stop", 0xA00A4001u, "canceled."},
      {0x80001234u, "stop", 0x80001234u, "stop"},
  };
  for (const Case& c : cases) {
    Context ctx;
    tv::host::Cancel(ctx, c.code, c.message);
    const auto caught = tv_test::Catch([&] { ctx.ThrowIfCanceled(); });
    EXPECT_TRUE(caught.raised);
    // Exceptions carry the code as a signed int; the cast lets it be compared with the unsigned
    // constants.
    EXPECT_EQ(static_cast<std::uint32_t>(caught.code), c.thrown);
    EXPECT_EQ(caught.text, c.text);
    // A copy is canceled but carries no stored error; a parameter's context
    // is never canceled.
    const Context copy(ctx);
    // Copying takes over the canceled state but not the host's code and message, so the copy
    // throws the general error even in the last case.
    EXPECT_TRUE(copy.IsCanceled());
    EXPECT_EQ(static_cast<std::uint32_t>(tv_test::Catch([&] { copy.ThrowIfCanceled(); }).code), 0xA00A4001u);
    EXPECT_FALSE(ContextParam(ctx).ToContext().IsCanceled());
  }
}

TEST(ContextTest, CancelFromAnotherThreadIsSeenWithItsError) {
  Context ctx;
  std::thread host([&] { tv::host::Cancel(ctx, 0x80001234u, "stopped by host"); });
  // Joining before the check makes the outcome certain. What is tested is that the error reaches a
  // thread other than the one that canceled.
  host.join();
  const auto caught = tv_test::Catch([&] { ctx.ThrowIfCanceled(); });
  EXPECT_EQ(caught.text, "stopped by host");
  // The first cancellation's error stays.
  tv::host::Cancel(ctx, 0x80009999u, "later");
  // A later Cancel replaces neither the code nor the message.
  EXPECT_EQ(tv_test::Catch([&] { ctx.ThrowIfCanceled(); }).text, "stopped by host");
}

TEST(ContextTest, CopyKeepsPoolButNotClients) {
  // Declared before the contexts and therefore destroyed after them, as they keep a plain pointer
  // to it.
  qor::zo::ResourcePool pool;
  ContextParam param;
  param.SetResourcePool(&pool);
  Context ctx(param);
  tv::host::SetClients(ctx, std::make_shared<ClientList>());
  const Context copy(ctx);
  EXPECT_EQ(copy.GetResourcePool(), &pool);
  EXPECT_EQ(copy.GetAllocator().heap(), ctx.GetAllocator().heap());
  EXPECT_NE(ctx.GetClients(), nullptr);
  EXPECT_EQ(copy.GetClients(), nullptr);
  // Without a pool every copy has a handle of its own.
  const Context plain;
  const Context plain_copy(plain);
  // Compares the addresses of the two handles, which differ, while the line below compares the
  // heap they refer to, which is the same.
  EXPECT_NE(&plain.GetHeap(), &plain_copy.GetHeap());
  EXPECT_EQ(plain.GetHeap().get(), plain_copy.GetHeap().get());
}

TEST(ContextPersistenceTest, DefaultContextIs1333Bytes) {
  // A fixed count keeps the expected bytes independent of the machine; 12 appears as 0c below.
  tv::platform::SetHardwareThreadCount(12);
  const Context ctx;
  tv::platform::SetHardwareThreadCount(0);
  MemoryStream stream;
  context::Save(ctx, &stream);
  const std::string bytes = Bytes(stream);
  // 1248 + 24 + 8 + 32 + 5 + 16 = 1333. A change in this size means that the stream's layout has
  // changed.
  ASSERT_EQ(bytes.size(), 1333u);
  std::string expected(1248, '\0');                   // session block
  expected += std::string(8 + 8 + 8, '\0');           // two strings, pair texts
  // The length is passed explicitly because the literal contains zero bytes, at which a plain C
  // string would end. The numbers are stored lowest byte first, and -1 is four ff bytes.
  expected += std::string("\x00\x00\x00\x00\xff\xff\xff\xff", 8);  // precision 0, scale -1
  expected += std::string(32, '\0');                  // four format texts
  // Four bytes for the thread count and a single byte for the sort mode.
  expected += std::string("\x0c\x00\x00\x00\x01", 5);  // 12 threads, sort mode 1
  expected += std::string(16, '\0');                  // named texts, entries
  EXPECT_EQ(bytes, expected);
}

// Builds a context with a value in each field that the stream carries, mostly away from the
// defaults, so that a field lost in saving or loading shows up as a difference.
Context Filled() {
  ContextParam param;
  SessionInfo session;
  // The cast keeps the low 8 bits, so the pattern wraps: i = 37 gives 259, stored as 3. Shifted or
  // swapped bytes would be noticed.
  for (std::size_t i = 0; i < SessionInfo::kFixedBytes; ++i) session.fixed[i] = static_cast<unsigned char>(i * 7);
  session.database_name = "db";
  session.connection_id = "c-1";
  param.SetSessionInfo(session);
  PairTexts pairs;
  pairs[{0, 0}] = TextList{String("zero")};
  // Added after {0, 0} but sorted before it. If the first key were compared as unsigned, -1 would
  // come last.
  pairs[{-1, 5}] = TextList{String("a"), String("bb")};
  param.SetPairTexts(pairs);
  ResultFormat format;
  format.precision = 3;
  format.scale = 2;
  format.date_format = "YYYY/MM/DD";
  param.SetStringFormat(format);
  // Stored as 0 although it reads as 1, which lets the round trip tell the stored count from the
  // one in effect.
  param.SetNumThreads(0);
  param.SetSortMode(0);
  NamedTexts named;
  named[String("ab")] = TextList{String("x")};
  // A name that is a prefix of the other, with an empty list: it must come back as an entry, not
  // vanish.
  named[String("a")] = TextList{};
  param.SetNamedTexts(named);
  ContextEntries entries;
  entries.push_back({String("1"), String("2"), String("3"), String("4")});
  // An entry whose texts are all empty still counts as one of the two.
  entries.push_back({});
  param.SetEntries(entries);
  return param.ToContext();
}

TEST(ContextPersistenceTest, RoundTripKeepsEveryTransferableField) {
  Context source = Filled();
  tv::host::Cancel(source, 0x80001234u, "stop");
  MemoryStream stream;
  context::Save(source, &stream);
  // Save leaves the position behind the last byte written, so Load needs the rewind.
  stream.seek(0);
  const Context loaded = context::Load(&stream);
  EXPECT_EQ(std::memcmp(loaded.GetSessionInfo().fixed, source.GetSessionInfo().fixed, SessionInfo::kFixedBytes), 0);
  EXPECT_EQ(loaded.GetSessionInfo().connection_id, "c-1");
  EXPECT_EQ(loaded.GetPairTexts(), source.GetPairTexts());
  EXPECT_EQ(loaded.GetPairTexts().begin()->first, PairKey(-1, 5));  // signed order
  EXPECT_EQ(loaded.GetNamedTexts(), source.GetNamedTexts());
  ASSERT_EQ(loaded.GetEntries().size(), 2u);
  EXPECT_EQ(loaded.GetEntries()[0].text4, "4");
  EXPECT_EQ(loaded.GetStringFormat().date_format, "YYYY/MM/DD");
  // The stream holds the stored 0, not the 1 that GetNumThreads makes of it.
  EXPECT_EQ(loaded.GetStoredNumThreads(), 0u);
  EXPECT_EQ(loaded.GetNumThreads(), 1u);
  EXPECT_EQ(loaded.GetSortMode(), 0);
  EXPECT_FALSE(loaded.IsCanceled());
  // Cancellation, pool and clients are not part of the stream.
  MemoryStream again;
  context::Save(Filled(), &again);
  // This second context was never canceled, so equal bytes show that the cancellation of the first
  // one left no mark in the stream.
  EXPECT_EQ(Bytes(again), Bytes(stream));
}

TEST(ContextPersistenceTest, LoadedContextKeepsTheStreamHeap) {
  MemoryStream stream;
  context::Save(Filled(), &stream);
  void* raw = qor::heap::Create(0, 0, 0);
  std::shared_ptr<void> heap(raw, [](void* h) { qor::heap::Destroy(h); });
  // Set after saving and before loading, so that Load builds the context's strings on this heap.
  stream.SetHeap(heap);
  stream.seek(0);
  const Context loaded = context::Load(&stream);
  // With the test's and the stream's references gone, the context is the last owner. If it held
  // none, the heap would be destroyed here and the reads below would touch freed memory.
  heap.reset();
  stream.SetHeap({});
  // The strings live on the stream's heap, which the context keeps alive.
  EXPECT_EQ(loaded.GetNamedTexts().begin()->first.get_allocator().heap(), raw);
  EXPECT_EQ(loaded.GetPairTexts().begin()->second[1], "bb");
}

TEST(ContextPersistenceTest, TruncatedAndForgedStreamsAreRefused) {
  MemoryStream full;
  context::Save(Filled(), &full);
  const std::string bytes = Bytes(full);
  // The cuts leave nothing, a piece of the session block, exactly that block, a little more than
  // it, and everything but the last byte. Each must fail with the same error code.
  for (std::size_t cut : {std::size_t{0}, std::size_t{19}, std::size_t{1248}, std::size_t{1270}, bytes.size() - 1}) {
    MemoryStream stream;
    stream.write(bytes.data(), cut);
    stream.seek(0);
    const auto caught = tv_test::Catch([&] { context::Load(&stream); });
    EXPECT_TRUE(caught.raised) << cut;
    EXPECT_EQ(caught.code, tv_test::kBadStream) << cut;
  }
  // A default context's pair-text count forged to 2^40.
  MemoryStream stream;
  context::Save(Context(), &stream);
  std::string forged = Bytes(stream);
  const std::uint64_t huge = std::uint64_t{1} << 40;
  // In a default context the pair-text count follows the session block and two empty strings of 8
  // bytes each, hence the offset.
  std::memcpy(forged.data() + 1248 + 16, &huge, 8);
  MemoryStream bad;
  bad.write(forged.data(), forged.size());
  bad.seek(0);
  // After the count only 61 bytes remain, far too few for 2^40 entries. The error must be that of
  // a bad stream, not a failed allocation, and a null stream gives the same code.
  EXPECT_EQ(tv_test::Catch([&] { context::Load(&bad); }).code, tv_test::kBadStream);
  EXPECT_EQ(tv_test::Catch([&] { context::Load(nullptr); }).code, tv_test::kBadStream);
}

}  // namespace
