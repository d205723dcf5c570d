// Merges of one dictionary into another: key maps, appended keys, the index
// order, refused pairs of types and failed conversions, for every target type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/dictionary.h"
#include "tests/engine/base/expect_error.h"

namespace {

using namespace qor::zo;
using engine::Dictionary;
using engine::String;
using engine::ValueTraits;

// Map slots are prefilled with this word, so a slot that still holds it shows that Merge wrote no
// entry for that source key. It has to differ from every target key the tests expect; the highest
// such map entry is 11.
constexpr std::uint64_t kUntouched = 99;
constexpr int kRefused = static_cast<int>(0x9000F500u);
constexpr int kInvalidType = static_cast<int>(0x8000B005u);
constexpr int kNotInteger = static_cast<int>(0x8000B006u);
constexpr int kNumberFormat = static_cast<int>(0x80004005u);

// A dictionary of the values, keys 0, 1, 2, ... in the order given.
template <class T>
Dictionary Make(const std::vector<T>& values) {
  // The type code passed here fixes which T the later typed reads may use. The lists passed in
  // hold distinct values, so list position and key agree.
  Dictionary d(ValueTraits<T>::kCode, nullptr);
  for (const T& v : values) d.Set(v);
  return d;
}

// Values by key 0 .. Size-1, and in index order.
template <class T>
std::vector<T> ByKey(const Dictionary& d) {
  std::vector<T> out;
  // Reading 0 to Size-1 is valid only while the keys have no gaps, because each pointer is
  // dereferenced unchecked. The gapped test reads single keys for that reason.
  for (std::uint64_t k = 0; k < d.Size(); ++k) out.push_back(*d.ValueAt<T>(k));
  return out;
}
template <class T>
std::vector<T> InOrder(const Dictionary& d) {
  std::vector<T> out;
  // The iterator hands out an untyped pointer, so T must be the type the dictionary was built
  // with; nothing checks the cast.
  for (auto it = d.Begin(), end = d.End(); it != end; ++it) out.push_back(*static_cast<const T*>(it.GetValue()));
  return out;
}

// Merge indexes the map by source key, so n must exceed the largest source key and not merely
// equal the number of source values. The gapped test passes 8 for three values under keys 5 to 7.
std::vector<std::uint64_t> Map(std::size_t n) { return std::vector<std::uint64_t>(n, kUntouched); }
using Keys = std::vector<std::uint64_t>;

std::vector<String> Texts(std::initializer_list<const char*> list) {
  std::vector<String> out;
  for (const char* s : list) out.emplace_back(s);
  return out;
}
// Time counts microseconds from midnight, 3600000000 to the hour, so At(10) is 36000000000.
Time At(int hour) { return Time(std::int64_t{hour} * 3600000000); }

// Merge visits the source in value order, not key order, and hands out new target keys in that
// order. Map entry k then gives the target key of the value that source key k holds.
TEST(DictionaryMerge, SameTypeStringWalk) {
  struct Case {
    const char* name;
    std::vector<String> target, source;
    // Bit k of the bitmap stands for source key k; a null pointer takes every key.
    const std::uint64_t* in_use;
    Keys map;
    std::vector<String> by_key;
  };
  // Binary 101 takes source keys 0 and 2, so key 1 is passed over and its map slot keeps the
  // sentinel. A bitmap of zero takes no key at all.
  const std::uint64_t keys_0_2 = 0b101, none = 0;
  // In the first case b already has key 0, a comes first in value order and gets 1, c gets 2, so
  // source a, b, c maps to 1, 0, 2. In the last case the new values arrive as a, b, z, \xE3 and
  // get 1 to 4. If bytes were compared as signed, \xE3 would sort before a and take key 1.
  const std::vector<Case> cases = {
      {"values present and new", Texts({"b"}), Texts({"a", "b", "c"}), nullptr, {1, 0, 2}, Texts({"b", "a", "c"})},
      {"bitmap leaves key 1",
       Texts({"b"}),
       Texts({"a", "b", "c"}),
       &keys_0_2,
       {1, kUntouched, 2},
       Texts({"b", "a", "c"})},
      {"no key taken", Texts({"b"}), Texts({"a", "c"}), &none, {kUntouched, kUntouched}, Texts({"b"})},
      {"empty target numbers in value order", {}, Texts({"z", "a", "m"}), nullptr, {2, 0, 1}, Texts({"a", "m", "z"})},
      {"source equal to target", Texts({"x", "y"}), Texts({"y", "x"}), nullptr, {1, 0}, Texts({"x", "y"})},
      {"unsigned bytes, shorter first",
       Texts({"ab"}),
       Texts({"\xE3", "z", "b", "a"}),
       nullptr,
       {4, 3, 2, 1},
       Texts({"ab", "a", "b", "z", "\xE3"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Merge changes its target, so each case builds its own; the source is const and can't be
    // changed by it.
    Dictionary target = Make(c.target);
    const Dictionary source = Make(c.source);
    Keys map = Map(c.source.size());
    target.Merge(source, c.in_use, map.data());
    EXPECT_EQ(map, c.map);
    EXPECT_EQ(ByKey<String>(target), c.by_key);
    const std::vector<String> order = InOrder<String>(target);
    // LessThan takes pointers to the values, hence the addresses. Two equal neighbours would pass
    // this check; a value stored twice is caught by the by_key comparison above.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end(),
                               [](const String& a, const String& b) { return engine::LessThan()(&a, &b); }));
  }
}

// A null key map means that the caller doesn't want the translation; the target still grows. The
// value 5 keeps key 0, and 1 and 7 follow in value order, although the source listed 7 first.
TEST(DictionaryMerge, NoKeyMapStillExtends) {
  Dictionary target = Make<std::int64_t>({5});
  target.Merge(Make<std::int64_t>({7, 5, 1}), nullptr, nullptr);
  EXPECT_EQ(ByKey<std::int64_t>(target), (std::vector<std::int64_t>{5, 1, 7}));
}

// Numeric targets and sources: compared numerically, appended converted.
template <class T, class S>
struct NumericCase {
  const char* name;
  std::vector<T> target;
  std::vector<S> source;
  // One target key for each source value, by position in source. A number may repeat when two
  // source values become one target value.
  Keys map;
  std::vector<T> by_key;
};

// The expected by_key values are compared with ==, so 0.0 and -0.0 count as the same there. The
// source is a temporary that is gone after the Merge statement, and the checks below read the
// target alone.
template <class T, class S>
void RunNumeric(const std::vector<NumericCase<T, S>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary target = Make(c.target);
    Keys map = Map(c.source.size());
    target.Merge(Make(c.source), nullptr, map.data());
    EXPECT_EQ(map, c.map);
    EXPECT_EQ(ByKey<T>(target), c.by_key);
    const std::vector<T> order = InOrder<T>(target);
    EXPECT_TRUE(
        std::is_sorted(order.begin(), order.end(), [](const T& a, const T& b) { return engine::LessThan()(&a, &b); }));
  }
}

// From 2^53 on, a double can't hold every integer: 2^53+1 lies halfway between two doubles and
// rounds to 2^53. The cases built on this constant depend on that tie.
constexpr std::int64_t k2p53 = std::int64_t{1} << 53;

TEST(DictionaryMerge, IntoIntegers) {
  // Walking 3, 5, 7, 11 against 5 and 9 appends 3 as key 2, finds 5 at key 0, then appends 7 as
  // key 3 and 11 as key 4.
  RunNumeric<std::int64_t, std::int64_t>({
      {"present and new", {5, 9}, {3, 5, 7, 11}, {2, 0, 3, 4}, {5, 9, 3, 7, 11}},
      {"empty target", {}, {4, -2}, {1, 0}, {-2, 4}},
  });
  // The held 2^53+1 becomes 2^53 when compared as a double, so the source value counts as present.
  // The target keeps its own integer and isn't overwritten with the source's.
  RunNumeric<std::int64_t, double>({
      {"3.0 meets 3", {3}, {3.0}, {0}, {3}},
      {"2^53 meets 2^53+1", {k2p53 + 1}, {static_cast<double>(k2p53)}, {0}, {k2p53 + 1}},
  });
  // Scale plays no part in equality: 3.00 finds the integer 3 at key 0, and 4 is converted and
  // appended as key 1.
  RunNumeric<std::int64_t, Decimal>({{"3.00 meets 3", {3}, {Decimal("3.00"), Decimal("4")}, {0, 1}, {3, 4}}});
}

TEST(DictionaryMerge, IntoDoubles) {
  const double next01 = std::nextafter(0.1, 1.0);
  // The two zeros compare equal, so -0.0 takes key 0 and nothing is added. The infinities order
  // like other doubles, one on each side of 1.0, and get keys 1 and 2.
  RunNumeric<double, double>({
      {"-0.0 meets 0.0", {0.0}, {-0.0}, {0}, {0.0}},
      {"infinities", {1.0}, {-INFINITY, INFINITY}, {1, 2}, {1.0, -INFINITY, INFINITY}},
  });
  // Comparison must not cut the double down to an integer: 0.5 would become 0 and wrongly match
  // the source's 0. In the last case two distinct integers convert to the same double, so the
  // second shares key 0 with the first and the target ends with one value.
  RunNumeric<double, std::int64_t>({
      {"around 0.5", {0.5}, {-1, 0, 1}, {1, 2, 3}, {0.5, -1.0, 0.0, 1.0}},
      {"2^53+1 rounds to 2^53", {static_cast<double>(k2p53)}, {k2p53 + 1}, {0}, {static_cast<double>(k2p53)}},
      {"a run rounding to one double", {}, {k2p53, k2p53 + 1}, {0, 0}, {static_cast<double>(k2p53)}},
  });
  // The decimal 0.30000000000000001 is not exactly 0.3, but the double nearest to it is the one
  // already held, so it maps to key 0. Against an infinite target value the decimal 0 finds no
  // match and is appended.
  RunNumeric<double, Decimal>({
      {"0.1", {0.1}, {Decimal("0.1")}, {0}, {0.1}},
      {"converts to a double held", {0.3}, {Decimal("0.30000000000000001")}, {0}, {0.3}},
      {"infinite target never equal", {INFINITY}, {Decimal("0")}, {1}, {INFINITY, 0.0}},
  });
  (void)next01;
}

TEST(DictionaryMerge, IntoDecimals) {
  // The int64 minimum has no positive counterpart in int64, so any step that negates it first
  // would overflow. It sorts lowest and is appended first, as key 2; 1 is found at key 0 and 2
  // becomes key 3.
  RunNumeric<Decimal, std::int64_t>(
      {{"int64 minimum",
        {Decimal("1"), Decimal("3")},
        {std::numeric_limits<std::int64_t>::min(), 1, 2},
        {2, 0, 3},
        {Decimal("1"), Decimal("3"), Decimal(std::numeric_limits<std::int64_t>::min()), Decimal("2")}}});
  // A double turns into a decimal of 16 significant digits. 0.30000000000000004 has its 4 in the
  // 17th digit, so it becomes 0.3 and meets key 0. The next double above 0.1 likewise rounds to
  // 0.1, so both source values share one key.
  RunNumeric<Decimal, double>({
      {"16 digits", {Decimal("0.3")}, {0.30000000000000004}, {0}, {Decimal("0.3")}},
      {"two doubles, one decimal", {}, {0.1, std::nextafter(0.1, 1.0)}, {0, 0}, {Decimal("0.1")}},
  });
  // 3 and 3.00000000 must compare equal even if their digits are stored differently; otherwise the
  // target would hold the same number under two keys.
  RunNumeric<Decimal, Decimal>({{"trailing zero word is one value",
                                 {Decimal("5"), Decimal("3")},
                                 {Decimal("1.5"), Decimal("3.00000000")},
                                 {2, 1},
                                 {Decimal("5"), Decimal("3"), Decimal("1.5")}}});
}

// Refused pairs: into a target with values and a taken key nothing changes;
// with no key taken nothing is raised.
TEST(DictionaryMerge, RefusedPairsChangeNothing) {
  struct Case {
    const char* name;
    Dictionary target;
    Dictionary source;
  };
  // What is refused is the comparison with a value already held, not the conversion. Apart from
  // date into decimal, these same pairs merge into an empty target in the tests further down.
  std::vector<Case> cases;
  cases.push_back({"int into string", Make(Texts({"a"})), Make<std::int64_t>({1})});
  cases.push_back({"text into int", Make<std::int64_t>({1}), Make(Texts({"1"}))});
  cases.push_back({"text into double", Make<double>({1}), Make(Texts({"1"}))});
  cases.push_back({"date into decimal", Make<Decimal>({Decimal("1")}), Make<Date>({Date(2020, 1, 1)})});
  cases.push_back({"timestamp into time", Make<Time>({At(10)}), Make<Timestamp>({Timestamp(Date(2020, 1, 1))})});
  cases.push_back({"interval into time", Make<Time>({At(10)}), Make<Interval>({Interval(1)})});
  cases.push_back(
      {"date into timestamp", Make<Timestamp>({Timestamp(Date(2020, 1, 1))}), Make<Date>({Date(2020, 1, 2)})});
  cases.push_back({"time into interval", Make<Interval>({Interval(5)}), Make<Time>({At(1)})});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One slot is enough, as every source here holds a single value under key 0.
    Keys map = Map(1);
    const tv_test::CaughtError e = tv_test::Catch([&] { c.target.Merge(c.source, nullptr, map.data()); });
    EXPECT_EQ(e.code, kRefused);
    // This cuts the text at the second @, which keeps the message and the innermost function of
    // the trail. The rest of the trail depends on the pair of types; one pair is checked in full
    // in the next test.
    EXPECT_EQ(e.text.substr(0, e.text.find('@', e.text.find('@') + 1)),
              "invalid type comparison.@qor::zo::engine::Less");
    EXPECT_EQ(c.target.Size(), 1u);
    EXPECT_EQ(map[0], kUntouched);
    // With no bit set no source value is ever compared, so even a refused pair passes without an
    // error.
    const std::uint64_t none = 0;
    EXPECT_FALSE(tv_test::Catch([&] { c.target.Merge(c.source, &none, map.data()); }).raised);
    EXPECT_EQ(c.target.Size(), 1u);
  }
}

