// The stream form of a context (see context.h).
#include <cstring>

#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"

namespace qor::zo::engine {
namespace context {
namespace {

namespace ser = qor::zo::serialization;

// Both keyed loops in Save write their lists through this, in the form that ser::detail::LoadTexts
// reads back in Load.
void SaveTextList(const TextList& texts, Stream* stream) { ser::detail::SaveTexts(texts, stream); }

// Smallest forms, which bound every count by the bytes left.
constexpr std::size_t kPairEntryBytes = 8 + 8;   // key, list count
constexpr std::size_t kNamedEntryBytes = 8 + 8;  // key length, list count
constexpr std::size_t kEntryBytes = 4 * 8;       // four string lengths

}  // namespace

// The form has no field tags, so the order of these writes is the format: any field added, dropped
// or moved here needs the same change in Load.
void Save(const Context& ctx, Stream* stream) {
  try {
    ser::Save(ctx.GetSessionInfo(), stream);
    const PairTexts& pairs = ctx.GetPairTexts();
    // The cast fixes the count at 64 bits whatever the width of size_t.
    ser::Save(static_cast<std::uint64_t>(pairs.size()), stream);
    for (const auto& [key, texts] : pairs) {
      ser::Save(key.first, stream);
      ser::Save(key.second, stream);
      SaveTextList(texts, stream);
    }
    ser::Save(ctx.GetStringFormat(), stream);
    ser::Save(ctx.GetStoredNumThreads(), stream);
    ser::Save(ctx.GetSortMode(), stream);
    const NamedTexts& named = ctx.GetNamedTexts();
    ser::Save(static_cast<std::uint64_t>(named.size()), stream);
    for (const auto& [key, texts] : named) {
      ser::Save(key, stream);
      SaveTextList(texts, stream);
    }
    const ContextEntries& entries = ctx.GetEntries();
    ser::Save(static_cast<std::uint64_t>(entries.size()), stream);
    for (const ContextEntry& entry : entries) {
      ser::Save(entry.text1, stream);
      ser::Save(entry.text2, stream);
      ser::Save(entry.text3, stream);
      ser::Save(entry.text4, stream);
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::context::Save");
  }
}

Context Load(Stream* stream) {
  try {
    ser::detail::CheckStream(stream);
    // Declared before the containers built on its raw pointer, so it is destroyed after them, also
    // when a read throws halfway.
    const std::shared_ptr<void> heap = stream->GetHeap();
    const qor::allocator<char> alloc(heap.get());

    ContextParam param;
    param.SetSessionInfo(ser::Load<SessionInfo>(stream));

    PairTexts pairs{qor::allocator<std::pair<const PairKey, TextList>>(alloc)};
    std::uint64_t count = ser::detail::LoadElementCount(stream, kPairEntryBytes, pairs.max_size());
    for (std::uint64_t i = 0; i < count; ++i) {
      // Separate statements fix the read order; as arguments of one call, the two halves could be
      // read in either order and swap.
      const auto first = ser::Load<std::int32_t>(stream);
      const auto second = ser::Load<std::int32_t>(stream);
      // Entries arrive in key order; a repeated key keeps the first.
      pairs.emplace_hint(pairs.end(), PairKey(first, second), ser::detail::LoadTexts(stream));
    }
    param.SetPairTexts(std::move(pairs));

    param.SetStringFormat(ser::Load<ResultFormat>(stream));
    // The template argument sets how many bytes are consumed, so it must match the type Save
    // passes for this field, or every later read is shifted.
    param.SetNumThreads(ser::Load<std::uint32_t>(stream));
    param.SetSortMode(ser::Load<std::uint8_t>(stream));

    NamedTexts named{qor::allocator<std::pair<const qor::basic_string<char>, TextList>>(alloc)};
    count = ser::detail::LoadElementCount(stream, kNamedEntryBytes, named.max_size());
    for (std::uint64_t i = 0; i < count; ++i) {
      qor::basic_string<char> key = ser::Load<qor::basic_string<char>>(stream);
      // Read even when the key turns out to be a repeat, which keeps the stream at the next entry:
      // keys a, b, a consume three entries and leave two.
      TextList texts = ser::detail::LoadTexts(stream);
      named.emplace_hint(named.end(), std::move(key), std::move(texts));
    }
    param.SetNamedTexts(std::move(named));

    ContextEntries entries;
    count = ser::detail::LoadElementCount(stream, kEntryBytes, entries.max_size());
    // Allocates for the whole count before any text is read, hence the bound just above: with 320
    // bytes left, at most 320 / 32 = 10 entries can be genuine.
    entries.resize(static_cast<std::size_t>(count));
    for (ContextEntry& entry : entries) {
      entry.text1 = ser::Load<qor::basic_string<char>>(stream);
      entry.text2 = ser::Load<qor::basic_string<char>>(stream);
      entry.text3 = ser::Load<qor::basic_string<char>>(stream);
      entry.text4 = ser::Load<qor::basic_string<char>>(stream);
    }

    Context ctx(param);
    ctx.SetEntries(std::move(entries));
    // The maps were built on a bare heap pointer; this share keeps their memory alive once the
    // local handle and the stream are gone.
    ctx.impl_->retained_heap_ = heap;
    return ctx;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::context::Load");
  }
}

}  // namespace context
}  // namespace qor::zo::engine
