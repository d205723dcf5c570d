// Result sets: shaping, rows, Append, the text form and the stream form.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <variant>

#include "engine/base/memory_stream.h"
#include "engine/exec/fetch_result.h"
#include "tests/engine/base/expect_error.h"

namespace {

using namespace qor::zo::engine;
using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::MemoryStream;
using qor::zo::Time;
using qor::zo::Timestamp;
using String = qor::basic_string<char>;

// One column of each value type, rows: values, then a null row.
FetchResult EveryType() {
  // Each type code equals its column's index; RoundTripPerValueType relies on this when it expects
  // GetType(c) to be c.
  const std::int32_t types[] = {0, 1, 2, 3, 4, 5, 6, 7};
  FetchResult r(8, types);
  // ResizeRows makes both rows null, and the Set calls below touch row 0 alone, which is what
  // leaves row 1 null.
  r.ResizeRows(2);
  r.Set(0, 0, String("it's")).Set(0, 1, std::int64_t{-42}).Set(0, 2, 2.5).Set(0, 3, Decimal("12.345"));
  r.Set(0, 4, Date(2024, 2, 29)).Set(0, 5, Time(3, 4, 5, 0)).Set(0, 6, Timestamp(2024, 1, 2, 3, 4, 5, 0));
  r.Set(0, 7, Interval(0, 1, 2, 3, 0, 1));
  return r;
}

// Reading leaves the position at the end of the stream, so a caller that wants to load from it
// afterwards must seek back to 0 first.
std::string Bytes(MemoryStream& stream) {
  std::string out(stream.size(), '\0');
  stream.seek(0);
  stream.read(out.data(), out.size());
  return out;
}

TEST(FetchResultTest, ResizeRowsMakesNullRowsWithDefaults) {
  // Code 9 is accepted and reported as type 0, whereas code 11 at the end of this test is refused.
  const std::int32_t types[] = {0, 1, 9};
  FetchResult r(3, types);
  EXPECT_EQ(r.GetType(2), 0);
  // 70 rows need two 64-bit words: 64 ones in the first and 70 - 64 = 6 low ones (0x3F) in the
  // second, with the bits past the last row left clear.
  r.ResizeRows(70);
  const qor::zo::BaseDynamicBitmap& nulls = r.GetNullBitmap(1);
  ASSERT_EQ(nulls.word_count(), 2u);
  EXPECT_EQ(nulls.data()[0], ~std::uint64_t{0});
  EXPECT_EQ(nulls.data()[1], 0x3Fu);
  // Set also clears the cell's null bit; row 4 next to it must stay null.
  r.Set(5, 1, std::int64_t{7});
  EXPECT_EQ(r.Get(5, 1).GetInt64(), 7);
  EXPECT_TRUE(r.Get(4, 1).IsNull());
  // Row 5 held 7 before the cut to three rows. Growing back must give a fresh null row, not bring
  // the old value back.
  r.ResizeRows(3).ResizeRows(6);
  EXPECT_TRUE(r.Get(5, 1).IsNull());
  // Large columns grow one per thread: every new row null, its value zero.
  const std::uint64_t large = (std::uint64_t{1} << 17) + 3;
  r.Set(2, 1, std::int64_t{9});
  r.ResizeRows(large);
  EXPECT_EQ(r.GetNumRows(), large);
  EXPECT_EQ(r.Get(2, 1).GetInt64(), 9);
  // Reading the typed vector directly shows the values stored beneath the null bits, which Get
  // would report only as null.
  const auto& ints = std::get<qor::vector<std::int64_t>>(r.GetValues(1));
  ASSERT_EQ(ints.size(), large);
  for (std::uint64_t row = 3; row < large; ++row) ASSERT_EQ(ints[row], 0) << row;
  for (std::uint16_t c = 0; c < 3; ++c) {
    const qor::zo::BaseDynamicBitmap& bits = r.GetNullBitmap(c);
    ASSERT_EQ(bits.size(), large);
    for (std::uint64_t row = 3; row < large; ++row) ASSERT_TRUE(bits.test(row)) << c << " " << row;
  }
  // ClearRows drops the rows but keeps the columns and their types, so the Set at the end of this
  // test still meets an integer column.
  r.ClearRows();
  EXPECT_EQ(r.GetNumRows(), 0u);
  EXPECT_EQ(r.GetNumColumns(), 3);
  const std::int32_t bad[] = {11};
  EXPECT_EQ(tv_test::Catch([&] { FetchResult x(1, bad); }).code, tv_test::kBadStream);
  // The row exists by the time Set runs, so the refusal comes from the type: a double is not
  // converted for an int64 column.
  EXPECT_EQ(tv_test::Catch([&] { r.ResizeRows(1).Set(0, 1, 1.5); }).code, tv_test::kBadStream);
}

// GrowRows makes what ResizeRows makes (every new row null, a text empty)
// while its stop stays false; a stop that turns true ends it with every
// column at one count of rows, short of the target, and the rows kept.
TEST(FetchResultTest, GrowRowsStopsWithEveryColumnAtOneCount) {
  const std::int32_t types[] = {0, 1};
  const std::uint64_t large = (std::uint64_t{1} << 22) + 5;
  // -1 never stops. Otherwise stop_after is the number of calls answered false before stop turns
  // true, so the case of 20 needs GrowRows to ask at least 21 times.
  for (const int stop_after : {-1, 0, 1, 3, 20}) {
    SCOPED_TRACE(stop_after);
    FetchResult r(2, types);
    r.ResizeRows(2).Set(1, 0, String("kept")).Set(1, 1, std::int64_t{7});
    // Asked on several threads while the storage is touched.
    std::atomic<int> asked{0};
    // fetch_add returns the count before the call: with stop_after 3, calls 0, 1 and 2 answer
    // false and the later ones true. Once true it stays true, whichever thread asks.
    const std::function<bool()> stop = [&] { return stop_after >= 0 && asked.fetch_add(1) >= stop_after; };
    const bool whole = r.GrowRows(large, stop);
    EXPECT_EQ(whole, stop_after < 0);
    // How far a stopped growth gets depends on thread timing, so the test only bounds the count
    // and then holds both columns to it.
    const std::uint64_t rows = r.GetNumRows();
    if (whole) {
      EXPECT_EQ(rows, large);
    } else {
      EXPECT_LT(rows, large);
    }
    // These are ASSERTs because the loops below index the vectors and bitmaps up to rows.
    ASSERT_EQ(std::get<qor::vector<String>>(r.GetValues(0)).size(), rows);
    ASSERT_EQ(std::get<qor::vector<std::int64_t>>(r.GetValues(1)).size(), rows);
    EXPECT_EQ(r.Get(1, 0).GetString(), "kept");
    EXPECT_EQ(r.Get(1, 1).GetInt64(), 7);
    for (std::uint16_t c = 0; c < 2; ++c) {
      const qor::zo::BaseDynamicBitmap& bits = r.GetNullBitmap(c);
      ASSERT_EQ(bits.size(), rows);
      for (std::uint64_t row = 2; row < rows; ++row) ASSERT_TRUE(bits.test(row)) << c << " " << row;
    }
    const auto& texts = std::get<qor::vector<String>>(r.GetValues(0));
    for (std::uint64_t row = 2; row < rows; ++row) ASSERT_TRUE(texts[row].empty()) << row;
    // A later resize completes the rows.
    r.ResizeRows(large);
    EXPECT_EQ(r.GetNumRows(), large);
  }
}

TEST(FetchResultTest, AppendChecksBeforeItChangesAnything) {
  const std::int32_t ints[] = {1, 1};
  const std::int32_t mixed[] = {1, 2};
  const std::int32_t three[] = {1, 1, 1};
  FetchResult five(2, ints);
  five.ResizeRows(5);
  five.Set(0, 0, std::int64_t{1});
  FetchResult other(2, ints);
  other.ResizeRows(3);
  other.Set(2, 1, std::int64_t{9});
  // The appended rows land after the five existing ones: row 2 of other becomes row 5 + 2 = 7, and
  // its null row 1 becomes row 6.
  five.Append(other);
  EXPECT_EQ(five.GetNumRows(), 8u);
  EXPECT_EQ(five.Get(7, 1).GetInt64(), 9);
  EXPECT_TRUE(five.Get(6, 1).IsNull());

  // Column 0 matches and only column 1 differs, so an Append that checked each column just before
  // copying it would already have grown column 0 to nine rows.
  FetchResult wrong_type(2, mixed);
  wrong_type.ResizeRows(1);
  const auto caught = tv_test::Catch([&] { five.Append(wrong_type); });
  EXPECT_EQ(caught.text, "Invalid column type.@qor::zo::engine::FetchResult::Append");
  EXPECT_EQ(five.GetNullBitmap(0).size(), 8u);  // column 0 untouched
  FetchResult wrong_count(3, three);
  wrong_count.ResizeRows(1);
  EXPECT_EQ(tv_test::Catch([&] { five.Append(wrong_count); }).text,
            "Invalid column count.@qor::zo::engine::FetchResult::Append");

  // Empty sides: skipped, or replaced by a copy.
  FetchResult none;
  // Three columns against two would be an error if this side had rows; without rows it is skipped
  // before the count matters.
  five.Append(FetchResult(3, three));
  EXPECT_EQ(five.GetNumRows(), 8u);
  // With no columns of its own, none takes both the shape and the row of wrong_type.
  none.Append(wrong_type);
  EXPECT_EQ(none.GetNumColumns(), 2);
  EXPECT_EQ(none.GetType(1), 2);
  FetchResult moved(std::move(none));
  none = std::move(moved);
  EXPECT_EQ(none.GetNumRows(), 1u);
}

TEST(FetchResultTest, ObjectRowsPerType) {
  const FetchResult r = EveryType();
  const auto rows = FetchResultHelper::ToObjectRows(r);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 8u);
  EXPECT_EQ(rows[0][0].GetString(), "it's");
  EXPECT_EQ(rows[0][1].GetInt64(), -42);
  EXPECT_EQ(rows[0][2].GetDouble(), 2.5);
  for (const auto& cell : rows[1]) EXPECT_TRUE(cell.IsNull());
}