TEST(DictionaryMerge, RefusalTrailNamesTheMergeAndBothDispatchLevels) {
  Dictionary target = Make<Time>({At(10)});
  const tv_test::CaughtError e = tv_test::Catch([&] { target.Merge(Make<Date>({Date()}), nullptr, nullptr); });
  // The trail starts at the function that raised the error and adds one name per level on the way
  // out. The Typed entry names the target's type, Time, and the two equal operator() entries stand
  // for the two nested dispatches.
  EXPECT_EQ(e.text,
            "invalid type comparison.@qor::zo::engine::Less@qor::zo::engine::Dictionary::Typed<qor::zo::Time>::Merge"
            "@qor::zo::engine::Dictionary::Base::Merge::operator()@qor::zo::engine::Dictionary::Base::Merge::operator()"
            "@qor::zo::engine::Dictionary::Merge");
}

// Conversions into an empty target: appended in source order; texts or
// values that denote one target value share its key.
TEST(DictionaryMerge, ConversionsIntoEmptyTargets) {
  {
    // Type code 0 is string. The source is walked in numeric order, -5, 2, 10, which fixes keys 0,
    // 1, 2; the target's index then orders the same values as text, where 10 comes before 2. Key
    // order and index order differ as a result.
    Dictionary target(0, nullptr);
    Keys map = Map(3);
    target.Merge(Make<std::int64_t>({2, 10, -5}), nullptr, map.data());
    EXPECT_EQ(map, (Keys{1, 2, 0}));
    EXPECT_EQ(ByKey<String>(target), Texts({"-5", "2", "10"}));
    EXPECT_EQ(InOrder<String>(target), Texts({"-5", "10", "2"}));
  }
  {
    Dictionary target(0, nullptr);
    target.Merge(Make<Date>({Date(2021, 3, 4)}), nullptr, nullptr);
    EXPECT_EQ(ByKey<String>(target), Texts({"2021-03-04"}));
  }
  {
    // 07 becomes 7 with key 0, 10 gets key 1, the text 7 is found again at key 0, and 9 gets key
    // 2. The two texts for 7 are not neighbours in the walk, so comparing a converted value with
    // just the previous one would store 7 twice.
    Dictionary target(1, nullptr);
    Keys map = Map(4);
    target.Merge(Make(Texts({"9", "10", "07", "7"})), nullptr, map.data());  // text order: 07, 10, 7, 9
    EXPECT_EQ(map, (Keys{2, 1, 0, 0}));
    EXPECT_EQ(ByKey<std::int64_t>(target), (std::vector<std::int64_t>{7, 10, 9}));
    EXPECT_EQ(InOrder<std::int64_t>(target), (std::vector<std::int64_t>{7, 9, 10}));
  }
  {
    // 1 and 1.0 are different strings but the same double, so three source keys map to two target
    // values.
    Dictionary target(2, nullptr);
    Keys map = Map(3);
    target.Merge(Make(Texts({"1", "1.0", "2"})), nullptr, map.data());
    EXPECT_EQ(map, (Keys{0, 0, 1}));
    EXPECT_EQ(ByKey<double>(target), (std::vector<double>{1.0, 2.0}));
  }
  {
    // The conversion drops the date, so timestamps from days 1 and 3 both become 10:00 and share
    // key 0. 09:00 comes second in the walk and gets key 1, yet stands first in the index.
    Dictionary target(5, nullptr);
    Keys map = Map(3);
    target.Merge(Make<Timestamp>({Timestamp(2020, 1, 1, 10, 0, 0, 0), Timestamp(2020, 1, 2, 9, 0, 0, 0),
                                  Timestamp(2020, 1, 3, 10, 0, 0, 0)}),
                 nullptr, map.data());
    EXPECT_EQ(map, (Keys{0, 1, 0}));
    EXPECT_EQ(ByKey<Time>(target), (std::vector<Time>{At(10), At(9)}));
    EXPECT_EQ(InOrder<Time>(target), (std::vector<Time>{At(9), At(10)}));
    // The shared value used up no key, so 11:00 gets key 2 and is the last of three values by key.
    target.Merge(Make<Time>({At(11)}), nullptr, nullptr);
    EXPECT_EQ(ByKey<Time>(target).back(), At(11));  // the next key follows on
  }
  {
    // Here the time of day is dropped: 01:00 and 02:00 on one day become the same date.
    Dictionary target(4, nullptr);
    Keys map = Map(2);
    target.Merge(Make<Timestamp>({Timestamp(2020, 5, 1, 1, 0, 0, 0), Timestamp(2020, 5, 1, 2, 0, 0, 0)}), nullptr,
                 map.data());
    EXPECT_EQ(map, (Keys{0, 0}));
    EXPECT_EQ(ByKey<Date>(target), (std::vector<Date>{Date(2020, 5, 1)}));
  }
  {
    // January was listed second but comes first in value order, so it gets key 0. Each date
    // becomes the timestamp of its midnight.
    Dictionary target(6, nullptr);
    target.Merge(Make<Date>({Date(2020, 2, 1), Date(2020, 1, 1)}), nullptr, nullptr);
    EXPECT_EQ(ByKey<Timestamp>(target),
              (std::vector<Timestamp>{Timestamp(Date(2020, 1, 1)), Timestamp(Date(2020, 2, 1))}));
  }
  {
    Dictionary target(7, nullptr);
    target.Merge(Make<Time>({At(1)}), nullptr, nullptr);
    EXPECT_EQ(ByKey<Interval>(target), (std::vector<Interval>{Interval(3600000000)}));
  }
}

