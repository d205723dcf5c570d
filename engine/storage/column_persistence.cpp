// Column persistence: the column record (Save, Load), the persistent form
// (PersistentSave, PersistentLoad) and LoadNullBitmap.
//
// Column record: i32 type, u8 not-null, u8 unique, i32 precision, i32 scale,
// the node-id array (i32 mode, u64 byte count, bytes), the bitmap (u64 bits,
// u64 words, words), the dictionary (i32 type, body).
// Persistent metadata: u8 type, u8 not-null, u8 unique, i32 precision,
// i32 scale, u64 bits, u64 words, words.
// Persistent node-id stream: records of (u64 first row, u64 count,
// u32 width, count x width bytes). The loader reads records up to the rows
// the metadata's bitmap counts (the first one always) and requires each to
// start at the rows read so far, so streams written by successive saves
// with increasing first rows load back whole, and bytes past the rows (the
// tail of a longer file a save wrote over) are never read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/storage/column.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

constexpr std::size_t kPieceBytes = 1048576;

using serialization::detail::BytesLeft;
using serialization::detail::CheckStream;
using serialization::detail::ReadExact;
using serialization::detail::ThrowBadStream;
using serialization::detail::WriteChecked;

std::int32_t CheckedDataType(std::int32_t code) {
  if (code < 0 || code >= type_code::kNumTypes) ThrowBadStream("invalid column data type.");
  return code;
}

// A loaded null bitmap covers the rows and marks none beyond them (a bit
// there would make the next row appended read NULL); it is cut to the rows.
void FitBitmapToRows(BaseDynamicBitmap& bitmap, std::uint64_t rows) {
  if (bitmap.size() < rows) ThrowBadStream("null bitmap does not cover the rows.");
  if (bitmap.CountSet(rows, bitmap.size()) != 0) ThrowBadStream("null bitmap has bits beyond the rows.");
  bitmap.resize(rows);
}

// Sizes used to the largest of count node ids of the given width at ids
// (count > 0), sets the bit of each and returns the largest.
template <typename T>
std::uint64_t MarkUsedKeysOf(const std::uint8_t* ids, std::uint64_t count, BaseDynamicBitmap& used) {
  // Loads through memcpy, as the array stores its elements (plain loads
  // once compiled).
  const auto at = [ids](std::uint64_t r) {
    T value;
    std::memcpy(&value, ids + r * sizeof(T), sizeof(T));
    return value;
  };
  T largest = 0;
  for (std::uint64_t r = 0; r < count; ++r) largest = std::max(largest, at(r));
  used.resize(static_cast<std::uint64_t>(largest) + 1, false);
  // Bits of one word gather in a register while the ids stay in it (runs of
  // near ids do not wait on a store to the same word each).
  std::uint64_t* const words = used.data();
  std::uint64_t word = at(0) >> 6;
  std::uint64_t bits = 0;
  for (std::uint64_t r = 0; r < count; ++r) {
    const T value = at(r);
    if (value >> 6 != word) {
      words[word] |= bits;
      word = value >> 6;
      bits = 0;
    }
    bits |= std::uint64_t{1} << (value & 63);
  }
  words[word] |= bits;
  return largest;
}

std::uint64_t MarkUsedKeys(const std::uint8_t* ids, std::uint32_t width, std::uint64_t count, BaseDynamicBitmap& used) {
  switch (width) {
    case 1: return MarkUsedKeysOf<std::uint8_t>(ids, count, used);
    case 2: return MarkUsedKeysOf<std::uint16_t>(ids, count, used);
    case 4: return MarkUsedKeysOf<std::uint32_t>(ids, count, used);
    default: return MarkUsedKeysOf<std::uint64_t>(ids, count, used);
  }
}

std::uint64_t CountNulls(const BaseDynamicBitmap& bitmap) {
  return BaseDynamicBitmap::count(bitmap.data(), bitmap.size(), 1);
}

