/*
 * Pins the observable results of Object text output, conversion by type code, comparison, hashing
 * and persistence. Most tests run a table of inputs with exact expected text, bytes or error
 * trails, so a change in any format shows up as a failing row. Strict comparison looks at the
 * stored index as well as the value, while IsEqualValue converts both sides to a requested type
 * first. The persistence tests go through Saved and LoadBytes, which turn an Object into raw bytes
 * and back.
 */
#include <cmath>
#include <limits>

#include "engine/base/date_time_text.h"
#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "support/allocator/heap.h"
#include "tests/engine/storage/object_test_util.h"

namespace {

using namespace object_test;

ResultFormat Format(int precision, int scale) {
  ResultFormat f;
  f.precision = precision;
  f.scale = scale;
  return f;
}

// Scale shapes doubles and decimals by cutting, not rounding: at scale 2, 2.5 becomes 2.50 and
// 1.239 becomes 1.23. The sign survives in -0.00 for -0.001, yet at scale 0 the value -0.5 gives a
// plain 0. Infinities and NaN ignore the scale.
TEST(ObjectText, WorkedExamples) {
  struct Case {
    Object source;
    ResultFormat format;
    std::string text;
  };
  // The fraction is appended after whatever the custom model produces, even without seconds:
  // 500000 microseconds at precision 2 turn 12:34 into 12:34.50.
  ResultFormat hh;
  hh.precision = 2;
  hh.time_format = String("HH24:MI");
  // For times, precision 0 writes six fraction digits only when the microseconds are not zero, 3
  // writes three digits even for a zero fraction, and -1 drops the fraction.
  const Case cases[] = {
      {Int(0), {}, "0"}, {Int(-1), {}, "-1"}, {Int(INT64_MIN), {}, "-9223372036854775808"},
      {Int(INT64_MAX), {}, "9223372036854775807"}, {Text(""), {}, ""}, {Text(std::string("a\0b", 3)), {}, std::string("a\0b", 3)},
      {Dbl(0.1), {}, "0.1"}, {Dbl(2.0), {}, "2"}, {Dbl(-0.5), {}, "-0.5"}, {Dbl(-0.0), {}, "0"},
      {Dbl(std::numeric_limits<double>::infinity()), {}, "inf"}, {Dbl(-std::numeric_limits<double>::infinity()), {}, "-inf"},
      {Dbl(std::nan("")), {}, "nan"}, {Dbl(std::numeric_limits<double>::infinity()), Format(0, 2), "inf"},
      {Dbl(std::nan("")), Format(5, 255), "nan"}, {Dbl(2.5), Format(0, 2), "2.50"},
      {Dec("1.5"), Format(0, 2), "1.50"}, {Dec("2"), Format(0, 2), "2.00"}, {Dec("1.239"), Format(0, 2), "1.23"},
      {Dec("-0.001"), Format(0, 2), "-0.00"}, {Dec("-0.5"), Format(0, 0), "0"}, {Dec("7.9"), Format(0, 0), "7"},
      {DateObj(2024, 1, 31), {}, "2024-01-31"}, {TimeObj(12, 34, 56, 0), {}, "12:34:56"},
      {TimeObj(12, 34, 56, 500000), {}, "12:34:56.500000"}, {TimeObj(12, 34, 56, 0), Format(3, -1), "12:34:56.000"},
      {TimeObj(12, 34, 56, 500000), Format(3, -1), "12:34:56.500"}, {TimeObj(12, 34, 56, 500000), Format(-1, -1), "12:34:56"},
      {TimeObj(12, 34, 56, 500000), hh, "12:34.50"},
      {TsObj(2024, 1, 31, 10, 30, 15, 0), {}, "2024-01-31 10:30:15"},
      {TsObj(2024, 1, 31, 10, 30, 15, 5), {}, "2024-01-31 10:30:15.000005"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(c.source.ToString(c.format)), c.text);
  }
  EXPECT_EQ(Str(Int(-7).ToString()), "-7");
  // Intervals follow the default models "DD HH:MI:SS.FF6" and "DD HH:MI:SS".
  String a, b;
  // 1500000 microseconds leave half a second over, which calls for the model with a fraction;
  // 2000000 are whole seconds and take the shorter one.
  EXPECT_EQ(Str(IvObj(1500000).ToString()), Str(qor::zo::ToString(Interval(1500000), String(), 0, a)));
  EXPECT_EQ(Str(IvObj(2000000).ToString()), Str(qor::zo::ToString(Interval(2000000), String("DD HH:MI:SS"), 0, b)));
  // A null has no text form, so asking for one raises an error instead of giving an empty string.
  EXPECT_EQ(tv_test::Catch([] { Object().ToString(); }).code, kInvalidDataType);
}

TEST(ObjectText, Views) {
  const Object text = Text("abc");
  String slot;
  EXPECT_EQ(&ObjectRef(text).ToString(slot, ResultFormat()), &text.GetString());
  EXPECT_TRUE(slot.empty());
  const std::int64_t n = -42;
  // An integer has no stored string to refer to, so the text is built in the caller's slot and the
  // returned reference points there. The slot must therefore outlive the result.
  EXPECT_EQ(&ObjectRef(n).ToString(slot, ResultFormat()), &slot);
  EXPECT_EQ(Str(slot), "-42");
}

TEST(ObjectConvert, ByTypeCode) {
  // The heap is created by hand, so the Objects on it sit in an inner scope and are gone before
  // Destroy runs.
  void* heap = qor::heap::Create(0, 0, 0);
  {
    Object source(heap);
    source.SetString(String("42"));
    const Object i = source.ConvertObject(1);
    EXPECT_EQ(i.GetIndex(), 1);
    EXPECT_EQ(i.GetInt64(), 42);
    EXPECT_EQ(i.GetHeap(), heap);
    // Codes 0, 8 and 9 all convert to text, and the result carries index 0 whichever of them was
    // asked for.
    for (int code : {0, 8, 9}) {
      const Object t = Int(-7).ConvertObject(code);
      EXPECT_EQ(t.GetIndex(), 0);
      EXPECT_EQ(Str(t.GetString()), "-7");
    }
    // A time converts to the interval since midnight: one hour is 3600 seconds, or 3600000000
    // microseconds.
    EXPECT_EQ(TimeObj(1, 0, 0, 0).ConvertObject(7).GetInterval(), Interval(3600000000));
    Object d(heap);
    d.SetDouble(0.1);
    const Object dec = d.ConvertObject(3);
    // The double converts to exactly 0.1, not to the long binary expansion nearest to it.
    EXPECT_EQ(dec.GetDecimal(), Decimal::FromString("0.1"));
    EXPECT_EQ(dec.GetHeap(), heap);
    EXPECT_EQ(Int(5).ConvertObject(1), Int(5));
  }
  qor::heap::Destroy(heap);
  // The trail lists names from the innermost function outwards, and the whole text is compared.
  // Renaming a function or adding a level that records its name changes it.
  EXPECT_EQ(tv_test::Catch([] { Text("x").ConvertObject(1); }).text,
            "number format error.@qor::zo::engine::detail::<unnamed>::ToInt64::Call"
            "@qor::zo::engine::detail::<unnamed>::ToInt64::operator()@qor::zo::engine::Object::ToInt64"
            "@qor::zo::engine::detail::<unnamed>::ConvertObject::operator()@qor::zo::engine::Object::ConvertObject");
  EXPECT_EQ(tv_test::Catch([] { Int(1).ConvertObject(7); }).code, kInvalidDataType);
  for (int code : {-1, 10, 12}) {
    // A code outside the known range is refused by ConvertObject itself, so its name stands alone
    // in the trail.
    const auto e = tv_test::Catch([&] { Int(1).ConvertObject(code); });
    EXPECT_EQ(e.code, kInvalidDataType);
    EXPECT_EQ(e.text, "invalid data type.@qor::zo::engine::Object::ConvertObject");
  }
}

TEST(ObjectCompare, StrictEqualityAndOrder) {
  EXPECT_TRUE(Object() == Object());
  EXPECT_FALSE(Object() < Object());
  // Equality needs the same index as well as an equal value, so integer 1 differs from double 1.0,
  // and the same text under 0 and 8 differs too.
  EXPECT_FALSE(Int(1) == Dbl(1.0));
  EXPECT_FALSE(Text("a") == Text("a", 8));
  EXPECT_TRUE(Text("a", 8) == Text("a", 8));
  const double nan = std::nan("");
  EXPECT_FALSE(Dbl(nan) == Dbl(nan));
  // NaN is neither equal to nor less than another double, in either direction. Code that sorts
  // Objects cannot count on a strict order when NaN is present.
  EXPECT_FALSE(Dbl(nan) < Dbl(1.0));
  EXPECT_FALSE(Dbl(1.0) < Dbl(nan));
  EXPECT_TRUE(Dbl(-0.0) == Dbl(0.0));
  EXPECT_TRUE(Dec("1.50") == Dec("1.5"));
  struct Less {
    Object a, b;
  };
  // The index decides first and the value only breaks ties: "zzz" (index 0) sorts before integer 0
  // (index 1), and integer 5 before double 0.5. Null has index 9 and comes last here. Text
  // compares as unsigned bytes, so 0x7a precedes 0xe3, which a signed char comparison would
  // reverse, and a prefix precedes the longer text.
  const Less ordered[] = {
      {Text("ab"), Text("abc")}, {Text("ab"), Text("b")}, {Text("\x7a"), Text("\xe3")},
      {Text("zzz"), Int(0)}, {Int(5), Dbl(0.5)}, {Dbl(9), Dec("0")}, {Dec("1"), DateObj(1, 1, 1)},
      {DateObj(2024, 1, 1), TimeObj(0, 0, 0, 0)}, {TimeObj(23, 0, 0, 0), TsObj(1, 1, 1, 0, 0, 0, 0)},
      {TsObj(2024, 1, 1, 0, 0, 0, 0), IvObj(-5)}, {IvObj(-5), IvObj(3)}, {Int(-2), Int(1)},
      {DateObj(2023, 12, 31), DateObj(2024, 1, 1)}, {TsObj(2024, 1, 1, 0, 0, 0, 0), TsObj(2024, 1, 1, 0, 0, 0, 1)},
      {IvObj(7), Text("a", 8)}, {Text("a", 8), Object()}, {Text("zz"), Object()}, {Dec("-1"), Dec("0.5")},
  };
  for (const Less& c : ordered) {
    // Only the left side is printed on failure, since some right sides are null and ToString
    // raises for those.
    EXPECT_TRUE(c.a < c.b) << Str(c.a.ToString());
    EXPECT_FALSE(c.b < c.a);
    EXPECT_FALSE(c.a == c.b);
  }
}

TEST(ObjectCompare, Hash) {
  EXPECT_EQ(Object().Hash(), 0u);
  // With no bytes to mix in, the hash is the FNV-1a 64-bit starting value.
  EXPECT_EQ(Text("").Hash(), 0xCBF29CE484222325ull);
  EXPECT_EQ(Text("a").Hash(), 0xAF63DC4C8601EC8Cull);  // FNV-1a 64 of "a"
  // The index does not enter the hash, so these two collide although they are unequal. That is
  // allowed; only equal values must share a hash.
  EXPECT_EQ(Text("ab", 8).Hash(), Text("ab").Hash());
  // Both zeros compare equal, so they must hash alike even though their bit patterns differ.
  EXPECT_EQ(Dbl(-0.0).Hash(), Dbl(0.0).Hash());
  EXPECT_EQ(Int(1).Hash(), std::hash<qor::zo::Time>()(Time(std::uint64_t{1})));
  EXPECT_EQ(DateObj(2024, 1, 1).Hash(), std::hash<Date>()(Date(2024, 1, 1)));
  EXPECT_EQ(IvObj(5).Hash(), Int(5).Hash());
  EXPECT_EQ(Dec("1.5").Hash(), std::hash<Decimal>()(Decimal::FromString("1.5")));
}

TEST(ObjectCompare, IsEqualValue) {
  // The code names the type both sides are converted to before comparing, so integer 1 and double
  // 1.0 match as text, as integers and as doubles.
  for (int code : {0, 1, 2}) EXPECT_TRUE(Int(1).IsEqualValue(Dbl(1.0), code)) << code;
  EXPECT_TRUE(Text("1.0").IsEqualValue(Int(1), 1));
  EXPECT_FALSE(Dbl(std::nan("")).IsEqualValue(Dbl(std::nan("")), 2));
  // In Decimal a double keeps its place: inf, -inf and NaN equal no Decimal,
  // neither 0 nor each other, and never fail.
  const double inf = std::numeric_limits<double>::infinity();
  for (const Object& d : {Dbl(inf), Dbl(-inf), Dbl(std::nan(""))}) {
    for (const Object& m : {Dec("0"), Dec("-1"), Int(0), Text("0")}) {
      EXPECT_FALSE(d.IsEqualValue(m, 3)) << Str(d.ToString()) << " " << Str(m.ToString());
      EXPECT_FALSE(m.IsEqualValue(d, 3)) << Str(d.ToString()) << " " << Str(m.ToString());
    }
  }
  // Infinity still equals itself under the Decimal code, although it equals no Decimal.
  EXPECT_TRUE(Dbl(inf).IsEqualValue(Dbl(inf), 3));
  EXPECT_TRUE(Dbl(0.5).IsEqualValue(Dec("0.5"), 3));
  // The double 0.1 matches the decimal 0.1 whichever side it stands on.
  EXPECT_TRUE(Dec("0.1").IsEqualValue(Dbl(0.1), 3));
  EXPECT_TRUE(DateObj(2024, 1, 31).IsEqualValue(TsObj(2024, 1, 31, 0, 0, 0, 0), 4));
  EXPECT_TRUE(DateObj(2024, 1, 31).IsEqualValue(TsObj(2024, 1, 31, 0, 0, 0, 0), 6));
  // A failed conversion reaches the caller as an error and is not reported as "not equal". Only
  // the end of the trail is checked, which leaves the inner conversion names free to change.
  const auto bad = tv_test::Catch([] { Text("x").IsEqualValue(Int(1), 1); });
  EXPECT_EQ(bad.code, kNumberFormat);
  EXPECT_TRUE(EndsWith(bad.text, "@qor::zo::engine::Object::ToInt64"
                                 "@qor::zo::engine::detail::<unnamed>::IsEqualValue::operator()"
                                 "@qor::zo::engine::Object::IsEqualValue"));
  EXPECT_EQ(tv_test::Catch([] { DateObj(2024, 1, 31).IsEqualValue(TsObj(2024, 1, 31, 0, 0, 0, 0), 1); }).code,
            kInvalidDataType);
  for (int code : {-1, 10}) EXPECT_EQ(tv_test::Catch([&] { Int(1).IsEqualValue(Int(1), code); }).code, kInvalidDataType);
  // Two nulls are equal under the strict operator, but here null cannot be converted and raises an
  // error.
  EXPECT_EQ(tv_test::Catch([] { Object().IsEqualValue(Object(), 0); }).code, kInvalidDataType);
}

std::string Saved(const Object& o) {
  qor::zo::MemoryStream stream;
  qor::zo::serialization::Save(o, &stream);
  return Str(*stream.GetBuffer());
}

// A stream built from bytes is read from its start. One that has just been written needs seek(0)
// before loading, as the tests below do.
Object LoadBytes(const std::string& bytes) {
  qor::zo::MemoryStream stream{String(bytes.data(), bytes.size())};
  return qor::zo::serialization::Load<Object>(&stream);
}

TEST(ObjectPersist, Layouts) {
  // The first byte is the null flag. A null is that single byte 1; any other value writes 0, then
  // its index byte, then its data.
  EXPECT_EQ(Saved(Object()), std::string("\x01", 1));
  // Integer 1 takes 1 + 1 + 8 = 10 bytes, lowest byte first. The length is passed explicitly
  // because the literal holds zero bytes.
  EXPECT_EQ(Saved(Int(1)), std::string("\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00", 10));
  // Text is an eight-byte length followed by the characters: 2 + 8 + 2 = 12 bytes. The literal is
  // split before "ab" because a and b are hex digits and would otherwise join the last escape.
  EXPECT_EQ(Saved(Text("ab")), std::string("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00" "ab", 12));
  EXPECT_EQ(Saved(Text("")), std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10));
  EXPECT_EQ(Saved(Text("ab", 9)).substr(0, 2), std::string("\x00\x09", 2));
  EXPECT_EQ(Saved(DateObj(2024, 1, 1)).size(), 6u);
  const Object dec = Dec("-12.5");
  const std::string d = Saved(dec);
  // The flag and the index take two bytes and the Decimal's raw bytes the other 28.
  ASSERT_EQ(d.size(), 30u);
  EXPECT_EQ(d.substr(2), std::string(reinterpret_cast<const char*>(dec.GetDecimal().Bytes()), 28));
  qor::zo::MemoryStream fmt;
  qor::zo::serialization::Save(ResultFormat(), &fmt);
  // Precision and scale take four bytes each, -1 being four FF bytes, followed by four empty
  // formats as eight-byte zero lengths.
  EXPECT_EQ(Str(*fmt.GetBuffer()), std::string("\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 8) + std::string(32, '\0'));
}

TEST(ObjectPersist, RoundTrips) {
  const Object values[] = {Text(std::string("a\0b", 3)), Int(INT64_MIN), Dbl(-2.5), Dec("123.456"),
                           DateObj(-9999, 1, 1), TimeObj(23, 59, 59, 999999), TsObj(2024, 2, 29, 1, 2, 3, 4),
                           IvObj(-3153600000000000)};
  for (const Object& v : values) EXPECT_TRUE(LoadBytes(Saved(v)) == v) << v.GetIndex();
  // Index 8 is written to the stream but does not survive loading: the text comes back under index
  // 0.
  const Object eight = LoadBytes(Saved(Text("xy", 8)));
  EXPECT_EQ(eight.GetIndex(), 0);
  EXPECT_EQ(Str(eight.GetString()), "xy");
  // A flag other than 0 reads as null, not just 1, and the bytes after it do not matter.
  EXPECT_TRUE(LoadBytes(std::string("\x02garbage", 8)).IsNull());

  void* heap = qor::heap::Create(0, 0, 0);
  {
    qor::zo::MemoryStream stream;
    qor::zo::serialization::Save(Text("a long text, well past the short-string buffer"), &stream);
    qor::zo::serialization::Save(Object(), &stream);
    stream.seek(0);
    // The deleter does nothing, so the stream can share the heap without owning it; Destroy below
    // releases it once.
    stream.SetHeap(std::shared_ptr<void>(heap, [](void*) {}));
    const Object text = qor::zo::serialization::Load<Object>(&stream);
    EXPECT_EQ(text.GetHeap(), heap);
    EXPECT_GT(qor::heap::AllocatedBytes(heap), 0u);
    const Object null = qor::zo::serialization::Load<Object>(&stream);
    // A null takes the singleton heap even when the stream carries another one, unlike the text
    // loaded just before.
    EXPECT_EQ(null.GetHeap(), qor::heap::SingletonHeap());
  }
  // Must run after the inner scope and before Destroy: zero bytes shows that the loaded text
  // returned its block.
  EXPECT_EQ(qor::heap::AllocatedBytes(heap), 0u);
  qor::heap::Destroy(heap);

  ResultFormat f;
  f.precision = 3;
  f.scale = 2;
  // Only two of the four formats are set, so fields read back in a different order would land in
  // the wrong member.
  f.date_format = String("YYYY");
  f.interval_format = String("DD");
  qor::zo::MemoryStream stream;
  qor::zo::serialization::Save(f, &stream);
  stream.seek(0);
  const ResultFormat g = qor::zo::serialization::Load<ResultFormat>(&stream);
  EXPECT_EQ(g.precision, 3);
  EXPECT_EQ(g.scale, 2);
  EXPECT_EQ(Str(g.date_format), "YYYY");
  EXPECT_TRUE(g.time_format.empty());
  EXPECT_EQ(Str(g.interval_format), "DD");
}

TEST(ObjectPersist, BadStreams) {
  struct Case {
    std::string bytes;
    int code;
    std::string message;
  };
  // The rows damage one element each: a length with its top bit set, a length of 5 with two
  // characters present, index 10, an integer cut after two of its eight bytes, a flag with nothing
  // behind it, no bytes at all, and a cut Decimal. Where the message is empty, only the code and
  // the end of the trail are checked.
  const Case cases[] = {
      {std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80" "ab", 12), tv_test::kStdError, "string too long"},
      {std::string("\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00" "ab", 12), tv_test::kBadStream, ""},
      {std::string("\x00\x0A\x01\x00\x00\x00\x00\x00\x00\x00", 10), tv_test::kBadStream, "invalid object type index."},
      {std::string("\x00\x01\x01\x00", 4), tv_test::kBadStream, ""},
      {std::string("\x00", 1), tv_test::kBadStream, ""},
      {std::string(), tv_test::kBadStream, ""},
      {std::string("\x00\x03\x01\x00", 4), tv_test::kBadStream, ""},
  };
  for (const Case& c : cases) {
    const auto e = tv_test::Catch([&] { LoadBytes(c.bytes); });
    EXPECT_EQ(e.code, c.code) << e.text;
    if (!c.message.empty()) {
      // The message is the part before the first '@'; the function names follow it.
      EXPECT_EQ(e.text.substr(0, e.text.find('@')), c.message);
    }
    EXPECT_TRUE(EndsWith(e.text, "@qor::zo::serialization::Load")) << e.text;
  }
  EXPECT_EQ(tv_test::Catch([] { qor::zo::serialization::Load<Object>(nullptr); }).code, tv_test::kBadStream);
  EXPECT_EQ(tv_test::Catch([] { qor::zo::serialization::Save(Int(1), nullptr); }).code, tv_test::kBadStream);
  // Precision and scale are complete, but only one byte of the first format's eight-byte length
  // follows, so loading runs out of data.
  qor::zo::MemoryStream shortfmt{String("\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x09", 9)};
  EXPECT_EQ(tv_test::Catch([&] { qor::zo::serialization::Load<ResultFormat>(&shortfmt); }).code, tv_test::kBadStream);
}

}  // namespace