// A failing conversion ends the merge: what was added before it stays, the
// failing key's map entry keeps the caller's word.
TEST(DictionaryMerge, FailedConversionKeepsWhatCameBefore) {
  struct Case {
    const char* name;
    std::int32_t target_type;
    Dictionary source;
    int code;
    // Both the number of values added before the failure and the source key that fails. The two
    // agree because each source lists its values in ascending order.
    std::uint64_t kept;
  };
  std::vector<Case> cases;
  // 1.0 is added as key 0 and 2.5 ends the merge; 4.0 would convert but is not reached.
  cases.push_back({"double with a fraction", 1, Make<double>({1.0, 2.5, 4.0}), kNotInteger, 1});
  cases.push_back({"decimal with a fraction", 1, Make<Decimal>({Decimal("2.50")}), kNotInteger, 0});
  cases.push_back({"text left over", 2, Make(Texts({"1", "x"})), kNumberFormat, 1});
  // A text that is a number but not whole gives the not-an-integer code, while text that is no
  // number, as in the case above, gives the format code.
  cases.push_back({"text with a fraction", 1, Make(Texts({"1.5"})), kNotInteger, 0});
  cases.push_back({"date into int", 1, Make<Date>({Date()}), kInvalidType, 0});
  cases.push_back({"decimal into time", 5, Make<Decimal>({Decimal("1")}), kInvalidType, 0});
  // 0 and one hour fit into a time of day. 86400000000 microseconds is a full 24 hours, one past
  // the largest value a time can hold.
  cases.push_back({"day-long interval into time", 5,
                   Make<Interval>({Interval(0), Interval(3600000000), Interval(86400000000)}), kNotInteger, 2});
  cases.push_back({"negative interval into time", 5, Make<Interval>({Interval(-1)}), kNotInteger, 0});
  cases.push_back({"time into date", 4, Make<Time>({At(1)}), kInvalidType, 0});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary target(c.target_type, nullptr);
    Keys map = Map(c.source.Size());
    const tv_test::CaughtError e = tv_test::Catch([&] { target.Merge(c.source, nullptr, map.data()); });
    EXPECT_EQ(e.code, c.code) << e.text;
    EXPECT_EQ(target.Size(), c.kept);
    // The kept values were walked in the order of their keys into an empty target, so each maps to
    // its own key number.
    for (std::uint64_t k = 0; k < c.kept; ++k) EXPECT_EQ(map[k], k);
    EXPECT_EQ(map[c.kept], kUntouched);
  }
}

