// Escaping, CSV lines, field and settings-line splitting and the user text
// split of the date library's utility layer.
#include "common/csv_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies by size and not up to a NUL, so a stray zero byte in a result would show in the
// comparison.
std::string S(const LString& s) { return std::string(s.data(), s.size()); }

TEST(CsvText, Escapes) {
  LString out;
  gToPyHexEscape(out, LString("A\n"));
  EXPECT_EQ(S(out), "\\x41\\x0a");
  // The explicit length keeps the zero byte, which would otherwise read as the end of the literal.
  gToPyHexEscape(out, LString("\xFF\x00", 2));
  EXPECT_EQ(S(out), "\\xff\\x00");
  gToPyHexEscape(out, LString());
  EXPECT_EQ(S(out), "");
  gToCsvDblQuoteEscape(out, LString("a\"b"), LString("\""), true);
  EXPECT_EQ(S(out), "\"a\"\"b\"");
  // The wrapping quote is the caller's, but the inner double quote is still the character that
  // gets doubled.
  gToCsvDblQuoteEscape(out, LString("a\"b"), LString("'"), true);
  EXPECT_EQ(S(out), "'a\"\"b'");
  gToCsvDblQuoteEscape(out, LString("a\"b"), LString("\""), false);
  EXPECT_EQ(S(out), "a\"b");
}

TEST(CsvText, CsvLine) {
  LString out;
  const char* values[] = {"12", "say \"hi\" \"x\"", nullptr, nullptr, "3.5", "x,y"};
  // Types 0, 1 and 12 come out quoted, and 2, 3 and 7 bare. A null is therefore "" under type 1
  // but nothing at all under type 7.
  const int types[] = {2, 0, 7, 1, 3, 12};
  gFormatStrToCsv(out, 6, values, types);
  EXPECT_EQ(S(out), "12,\"say \"\"hi\"\" \"\"x\"\"\",,\"\",3.5,\"x,y\"\r\n");
  gFormatStrToCsv(out, 0, values, types);
  EXPECT_EQ(S(out), "\r\n");
}

// An empty field that exists has length 0, while an index past the end or below zero gives -1.
// Both must clear the output, hence the junk in it beforehand. Quoted CSV fields lose their outer
// quotes but keep doubled inner ones, so say ""hi"" counts 10.
TEST(CsvText, Fields) {
  struct Case {
    const char* text;
    int index;
    const char* delimiters;
    int length;
    const char* field;
  } cases[] = {
      {"a,b;c", 0, ",;", 1, "a"}, {"a,b;c", 2, ",;", 1, "c"}, {"a,,c", 1, ",", 0, ""},
      {"a,b", 2, ",", -1, ""},    {"a,b", -1, ",", -1, ""},   {"", 0, ",", 0, ""},
      {"abc", 0, "", 3, "abc"},
  };
  for (const Case& c : cases) {
    char out[16] = "junk";
    EXPECT_EQ(gGetField(c.text, c.index, c.delimiters, out), c.length) << c.text << " " << c.index;
    EXPECT_STREQ(out, c.field) << c.text << " " << c.index;
  }
  struct CsvCase {
    const char* line;
    int index;
    int length;
    const char* field;
  } csv[] = {
      {"a, \"b,c\" ,d", 1, 3, "b,c"},
      {"a, \"b,c\" ,d", 2, 1, "d"},
      {"  x  ", 0, 1, "x"},
      {"\"say \"\"hi\"\"\"", 0, 10, "say \"\"hi\"\""},
      {"\"", 0, 0, ""},
      {"a,b", 2, -1, ""},
      {"a,b", -1, -1, ""},
      {"", 0, 0, ""},
      {"a,", 1, 0, ""},
  };
  for (const CsvCase& c : csv) {
    LString out("junk");
    EXPECT_EQ(gGetCsvField(c.line, c.index, ",", out), c.length) << c.line << " " << c.index;
    EXPECT_EQ(S(out), c.field) << c.line << " " << c.index;
  }
}

// The answer is 1 for a key and value, 0 for a line to skip and -1 for text without a pair, which
// is then returned as the key. Only the first equals sign splits.
TEST(CsvText, SettingsLines) {
  struct Case {
    const char* line;
    bool sections;
    int answer;
    const char* key;
    const char* value;
  } cases[] = {
      {"name = value", false, 1, "name", " value"},  // the value as the line gives it
      {"name = \"a b\" ; note", false, 1, "name", "a b"},
      {"name = \"open", false, 1, "name", "open"},
      {"   ", false, 0, "", ""},
      {"; comment = 1", false, 0, "", ""},
      {"// comment = 1", false, 0, "", ""},
      {"[section]", true, 0, "", ""},
      {"[section]", false, -1, "[section]", ""},
      {"flag", false, -1, "flag", ""},
      {"a=b=c", false, 1, "a", "b=c"},
  };
  for (const Case& c : cases) {
    char key[64] = "junk", value[64] = "junk";
    EXPECT_EQ(gParseIniLine(c.line, " \t", key, value, c.sections), c.answer) << c.line;
    EXPECT_STREQ(key, c.key) << c.line;
    EXPECT_STREQ(value, c.value) << c.line;
  }
}

// The first bar splits user from domain, and later bars stay in the domain. The user is
// upper-cased only when there is a bar; without one the domain is <local>.
TEST(CsvText, LdapUser) {
  const char* const cases[][3] = {
      {"abc|xyz", "xyz", "ABC"}, {"abc", "<local>", "abc"}, {"a|b|c", "b|c", "A"}, {"|", "", ""},
  };
  for (const auto& c : cases) {
    LString domain("junk"), user("junk");
    ParseLDAPUser(c[0], domain, user);
    EXPECT_EQ(S(domain), c[1]) << c[0];
    EXPECT_EQ(S(user), c[2]) << c[0];
  }
}

}  // namespace