// Whether a node id is a key of a dictionary. Keys handed out densely are
// exactly those below the size; after a load that left gaps (a dictionary
// of the persistent form) the keys are listed, sorted, and searched.
class KeyTest {
 public:
  explicit KeyTest(const Dictionary& dictionary) : size_(dictionary.Size()) {
    keys_.reserve(static_cast<std::size_t>(size_));
    for (auto it = dictionary.Begin(), end = dictionary.End(); it != end; ++it) keys_.push_back(*it.GetKey());
    std::sort(keys_.begin(), keys_.end());
    // Distinct sorted keys are dense exactly when the last is size - 1.
    if (keys_.empty() || keys_.back() == size_ - 1) keys_ = std::vector<std::uint64_t>();
  }
  bool IsKey(std::uint64_t id) const {
    return keys_.empty() ? id < size_ : std::binary_search(keys_.begin(), keys_.end(), id);
  }

 private:
  std::uint64_t size_;
  std::vector<std::uint64_t> keys_;
};

}  // namespace

void Column::Save(Stream* stream) const {
  try {
    CheckStream(stream);
    serialization::Save(data_type_, stream);
    serialization::Save(not_null_, stream);
    serialization::Save(unique_, stream);
    serialization::Save(precision_, stream);
    serialization::Save(scale_, stream);
    serialization::Save(node_ids_, stream);
    serialization::Save(null_bitmap_, stream);
    try {
      if (dictionary_ == nullptr) serialization::detail::ThrowNullPointer();
      serialization::Save(*dictionary_, stream);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::Column::SaveDictionary");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::Save");
  }
}

Column Column::Load(Stream* stream) {
  try {
    CheckStream(stream);
    std::shared_ptr<void> heap = stream->GetHeap();
    const std::int32_t data_type = CheckedDataType(serialization::Load<std::int32_t>(stream));
    const bool not_null = serialization::Load<bool>(stream);
    const bool unique = serialization::Load<bool>(stream);
    const auto precision = serialization::Load<std::int32_t>(stream);
    const auto scale = serialization::Load<std::int32_t>(stream);
    ByteCompressedArray node_ids = serialization::Load<ByteCompressedArray>(stream);
    BaseDynamicBitmap bitmap = serialization::Load<BaseDynamicBitmap>(stream);
    FitBitmapToRows(bitmap, node_ids.size());

    Column column(data_type, not_null, unique, precision, scale, std::move(heap));
    column.node_ids_ = std::move(node_ids);
    column.null_bitmap_ = std::move(bitmap);
    try {
      auto dictionary = std::make_shared<Dictionary>(serialization::Load<Dictionary>(stream));
      if (dictionary->GetValueType() != data_type) ThrowBadStream("dictionary type does not match the column.");
      const KeyTest keys(*dictionary);
      const std::uint64_t rows = column.node_ids_.size();
      for (std::uint64_t r = 0; r < rows; ++r) {
        // A null row holds node id 0, even over an empty dictionary.
        const std::uint64_t id = column.node_ids_.get(r);
        if (!keys.IsKey(id) && !(id == 0 && column.IsNull(r))) {
          ThrowBadStream("node id is not a key of the dictionary.");
        }
      }
      column.own_dictionary_ = dictionary;
      column.dictionary_ = std::move(dictionary);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::Column::LoadDictionary");
    }
    column.null_count_ = CountNulls(column.null_bitmap_);
    return column;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::Load");
  }
}

void Column::PersistentSave(std::shared_ptr<Stream> metadata, std::shared_ptr<Stream> node_id_stream,
                            std::shared_ptr<Stream> dictionary_stream, std::uint64_t first_row) const {
  try {
    CheckStream(metadata.get());
    CheckStream(node_id_stream.get());
    CheckStream(dictionary_stream.get());

    metadata->seek(0);
    serialization::Save(static_cast<std::uint8_t>(data_type_), metadata.get());
    serialization::Save(not_null_, metadata.get());
    serialization::Save(unique_, metadata.get());
    serialization::Save(precision_, metadata.get());
    serialization::Save(scale_, metadata.get());
    serialization::Save(null_bitmap_.size(), metadata.get());
    serialization::Save(null_bitmap_.words(), metadata.get());

    const std::uint64_t rows = GetNumRows();
    if (rows < first_row) throw Exception(error::kBadState, "invalid persistent rows.");
    const std::uint64_t count = rows - first_row;
    const auto width = static_cast<std::uint32_t>(node_ids_.element_size());
    serialization::Save(first_row, node_id_stream.get());
    serialization::Save(count, node_id_stream.get());
    serialization::Save(width, node_id_stream.get());
    if (count != 0) WriteChecked(node_id_stream.get(), node_ids_.element_address(first_row), count * width);

    // The keys the written rows use, and the largest of them.
    BaseDynamicBitmap used(0, false, qor::allocator<void>(qor::heap::SingletonHeap()));
    const std::uint64_t largest =
        count == 0 ? 0 : MarkUsedKeys(node_ids_.element_address(first_row), width, count, used);

    if (dictionary_ == nullptr) serialization::detail::ThrowNullPointer();
    dictionary_->PersistentSave(dictionary_stream, used, largest);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::PersistentSave");
  }
}