// The upper bound from the accepted side: 86399999999 is 23:59:59.999999, one microsecond below
// the value refused in the test above.
TEST(DictionaryMerge, IntervalJustShortOfADayIsTheLastTimeOfDay) {
  Dictionary target(5, nullptr);
  target.Merge(Make<Interval>({Interval(86399999999)}), nullptr, nullptr);
  EXPECT_EQ(ByKey<Time>(target), (std::vector<Time>{Time(std::int64_t{86399999999})}));
}

// Gapped keys: a target whose next key lies above its size appends from
// there on; a source with gapped keys is read and mapped by its own keys.
TEST(DictionaryMerge, GappedKeys) {
  Dictionary target(1, nullptr);
  // The downcast is valid because type code 1 makes the dictionary hold a Typed of int64.
  auto& typed = static_cast<Dictionary::Typed<std::int64_t>&>(*target.Get());
  typed.Set(std::int64_t{50});
  // The value 50 already has key 0; raising the next key to 10 leaves 1 to 9 unused, so size and
  // next key no longer agree.
  typed.RaiseNextKey(10);
  Dictionary source(1, nullptr);
  auto& from = static_cast<Dictionary::Typed<std::int64_t>&>(*source.Get());
  const std::int64_t values[] = {70, 50, 60};  // keys 5, 6, 7
  for (std::uint64_t k = 5; k < 8; ++k) {
    // Raising must come before Set, as Set takes the current next key. This puts 70, 50 and 60
    // under keys 5, 6 and 7, with nothing under 0 to 4.
    from.RaiseNextKey(k);
    from.Set(std::int64_t{values[k - 5]});
  }
  // Keys 5 and 7 are taken. Key 6 holds 50, which the target has too, but its map slot must stay
  // untouched all the same.
  const std::uint64_t in_use = (1u << 5) | (1u << 7);
  Keys map = Map(8);
  // In value order 60 (key 7) comes before 70 (key 5), so 60 gets target key 10 and 70 gets 11.
  target.Merge(source, &in_use, map.data());
  EXPECT_EQ(map, (Keys{kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, 11, kUntouched, 10}));
  EXPECT_EQ(*target.ValueAt<std::int64_t>(10), 60);
  EXPECT_EQ(*target.ValueAt<std::int64_t>(11), 70);
  // The merge has to move the next key on as well: after 10 and 11, a plain Set gets 12.
  EXPECT_EQ(target.Set(std::int64_t{80}), 12u);
  EXPECT_EQ(target.Find(std::int64_t{50}), 0u);
}