TEST(FetchResultTextTest, TextFormPerValueType) {
  FetchResultHelper::TextOption option;
  option.column_separator_ = "|";
  option.row_separator_ = "\n";
  option.quote_ = "'";
  option.null_str_ = "NULL";
  // The list may be shorter than the columns: the entries cover columns 0 to 3. -1 leaves a
  // column's format alone, while 2 pads 2.5 to 2.50 and cuts 12.345 to 12.34.
  option.scales_ = {-1, -1, 2, 2};
  option.precisions_ = {-1, -1, -1, -1, -1, 0, 0, 0};
  // Quoting goes by the column's type, not the cell: null_str_ is quoted in the text, date, time,
  // timestamp and interval columns and bare in the numeric ones. A quote inside a text is doubled.
  EXPECT_EQ(FetchResultHelper::ToString(EveryType(), option),
            "'it''s'|-42|2.50|12.34|'2024-02-29'|'03:04:05'|'2024-01-02 03:04:05'|'0 01:02:03'\n"
            "'NULL'|NULL|NULL|NULL|'NULL'|'NULL'|'NULL'|'NULL'\n");
}

TEST(FetchResultTextTest, NonFiniteDoublesKeepTheirNames) {
  const std::int32_t types[] = {2};
  FetchResult r(1, types);
  const double inf = std::numeric_limits<double>::infinity();
  // Only rows 0 to 3 are set, so row 4 stays null and prints as null_str_.
  r.ResizeRows(5).Set(0, 0, inf).Set(1, 0, -inf).Set(2, 0, std::numeric_limits<double>::quiet_NaN());
  r.Set(3, 0, 0.5);
  FetchResultHelper::TextOption option;
  option.row_separator_ = "\n";
  option.null_str_ = "NULL";
  EXPECT_EQ(FetchResultHelper::ToString(r, option), "inf\n-inf\nnan\n0.5\nNULL\n");
  // A scale applies to finite values only: 0.5 becomes 0.50, while inf, -inf and nan print as
  // before.
  option.scales_ = {2};
  EXPECT_EQ(FetchResultHelper::ToString(r, option), "inf\n-inf\nnan\n0.50\nNULL\n");
}