void Column::LoadNodeIdRecords(Stream* stream, std::uint64_t rows) {
  Changed();
  stream->seek(0);
  std::vector<std::uint8_t> buffer(kPieceBytes);
  // The first record, then records up to the rows: what lies past them is
  // an older file's tail that a save over it kept.
  for (bool first = true; BytesLeft(stream) != 0 && (first || GetNumRows() < rows); first = false) {
    const auto first_row = serialization::Load<std::uint64_t>(stream);
    const auto count = serialization::Load<std::uint64_t>(stream);
    const auto width = serialization::Load<std::uint32_t>(stream);
    if (width != 1 && width != 2 && width != 4 && width != 8) ThrowBadStream("illegal width 0.");
    if (first_row != GetNumRows()) ThrowBadStream("node id record does not start at the next row.");
    if (count > BytesLeft(stream) / width) ThrowBadStream("node id record is longer than the stream.");
    const std::uint64_t per_piece = kPieceBytes / width;
    for (std::uint64_t done = 0; done < count;) {
      const std::uint64_t n = std::min(per_piece, count - done);
      ReadExact(stream, buffer.data(), static_cast<std::size_t>(n * width));
      switch (width) {
        case 1: AppendBlockUnchecked(n, buffer.data(), nullptr); break;
        case 2: AppendBlockUnchecked(n, reinterpret_cast<const std::uint16_t*>(buffer.data()), nullptr); break;
        case 4: AppendBlockUnchecked(n, reinterpret_cast<const std::uint32_t*>(buffer.data()), nullptr); break;
        default: AppendBlockUnchecked(n, reinterpret_cast<const std::uint64_t*>(buffer.data()), nullptr); break;
      }
      done += n;
    }
    // A record of no rows still sets the width it was written at.
    if (count == 0 && static_cast<std::size_t>(width) > node_ids_.element_size()) {
      node_ids_.resize(node_ids_.size(), width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1, 0);
    }
  }
}

Column Column::PersistentLoad(std::shared_ptr<Stream> metadata, std::shared_ptr<Stream> node_id_stream,
                              std::shared_ptr<void> heap) {
  try {
    CheckStream(metadata.get());
    CheckStream(node_id_stream.get());
    Stream* meta = metadata.get();
    const std::int32_t data_type = CheckedDataType(serialization::Load<std::uint8_t>(meta));
    const bool not_null = serialization::Load<bool>(meta);
    const bool unique = serialization::Load<bool>(meta);
    const auto precision = serialization::Load<std::int32_t>(meta);
    const auto scale = serialization::Load<std::int32_t>(meta);
    BaseDynamicBitmap bitmap = serialization::Load<BaseDynamicBitmap>(meta);

    // The metadata's bitmap has a bit for every row saved: a node-id stream
    // with fewer rows was cut short.
    const std::uint64_t rows = bitmap.size();
    Column column(data_type, not_null, unique, precision, scale, std::move(heap));
    column.LoadNodeIdRecords(node_id_stream.get(), rows);
    if (column.GetNumRows() < rows) ThrowBadStream("node id stream is shorter than the rows.");
    FitBitmapToRows(bitmap, column.GetNumRows());
    column.null_bitmap_ = std::move(bitmap);
    column.null_count_ = CountNulls(column.null_bitmap_);
    return column;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::PersistentLoad");
  }
}

Column& Column::LoadNullBitmap(Stream* stream) {
  try {
    BaseDynamicBitmap bitmap = serialization::Load<BaseDynamicBitmap>(stream);
    FitBitmapToRows(bitmap, GetNumRows());
    Changed();
    null_bitmap_ = std::move(bitmap);
    null_count_ = CountNulls(null_bitmap_);
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Column::LoadNullBitmap");
  }
}

}  // namespace qor::zo::engine