TEST(DictionaryMerge, PageBoundaryKeepsAddresses) {
  std::vector<String> first;
  // Numbers 1000 to 1255 keep all texts the same length, so text order equals key order and key
  // 255 holds v1255.
  for (int i = 0; i < 256; ++i) first.emplace_back(("v" + std::to_string(1000 + i)).c_str());
  Dictionary target = Make(first);
  // Pointers to stored values must outlive growth. Storage that moved its elements to make room,
  // as a std::vector does, would fail the address comparison below.
  const String* at255 = target.ValueAt<String>(255);
  target.Merge(Make(Texts({"zz"})), nullptr, nullptr);
  EXPECT_EQ(target.ValueAt<String>(255), at255);
  EXPECT_EQ(*target.ValueAt<String>(256), "zz");
  EXPECT_EQ(target.Find(String("v1255")), 255u);
}

// Text lookup and clearing of a string dictionary.
TEST(DictionaryMerge, StringFindAndClear) {
  // Neither a stored text that begins with the sought one (abc for ab) nor one that the sought
  // text begins with (a for ab) may count as a hit, so length has to take part in the comparison.
  // The text b sorts after everything stored.
  Dictionary d = Make(Texts({"abc", "a"}));
  EXPECT_EQ(d.Find(String("ab")), Dictionary::kAbsentKey);
  EXPECT_EQ(d.Find(String("abc")), 0u);
  EXPECT_EQ(d.Find(String("b")), Dictionary::kAbsentKey);
  std::vector<String> many;
  // Without padding t10 sorts before t2, so index order differs from key order and a lookup has to
  // return the stored key, not a position.
  for (int i = 0; i < 500; ++i) many.emplace_back(("t" + std::to_string(i)).c_str());
  Dictionary deep = Make(many);
  for (int i = 0; i < 500; i += 7) EXPECT_EQ(deep.Find(many[i]), static_cast<std::uint64_t>(i));
  deep.Clear();
  EXPECT_EQ(deep.Size(), 0u);
  EXPECT_EQ(deep.Find(many[3]), Dictionary::kAbsentKey);
  // Clear resets the numbering too: the next value gets key 0 again, not 500.
  EXPECT_EQ(deep.Set(String("new")), 0u);
  Keys map = Map(2);
  // The old t3 must not be found after Clear; it is appended as key 1, while new is found at key
  // 0.
  deep.Merge(Make(Texts({"new", "t3"})), nullptr, map.data());
  EXPECT_EQ(map, (Keys{0, 1}));
}

}  // namespace
