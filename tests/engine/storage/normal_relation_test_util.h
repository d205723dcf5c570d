/*
 * Builds small tables and cell values for the storage tests and checks the errors the engine
 * raises. A list of ColumnSpec becomes a Definition and then a table, while the value helpers make
 * the cells that Row gathers for an insert. ExpectEngineError runs a callable inside its own stack
 * context and hands back the full error text, so that a caller can also search the trail.
 */
#pragma once
// Helpers of the stored-table tests.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "support/exception/exception.h"

namespace tv_test {

using qor::zo::engine::ColumnDefinitionBuilder;
using qor::zo::engine::ColumnDefinitions;
using qor::zo::engine::Definition;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::Object;
using qor::zo::engine::String;

// An aggregate, so {4} alone means a column of type 4 that is nullable and not unique.
struct ColumnSpec {
  int type;
  bool not_null = false;
  bool unique = false;
};

inline Definition MakeDefinition(std::initializer_list<ColumnSpec> specs) {
  ColumnDefinitions columns;
  for (const ColumnSpec& spec : specs) {
    columns.push_back(ColumnDefinitionBuilder().DataType(spec.type).NotNull(spec.not_null).Unique(spec.unique).Build());
  }
  return Definition(String("t"), String("t"), std::move(columns));
}

inline std::unique_ptr<NormalRelation> MakeTable(std::initializer_list<ColumnSpec> specs) {
  return std::make_unique<NormalRelation>(MakeDefinition(specs));
}

inline Object Int(std::int64_t v) {
  Object o;
  o.SetInt64(v);
  return o;
}
inline Object Text(const char* s) {
  Object o;
  o.SetString(String(s));
  return o;
}
// A default-constructed Object is the null value.
inline Object Null() { return Object(); }

inline qor::vector<Object> Row(std::initializer_list<Object> values) {
  qor::vector<Object> row;
  for (const Object& v : values) row.push_back(v);
  return row;
}

// Runs f and expects a qor::zo::Exception with code whose what() begins with
// message (the trail follows it); returns what().
inline std::string ExpectEngineError(const std::function<void()>& f, std::uint32_t code, const std::string& message) {
  // The handle is declared before the scope that uses it, so it is destroyed after it.
  qor::zo::StackContextHandle handle;
  qor::zo::StackContextInit scope(handle);
  try {
    f();
    // This records a failure without stopping the test. Control then reaches the empty return
    // below, and a caller's search of the trail fails as well.
    ADD_FAILURE() << "no exception; expected " << message;
  } catch (const qor::zo::Exception& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.GetErrorCode()), code);
    // Only the prefix is compared, because what() carries the trail after the message.
    EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << e.what();
    return e.what();
  }
  return {};
}

}  // namespace tv_test
