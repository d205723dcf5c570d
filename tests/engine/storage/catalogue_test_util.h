/*
 * Builds one-column definitions and tagged fake relations and reads their names and tags back, so
 * that a test can tell by a plain string or int which entry it was given.
 */
#pragma once
// Helpers shared by the relation and catalogue tests.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/catalogue.h"
#include "engine/storage/database.h"
#include "engine/storage/definition.h"
#include "tests/doubles/fake_relation.h"
#include "tests/engine/base/expect_error.h"

namespace tv_test {

using qor::zo::engine::ColumnDefinition;
using qor::zo::engine::ColumnDefinitions;
using qor::zo::engine::Definition;

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;
inline constexpr int kNoFreeSpace = static_cast<int>(0x8000570Au);

// A one-column table definition named name.
inline Definition Def(const std::string& name) {
  using S = qor::basic_string<char>;
  return Definition(S(name.c_str()), S(""), ColumnDefinitions{ColumnDefinition(S("a"), S(""), 1)});
}

// Takes the tag first, while FakeRelation's constructor takes the row count first.
inline std::shared_ptr<FakeRelation> Fake(int tag = 0, std::uint64_t rows = 0) {
  return std::make_shared<FakeRelation>(rows, tag);
}

// Gives -1 for null, so tags should not use it. The cast is unchecked: r must point to a
// FakeRelation.
inline int TagOf(const std::shared_ptr<qor::zo::engine::Relation>& r) {
  return r ? static_cast<const FakeRelation&>(*r).Tag() : -1;
}

inline std::string NameOf(const Definition& d) { return std::string(d.GetName().data(), d.GetName().size()); }

}  // namespace tv_test
