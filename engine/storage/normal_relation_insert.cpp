// Row insertion, the per-alternative visitors over Object, and the
// value-type-free column mutators of NormalRelation.
#include <array>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/normal_relation.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace impl {
namespace {

// Inserts rows and changes single columns, choosing the code for a type at run time through tables
// of function pointers. Each visitor builds its table at compile time and indexes it with a type
// code, which selects a Call compiled for one C++ type. Insert first checks the whole row, then
// appends column by column, and on failure shortens the columns it had already extended. The
// single-column methods make none of these row checks, so their callers must keep the columns
// equally long.
template <class T>
T HeldValue(const Object& value) {
  if constexpr (std::is_same_v<T, std::int64_t>) return value.GetInt64();
  if constexpr (std::is_same_v<T, double>) return value.GetDouble();
  if constexpr (std::is_same_v<T, Date>) return value.GetDate();
  if constexpr (std::is_same_v<T, Time>) return value.GetTime();
  if constexpr (std::is_same_v<T, Timestamp>) return value.GetTimestamp();
  if constexpr (std::is_same_v<T, Interval>) return value.GetInterval();
}

// Texts and decimals by reference, the other types by value.
template <class T>
decltype(auto) ValueOf(const Object& value) {
  if constexpr (std::is_same_v<T, String>) {
    return (value.GetString());
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return (value.GetDecimal());
  } else {
    return HeldValue<T>(value);
  }
}

// A type code is also a position in the array: codes 0, 1 and 2 give the Calls of Member 0, 1 and
// 2 in that order. The element type is deduced, so all Calls of one visitor need the same
// signature.
template <template <int> class Member, std::size_t... I>
constexpr auto MakeTable(std::index_sequence<I...>) {
  return std::array{&Member<static_cast<int>(I)>::Call...};
}

// Does the value occur in the column's dictionary? Only for non-null values.
struct FindVisitor {
  const NormalRelation* relation;
  std::uint16_t column;
  const Object* value;

  template <int I>
  struct Member {
    static bool Call(const FindVisitor& visitor) {
      // Held for the whole lookup.
      const std::shared_ptr<Dictionary> dictionary = visitor.relation->GetDictionary(visitor.column);
      using T = ValueTypeOf<I>;
      return dictionary->Find(ValueOf<T>(*visitor.value)) != Dictionary::kAbsentKey;
    }
  };

  bool operator()() const {
    static constexpr auto kTable = MakeTable<Member>(std::make_index_sequence<type_code::kNumCodes>());
    try {
      // The value's own index picks the type, so the value must be non-null and already match the
      // column's type; Insert sees to both first.
      return kTable[static_cast<std::size_t>(value->GetIndex())](*this);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::impl::<unnamed>::FindVisitor::operator()");
    }
  }
};

// Appends the held value as the column's next row; returns its node id.
struct AppendVisitor {
  std::uint16_t column;
  const Object* value;
  NormalRelation* relation;

  template <int I>
  struct Member {
    static std::uint64_t Call(const AppendVisitor& visitor) {
      try {
        Column* target = visitor.relation->GetColumn(visitor.column);
        using T = ValueTypeOf<I>;
        return target->AppendValue<T>(ValueOf<T>(*visitor.value));
      } catch (...) {
        // The visitor calls the column directly, so this handler adds the name of the
        // NormalRelation::AppendValue step to the trail.
        RethrowWithTrail("qor::zo::engine::NormalRelation::AppendValue");
      }
    }
  };

  std::int64_t operator()() const {
    static constexpr auto kTable = MakeTable<Member>(std::make_index_sequence<type_code::kNumCodes>());
    try {
      return static_cast<std::int64_t>(kTable[static_cast<std::size_t>(value->GetIndex())](*this));
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::impl::<unnamed>::AppendVisitor::operator()");
    }
  }
};

}  // namespace
}  // namespace impl

namespace {

using impl::MakeTable;

template <class T>
T Convert(const Object& text) {
  if constexpr (std::is_same_v<T, String>) return text.ToString(ResultFormat());
  if constexpr (std::is_same_v<T, std::int64_t>) return text.ToInt64();
  if constexpr (std::is_same_v<T, double>) return text.ToDouble();
  if constexpr (std::is_same_v<T, Decimal>) return text.ToDecimal();
  if constexpr (std::is_same_v<T, Date>) return text.ToDate();
  if constexpr (std::is_same_v<T, Time>) return text.ToTime();
  if constexpr (std::is_same_v<T, Timestamp>) return text.ToTimestamp();
  if constexpr (std::is_same_v<T, Interval>) return text.ToInterval();
}

// Appends a text converted to the value type of the visited alternative.
struct AppendStringValueVisitor {
  NormalRelation* relation;
  std::uint16_t column;
  const String* text;

  template <int I>
  struct Member {
    static void Call(const AppendStringValueVisitor& visitor) {
      using T = ValueTypeOf<I>;
      Object source(visitor.text->get_allocator());
      source.SetString(*visitor.text);
      // Converting ahead of the append means that a text whose conversion throws leaves the column
      // as it was. The line stands outside the try block, so such a failure isn't recorded as one
      // of AppendValue.
      T converted = Convert<T>(source);
      try {
        Column* target = visitor.relation->GetColumn(visitor.column);
        target->AppendValue<T>(std::move(converted));
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::NormalRelation::AppendValue");
      }
    }
  };

  // Here the code comes from the column, not from a value: for a column of code 1 the text "42"
  // goes through ToInt64 and is appended as the integer 42.
  void operator()(int alternative) const {
    static constexpr auto kTable = MakeTable<Member>(std::make_index_sequence<type_code::kNumCodes>());
    try {
      kTable[static_cast<std::size_t>(alternative)](*this);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::<unnamed>::AppendStringValueVisitor::operator()");
    }
  }
};

[[noreturn]] void InsertError(const char* message) { throw Exception(error::kFailure, message); }

}  // namespace

