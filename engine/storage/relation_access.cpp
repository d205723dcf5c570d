/*
 * Reads cells, node ids, dictionaries and column properties through a plain Relation reference by
 * first finding the concrete kind behind it. VisitKind hands the concrete relation to a visitor, a
 * small struct that carries the arguments, and the visitor calls that class's own accessor. The
 * Object forms dispatch a second time, on the column's data type, to learn which T to read. A
 * failure inside a visitor is rethrown there under the visitor's name and again in the entry
 * function under its own, so both handlers must stay for the trail to show the whole path.
 */
#include "engine/storage/relation_access.h"

#include <string>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/relation_dispatch.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace detail {

void ThrowInvalidRelationKind() { throw Exception(error::kBadState, "invalid relation kind."); }

// These overloads let the Object visitors store a value of whatever T they were given: its type
// picks the setter at compile time. The set has to match the value types closely. A 32-bit
// integer, for one, converts equally well to std::int64_t and to double, so the call would not
// compile.
void AssignValue(Object& out, const String& value) { out.SetString(value); }
void AssignValue(Object& out, std::int64_t value) { out.SetInt64(value); }
void AssignValue(Object& out, double value) { out.SetDouble(value); }
void AssignValue(Object& out, const Decimal& value) { out.SetDecimal(value); }
void AssignValue(Object& out, Date value) { out.SetDate(value); }
void AssignValue(Object& out, Time value) { out.SetTime(value); }
void AssignValue(Object& out, Timestamp value) { out.SetTimestamp(value); }
void AssignValue(Object& out, Interval value) { out.SetInterval(value); }

}  // namespace detail

namespace {

using detail::VisitKind;

// "qor::zo::engine::impl::<family><T>::operator()", built once per T.
template <class T>
const char* VisitorName(bool by_node_id) {
  // Static strings keep the returned pointer valid after the call. As the callers are catch
  // handlers, the names for a T are built only when one of its reads first fails, both at once,
  // and the language makes that first construction thread-safe.
  static const std::string by_row =
      std::string("qor::zo::engine::impl::GetValueVisitor<") + ValueTraits<T>::kSpelled + ">::operator()";
  static const std::string by_node =
      std::string("qor::zo::engine::impl::GetValueByNodeIDVisitor<") + ValueTraits<T>::kSpelled + ">::operator()";
  return by_node_id ? by_node.c_str() : by_row.c_str();
}

// The entry functions fill the visitors by position, so the order of the fields, column before
// row, must match those calls.
struct IsNullVisitor {
  std::uint16_t column;
  std::uint64_t row;
  template <class R>
  bool operator()(const R& relation) const {
    try {
      return relation.IsNull(column, row);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::impl::IsNullVisitor::operator()");
    }
  }
};

struct GetNodeIDVisitor {
  std::uint16_t column;
  std::uint64_t row;
  template <class R>
  std::uint64_t operator()(const R& relation) const {
    try {
      return relation.GetNodeID(column, row);
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::impl::GetNodeIDVisitor::operator()");
    }
  }
};

// The caller names T, and it is not compared with the column's data type here; the Object visitors
// below derive it from GetDataType instead.
template <class T>
struct GetValueVisitor {
  std::uint16_t column;
  std::uint64_t row;
  template <class R>
  ColumnValue<T> operator()(const R& relation) const {
    try {
      return relation.template GetValue<T>(column, row);
    } catch (...) {
      RethrowWithTrail(VisitorName<T>(false));
    }
  }
};

template <class T>
struct GetValueByNodeIDVisitor {
  std::uint16_t column;
  std::uint64_t node_id;
  template <class R>
  ColumnValue<T> operator()(const R& relation) const {
    try {
      return relation.template GetValueByNodeID<T>(column, node_id);
    } catch (...) {
      RethrowWithTrail(VisitorName<T>(true));
    }
  }
};

// The Object forms: the kind entry reads the data type and calls the
// data-type entry, which reads the cell through the concrete class.
struct GetObjectVisitor {
  std::uint16_t column;
  std::uint64_t row;
  Object* out;
  template <class R>
  void operator()(const R& relation) const {
    // The data type is read outside the inner try, so a failure of GetDataType itself carries the
    // entry function's name but not this visitor's. The type_identity argument brings in T without
    // needing a value of it.
    VisitValueType(relation.GetDataType(column), [&]<class T>(std::type_identity<T>) {
      try {
        // With a null out the cell is not read, though kind and data type have been resolved by
        // then.
        if (out == nullptr) return;
        // The null test has to come first: a null cell ends here as a null Object, and GetValue is
        // not asked for it.
        if (relation.IsNull(column, row)) {
          out->SetNull();
          return;
        }
        detail::AssignValue(*out, relation.template GetValue<T>(column, row));
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::impl::GetObjectVisitor::operator()");
      }
    });
  }
};

struct GetObjectByNodeIDVisitor {
  std::uint16_t column;
  std::uint64_t node_id;
  Object* out;
  template <class R>
  void operator()(const R& relation) const {
    VisitValueType(relation.GetDataType(column), [&]<class T>(std::type_identity<T>) {
      try {
        // A node id names a value, not a cell, so there is no row to test for null. Nor is the id
        // compared with kNullNodeID, which GetNodeIDCheckNull returns for a null cell.
        if (out == nullptr) return;
        detail::AssignValue(*out, relation.template GetValueByNodeID<T>(column, node_id));
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::impl::GetObjectByNodeIDVisitor::operator()");
      }
    });
  }
};

}  // namespace

