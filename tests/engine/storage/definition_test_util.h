#pragma once
// Helpers shared by the definition tests: byte buffers, streams over them
// and the common column lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/storage/definition.h"
#include "tests/engine/base/expect_error.h"

namespace tv_test {

using String = qor::basic_string<char>;
using Bytes = std::vector<unsigned char>;
using qor::zo::MemoryStream;
using qor::zo::engine::ColumnDefinition;
using qor::zo::engine::ColumnDefinitions;
using qor::zo::engine::CompoundKey;
using qor::zo::engine::CompoundKeys;
using qor::zo::engine::Definition;

inline constexpr int kNotFound = static_cast<int>(0x80005003u);

inline Bytes Content(const MemoryStream& s) { return Bytes(s.GetBuffer()->begin(), s.GetBuffer()->end()); }
inline MemoryStream Over(const Bytes& bytes) { return MemoryStream(String(bytes.begin(), bytes.end())); }

// Little-endian pieces of an expected layout.
inline void U64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void I32(Bytes& b, std::int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> (8 * i)));
}
inline void Text(Bytes& b, const std::string& s) {
  U64(b, s.size());
  b.insert(b.end(), s.begin(), s.end());
}

inline ColumnDefinition Column(const char* name, const char* org = "", int type = 1) {
  return ColumnDefinition(String(name), String(org), type);
}

// Table columns named a, b, a with org names x, y, z.
inline ColumnDefinitions Aba() { return ColumnDefinitions{Column("a", "x"), Column("b", "y"), Column("a", "z", 2)}; }

inline CompoundKey Key(std::vector<const char*> names, bool flag, const char* table = "t") {
  CompoundKey key;
  for (const char* n : names) key.column_names.emplace_back(n);
  key.table_name = table;
  key.name = "k";
  key.third = "3rd";
  key.flag = flag;
  return key;
}

// Every proper prefix of a valid record must be refused as a bad stream.
inline void ExpectEveryPrefixRefused(const Bytes& full, const std::function<void(MemoryStream*)>& load) {
  for (std::size_t n = 0; n < full.size(); ++n) {
    MemoryStream s = Over(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    const auto e = Catch([&] { load(&s); });
    ASSERT_TRUE(e.raised) << "prefix of " << n << " bytes";
    EXPECT_EQ(e.code, kBadStream) << "prefix of " << n << " bytes: " << e.text;
  }
}

}  // namespace tv_test