// The checks cover the whole row before the first append, so a refused row leaves the columns
// untouched. A row with both a forbidden null and a wrong type is refused for the null.
void NormalRelation::Insert(const qor::vector<Object>& row) {
  try {
    const std::uint16_t n = GetNumColumns();
    // Only the columns ahead of the first kString8 column take values from the row, and the row
    // must have exactly that many. With int64, double and kString8 columns k becomes 2; without a
    // kString8 column k is n.
    std::uint16_t k = 0;
    while (k < n && GetDataType(k) != type_code::kString8) ++k;
    if (row.size() != k) InsertError("invalid number of columns.");
    for (std::uint16_t j = 0; j < k; ++j) {
      if (row[j].IsNull() && HasNotNull(j)) InsertError("not null constraint has violated.");
    }
    // The visitors choose T by the value's index, so a mismatch let through here would look up or
    // append a T in a column of another type.
    for (std::uint16_t j = 0; j < k; ++j) {
      if (!row[j].IsNull() && row[j].GetIndex() != GetDataType(j)) InsertError("invalid data type.");
    }
    for (std::uint16_t j = 0; j < k; ++j) {
      // Nulls are skipped, so a unique column may hold several of them.
      if (row[j].IsNull() || !HasUnique(j)) continue;
      if (impl::FindVisitor{this, j, &row[j]}()) InsertError("unique constraint has violated.");
    }
    // Appending: a failure cuts the columns already given a value back to
    // their former row count, so that no column is longer than another.
    qor::vector<std::uint64_t> before{qor::allocator<std::uint64_t>(qor::heap::ThisThreadHeap())};
    before.reserve(k);
    // Taken before the inner try block, so the handler finds a count for each of the k columns.
    for (std::uint16_t j = 0; j < k; ++j) before.push_back(fields_->columns_[j]->GetNumRows());
    std::uint16_t appended = 0;
    try {
      for (; appended < k; ++appended) {
        if (row[appended].IsNull()) {
          AppendNull(appended);
        } else {
          impl::AppendVisitor{appended, &row[appended], this}();
        }
      }
    } catch (...) {
      // A reference fails before its first append: nothing to undo.
      const Columns& written = fields_->writable_columns_;
      // The failing column is included, as it may have grown before it threw. Example with three
      // columns of 10 rows: if column 1 throws without growing, appended is 1, column 0 goes from
      // 11 back to 10, column 1 is skipped by the count test and column 2 isn't visited.
      for (std::uint16_t j = 0; j <= appended && j < k && j < written.size(); ++j) {
        Column* column = written[j].get();
        if (column->GetNumRows() > before[j]) column->BatchAppendEnd(before[j]);
      }
      throw;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::Insert");
  }
}

// The column's declared type decides the conversion. This column alone grows by a row, with no
// not-null or unique check here.
void NormalRelation::AppendStringValue(std::uint16_t column, const String& text) {
  try {
    AppendStringValueVisitor{this, column, &text}(GetDataType(column));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::AppendStringValue");
  }
}

void NormalRelation::AppendNull(std::uint16_t column) {
  try {
    GetColumn(column)->AppendNull();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::AppendNull");
  }
}

void NormalRelation::SetNull(std::uint16_t column, std::uint64_t row) {
  try {
    GetColumn(column)->SetNull(row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::SetNull");
  }
}

std::uint64_t NormalRelation::BatchAppendStart(std::uint16_t column, std::uint64_t count, std::uint64_t max_node_id) {
  try {
    return GetColumn(column)->BatchAppendStart(count, max_node_id);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::BatchAppendStart");
  }
}

void NormalRelation::BatchAppend(std::uint16_t column, std::uint64_t row, std::uint64_t node_id) {
  try {
    GetColumn(column)->BatchAppend(row, node_id);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::BatchAppend");
  }
}

// The second argument is the row count the column ends with, not a number of rows to add; Insert
// relies on this to cut a column back.
void NormalRelation::BatchAppendEnd(std::uint16_t column, std::uint64_t rows) {
  try {
    GetColumn(column)->BatchAppendEnd(rows);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::BatchAppendEnd");
  }
}

void NormalRelation::ReferDictionary(std::uint16_t column, const std::shared_ptr<Dictionary>& dictionary) {
  try {
    GetColumn(column)->ReferDictionary(dictionary);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::ReferDictionary");
  }
}

void NormalRelation::MergeDictionary(std::uint16_t column, const Dictionary& source, const std::uint64_t* used_keys,
                                     std::uint64_t* key_map) {
  try {
    GetColumn(column)->MergeDictionary(source, used_keys, key_map);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::MergeDictionary");
  }
}

void NormalRelation::Clear() {
  try {
    const std::uint16_t n = GetNumColumns();
    for (std::uint16_t i = 0; i < n; ++i) GetColumn(i)->Clear();
    // The bitmap marks visible rows of the old contents, so it goes together with them.
    SetResultBitmap(nullptr);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::Clear");
  }
}

std::uint64_t NormalRelation::BytesUsed() const {
  try {
    // Example: columns of 1000 and 500 bytes and a bitmap with capacity for 4 words give 32 + 1500
    // + 48 + 4 * 8 = 1612.
    std::uint64_t bytes = 32;
    for (const auto& column : fields_->columns_) bytes += column->BytesUsed();
    if (const ResultBitmap bitmap = GetResultBitmap()) {
      bytes += 48 + bitmap->words().capacity() * sizeof(std::uint64_t);
    }
    return bytes;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::NormalRelation::BytesUsed");
  }
}

}  // namespace qor::zo::engine