std::int32_t GetCompressMode(const Relation& relation, std::uint16_t column) {
  try {
    // GetCompressMode is not part of Relation's virtual interface, which is why the concrete class
    // is needed; the same holds for the accessors used below.
    return VisitKind(relation, [column](const auto& r) { return r.GetCompressMode(column); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetCompressMode");
  }
}

bool IsNull(const Relation& relation, std::uint16_t column, std::uint64_t row) {
  try {
    return VisitKind(relation, IsNullVisitor{column, row});
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::IsNull");
  }
}

std::uint64_t GetNodeID(const Relation& relation, std::uint16_t column, std::uint64_t row) {
  try {
    return VisitKind(relation, GetNodeIDVisitor{column, row});
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetNodeID");
  }
}

std::uint64_t GetNodeIDCheckNull(const Relation& relation, std::uint16_t column, std::uint64_t row) {
  try {
    // A null cell is answered before its node id is read. Other cells cost two dispatches on the
    // kind, one for each call.
    if (IsNull(relation, column, row)) return kNullNodeID;
    return GetNodeID(relation, column, row);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetNodeIDCheckNull");
  }
}

std::shared_ptr<Dictionary> GetDictionary(const Relation& relation, std::uint16_t column) {
  try {
    return VisitKind(relation, [column](const auto& r) { return r.GetDictionary(column); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetDictionary");
  }
}

// Follows the column down through nested views to the relation that supplies it and judges by that
// one's kind. False means only that no promise can be made. For example, column 0 of a
// ProjectedRelation with the map {3, 1} over a normal table becomes column 3 there, and the answer
// is true.
bool ReadsCannotFail(const Relation& relation, std::uint16_t column) {
  try {
    std::shared_ptr<const Relation> held;
    const Relation* at = &relation;
    while (at->GetKind() == Relation::kNested) {
      std::shared_ptr<const Relation> sub;
      std::uint16_t sub_column = 0;
      // Only the column's origin matters, so the row is the all-ones id, which stands for no row,
      // and no translated row is asked for.
      static_cast<const NestedRelation&>(*at).Translate(column, ~std::uint64_t{0}, &sub, &sub_column, nullptr);
      if (!sub) return false;
      // This assignment may release the view that at still points to, so at must not be used again
      // until the next line has moved it on. From then on held keeps the new relation alive.
      held = std::move(sub);
      at = held.get();
      column = sub_column;
    }
    switch (at->GetKind()) {
      case Relation::kNormal:
        return true;
      case Relation::kExpr:
        // An expression column gets the promise only once it reports itself complete.
        return static_cast<const ExprRelationAccess&>(*at).GetColumn(column)->IsComplete();
      default:
        return false;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ReadsCannotFail");
  }
}

template <class T>
ColumnValue<T> GetValue(const Relation& relation, std::uint16_t column, std::uint64_t row) {
  try {
    return VisitKind(relation, GetValueVisitor<T>{column, row});
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetValue");
  }
}

template <class T>
ColumnValue<T> GetValueByNodeID(const Relation& relation, std::uint16_t column, std::uint64_t node_id) {
  try {
    return VisitKind(relation, GetValueByNodeIDVisitor<T>{column, node_id});
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetValueByNodeID");
  }
}

void GetValue(const qor::allocator<void>&, const Relation& relation, std::uint16_t column, std::uint64_t row,
              Object* out) {
  try {
    VisitKind(relation, GetObjectVisitor{column, row, out});
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetValue");
  }
}

Object GetValue(const qor::allocator<void>& allocator, const Relation& relation, std::uint16_t column,
                std::uint64_t row) {
  try {
    // The Object is made on the allocator's heap and filled by the form above, which ignores its
    // allocator argument. A failed read therefore passes two handlers named GetValue.
    Object value(allocator.heap());
    GetValue(allocator, relation, column, row, &value);
    return value;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetValue");
  }
}

void GetValueByNodeID(const qor::allocator<void>&, const Relation& relation, std::uint16_t column,
                      std::uint64_t node_id, Object* out) {
  try {
    VisitKind(relation, GetObjectByNodeIDVisitor{column, node_id, out});
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::GetValueByNodeID");
  }
}

Definition ActualDefinitionOf(const Relation& relation) {
  try {
    const std::uint16_t n = relation.GetNumColumns();
    // The column list lives on the process heap, so it does not depend on the heap of the relation
    // described.
    ColumnDefinitions columns{qor::allocator<ColumnDefinition>(qor::heap::SingletonHeap())};
    columns.reserve(n);
    // The index has the same 16-bit type as n, so even with 65535 columns it reaches n and stops
    // before it could wrap.
    for (std::uint16_t i = 0; i < n; ++i) {
      columns.push_back(ColumnDefinitionBuilder()
                            .DataType(relation.GetDataType(i))
                            .NotNull(relation.HasNotNull(i))
                            .Unique(relation.HasUnique(i))
                            .Precision(relation.Precision(i))
                            .Scale(relation.Scale(i))
                            .Build());
    }
    return Definition(Definition::String(), Definition::String(), std::move(columns), 0);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ActualDefinitionOf");
  }
}

#define TV_RELATION_ACCESS_INSTANCES(T)                                               \
  template ColumnValue<T> GetValue<T>(const Relation&, std::uint16_t, std::uint64_t); \
  template ColumnValue<T> GetValueByNodeID<T>(const Relation&, std::uint16_t, std::uint64_t);
// The typed templates have their bodies in this source file, so other sources link against these
// instances. A type that is missing from TV_VALUE_TYPES would compile there but fail to link.
TV_VALUE_TYPES(TV_RELATION_ACCESS_INSTANCES)
#undef TV_RELATION_ACCESS_INSTANCES

}  // namespace qor::zo::engine