TEST(FetchResultTextTest, SeparatorsQuotesAndLineBreaks) {
  const std::int32_t ints[] = {1, 1};
  FetchResult r(2, ints);
  r.ResizeRows(2).Set(0, 0, std::int64_t{1}).Set(0, 1, std::int64_t{2}).Set(1, 0, std::int64_t{3});
  // The lowest int64 has no positive counterpart, so a formatter that negates before printing
  // digits would overflow here.
  r.Set(1, 1, std::numeric_limits<std::int64_t>::min());
  FetchResultHelper::TextOption plain;
  plain.column_separator_ = ",";
  plain.row_separator_ = "\n";
  EXPECT_EQ(FetchResultHelper::ToString(r, plain), "1,2\n3,-9223372036854775808\n");
  // The row separator follows each row, the last included, so a result without rows gives an empty
  // text rather than a lone separator.
  EXPECT_EQ(FetchResultHelper::ToString(FetchResult(), plain), "");
  EXPECT_EQ(FetchResultHelper::ToString(FetchResult(2, ints), plain), "");

  const std::int32_t text[] = {0};
  FetchResult s(1, text);
  s.ResizeRows(1).Set(0, 0, String("a\r\nb"));
  plain.quote_ = "\"";
  EXPECT_EQ(FetchResultHelper::ToString(s, plain), "\"a\r\nb\"\n");
  plain.escape_newline_ = true;
  // Escaping maps \r to byte 3 and \n to byte 2. The literal is split before b because b is a hex
  // digit and would otherwise join the \x02 escape.
  EXPECT_EQ(FetchResultHelper::ToString(s, plain), "\"a\x03\x02" "b\"\n");
}

TEST(FetchResultStreamTest, RoundTripPerValueType) {
  const FetchResult source = EveryType();
  MemoryStream stream;
  source.Save(&stream);
  stream.seek(0);
  const FetchResult loaded = FetchResult::Load(&stream);
  ASSERT_EQ(loaded.GetNumColumns(), 8);
  for (std::uint16_t c = 0; c < 8; ++c) {
    EXPECT_EQ(loaded.GetType(c), c);
    EXPECT_EQ(loaded.GetNullBitmap(c).words(), source.GetNullBitmap(c).words());
    // This compares the stored vectors whole, including the values beneath the null row.
    EXPECT_EQ(loaded.GetValues(c), source.GetValues(c));
  }
  MemoryStream again;
  loaded.Save(&again);
  EXPECT_EQ(Bytes(again), Bytes(stream));
  // No columns: two zero bytes.
  MemoryStream empty;
  FetchResult().Save(&empty);
  EXPECT_EQ(Bytes(empty), std::string(2, '\0'));
}

TEST(FetchResultStreamTest, ExactLayoutOfOneColumn) {
  const std::int32_t types[] = {4};
  FetchResult r(1, types);
  // Four different bytes make the order visible: the value is written low byte first, as 04 03 02
  // 01.
  r.ResizeRows(1).Set(0, 0, Date(std::int32_t{0x01020304}));
  MemoryStream stream;
  r.Save(&stream);
  // The parts are the column count (2 bytes), the bitmap's bit count and word count (8 each), one
  // bitmap word (8), the type code (1), the value count (8) and the date (4). The length is passed
  // because the text holds zero bytes, at which a plain C string would end.
  const std::string expected("\x01\x00" "\x01\0\0\0\0\0\0\0" "\x01\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0"
                             "\x04" "\x01\0\0\0\0\0\0\0" "\x04\x03\x02\x01", 2 + 8 + 8 + 8 + 1 + 8 + 4);
  EXPECT_EQ(Bytes(stream), expected);
}

TEST(FetchResultStreamTest, TruncatedAndForgedStreamsAreRefused) {
  MemoryStream full;
  EveryType().Save(&full);
  const std::string bytes = Bytes(full);
  // cut stays below the full size, so each prefix tried lacks at least one byte. The first is the
  // empty stream.
  for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
    MemoryStream stream;
    stream.write(bytes.data(), cut);
    stream.seek(0);
    EXPECT_EQ(tv_test::Catch([&] { FetchResult::Load(&stream); }).code, tv_test::kBadStream) << cut;
  }
  // Offsets into the record of one Date column of one row (layout above).
  const std::string one("\x01\x00" "\x01\0\0\0\0\0\0\0" "\x01\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0"
                        "\x04" "\x01\0\0\0\0\0\0\0" "\x04\x03\x02\x01", 39);
  struct Forgery {
    std::size_t at;
    std::string bytes;
  };
  // Field offsets in the 39-byte record: column count 0, bit count 2, word count 10, bitmap word
  // 18, type code 26, value count 27, date 35.
  const Forgery forgeries[] = {
      {0, std::string("\xff\xff", 2)},              // column count beyond the stream
      {10, std::string("\x02", 1)},                 // word count against the bit count
      {18, std::string("\x02", 1)},                 // a bit set beyond the size
      {26, std::string("\x0b", 1)},                 // type code 11
      {26, std::string("\x0a", 1)},                 // no values for a column with rows
      {27, std::string("\x02", 1)},                 // value count against the rows
      {27, std::string("\0\0\0\0\0\x01\0\0", 8)},  // 2^40 values
  };
  for (const Forgery& f : forgeries) {
    std::string forged = one;
    // The replacement has the length of what it overwrites, so the record stays 39 bytes long and
    // the refusal is due to the forged value, not to a shifted layout.
    forged.replace(f.at, f.bytes.size(), f.bytes);
    MemoryStream stream;
    stream.write(forged.data(), forged.size());
    stream.seek(0);
    EXPECT_EQ(tv_test::Catch([&] { FetchResult::Load(&stream); }).code, tv_test::kBadStream) << f.at;
  }
  // Two columns of different row counts.
  const std::int32_t types[] = {1};
  FetchResult a(1, types);
  a.ResizeRows(2);
  FetchResult b(1, types);
  b.ResizeRows(3);
  MemoryStream pa, pb;
  a.Save(&pa);
  b.Save(&pb);
  // Dropping the second stream's 2-byte column count and setting the first's low byte to 2 joins
  // two valid column records. Only a comparison of their row counts, 2 and 3, can refuse the
  // result.
  std::string two = Bytes(pa) + Bytes(pb).substr(2);
  two[0] = 2;
  MemoryStream stream;
  stream.write(two.data(), two.size());
  stream.seek(0);
  EXPECT_EQ(tv_test::Catch([&] { FetchResult::Load(&stream); }).code, tv_test::kBadStream);
  // A column without values (code 10) of a result without rows loads.
  const std::string novalues("\x01\x00" "\0\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\x0a", 19);
  MemoryStream ok;
  ok.write(novalues.data(), novalues.size());
  ok.seek(0);
  const FetchResult loaded = FetchResult::Load(&ok);
  EXPECT_EQ(loaded.GetType(0), FetchResult::kNoValues);
  MemoryStream back;
  loaded.Save(&back);
  // The 19 bytes are 2 + 8 + 8 + 1: no bitmap words, and no value count after type code 10. Save
  // must leave that count out too for the bytes to match.
  EXPECT_EQ(Bytes(back), novalues);
  EXPECT_EQ(tv_test::Catch([&] { FetchResult::Load(nullptr); }).code, tv_test::kBadStream);
}

}  // namespace
