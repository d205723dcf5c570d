/*
 * Converts text to escaped and CSV forms and splits fields, settings lines and user names out of C
 * strings. The escaping and CSV-writing functions build their result in a local string inside
 * LGuardUnnamed and move it to the output last, so a failure while building leaves the output as
 * it was. The splitters scan the input in place, clear their outputs first and report a missing
 * part through the return value. They share the delimiter test, which treats a null set as empty.
 */
#include "common/csv_text.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "common/lguard.h"

namespace {

constexpr int kErrStd = static_cast<int>(0x9005FFFF);
constexpr int kErrLdap = static_cast<int>(0x900AFFFF);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// strchr also finds the terminating zero of the set, so without the first test the end of the text
// would count as a delimiter.
bool IsDelimiter(char c, const char* delimiters) { return c != '\0' && std::strchr(delimiters, c) != nullptr; }

void AppendQuoted(LString& out, const char* text) {
  out += '"';
  for (const char* p = text; *p != '\0'; ++p) {
    // A quote inside the text is written twice: a"b becomes "a""b".
    if (*p == '"') out += '"';
    out += *p;
  }
  out += '"';
}

}  // namespace

void gToPyHexEscape(LString& out, const LString& in) {
  LGuardUnnamed("gToPyHexEscape", kErrStd, "gToPyHexEscape : ", [&] {
    LString text;
    text.reserve(std::max<std::size_t>(8192, in.size() * 4));
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : in) {
      // Without the cast a byte from 0x80 up could be negative and index outside kHex. 0x4A
      // becomes \x4a.
      const auto b = static_cast<unsigned char>(c);
      text += '\\';
      text += 'x';
      text += kHex[b >> 4];
      text += kHex[b & 0xF];
    }
    out = std::move(text);
  });
}

void gToCsvDblQuoteEscape(LString& out, const LString& in, const LString& quote, bool wrap) {
  LGuardUnnamed("gToCsvDblQuoteEscape", kErrStd, "gToCsvDblQuoteEscape : ", [&] {
    LString text;
    text.reserve(in.size() * 2);
    if (!wrap) {
      text = in;
    } else {
      text += quote;
      for (const char c : in) {
        // The doubled character is the double quote whatever quote holds.
        if (c == '"') text += '"';
        text += c;
      }
      text += quote;
    }
    out = std::move(text);
  });
}

void gFormatStrToCsv(LString& out, int count, const char* values[], const int types[]) {
  LGuardUnnamed("gFormatStrToCsv", kErrStd, "gFormatStrToCsv: ", [&] {
    LString line;
    for (int i = 0; i < count; ++i) {
      if (i > 0) line += ',';
      const char* v = values[i];
      const int t = types[i];
      if (t == 2 || t == 3 || t == 7) {
        if (v != nullptr) line += v;
      } else {
        AppendQuoted(line, v != nullptr ? v : "");
      }
    }
    line += "\r\n";
    out = std::move(line);
  });
}

int gGetField(const char* text, int index, const char* delimiters, char* out) {
  if (out != nullptr) out[0] = '\0';
  if (text == nullptr || index < 0) return -1;
  if (delimiters == nullptr) delimiters = "";
  const char* start = text;
  // Steps over index delimiters. Adjacent ones enclose an empty field: in "a,,b" field 1 has
  // length 0, field 2 is b and field 3 gives -1.
  for (int i = 0; i < index; ++i) {
    while (*start != '\0' && !IsDelimiter(*start, delimiters)) ++start;
    if (*start == '\0') return -1;
    ++start;
  }
  const char* end = start;
  while (*end != '\0' && !IsDelimiter(*end, delimiters)) ++end;
  const std::size_t n = static_cast<std::size_t>(end - start);
  if (out != nullptr) {
    std::memcpy(out, start, n);
    out[n] = '\0';
  }
  return static_cast<int>(n);
}

int gGetCsvField(const char* line, int index, const char* delimiters, LString& out) {
  out.clear();
  if (line == nullptr || line[0] == '\0') return 0;
  if (index < 0) return -1;
  if (delimiters == nullptr) delimiters = "";
  int field = 0;
  bool quoted = false;
  const char* start = line;
  const char* p = line;
  for (;; ++p) {
    const char c = *p;
    // A doubled quote flips the state twice and so leaves it unchanged. After an unclosed quote
    // the rest of the line is one field.
    if (c == '"') quoted = !quoted;
    const bool ends = c == '\0' || (!quoted && IsDelimiter(c, delimiters));
    if (!ends) continue;
    if (field == index) break;
    if (c == '\0') return -1;
    ++field;
    start = p + 1;
  }
  const char* end = p;
  while (start < end && IsBlank(*start)) ++start;
  while (end > start && IsBlank(end[-1])) --end;
  // Blanks are gone by now, so a quote here is the outer one: field 1 of a, "b,c" ,d is b,c with
  // length 3. Inner doubled quotes stay doubled. The bounds tests turn a lone quote into an empty
  // field.
  if (start < end && *start == '"') ++start;
  if (end > start && end[-1] == '"') --end;
  out.assign(start, end);
  return static_cast<int>(out.size());
}

int gParseIniLine(const char* line, const char* removed, char* key, char* value, bool sections) {
  if (key != nullptr) key[0] = '\0';
  if (value != nullptr) value[0] = '\0';
  if (line == nullptr) return 0;
  if (removed == nullptr) removed = "";
  LString kept;
  for (const char* p = line; *p != '\0'; ++p) {
    if (!IsDelimiter(*p, removed)) kept += *p;
  }
  if (kept.empty()) return 0;
  if (kept.rfind("//", 0) == 0 || kept[0] == ';') return 0;
  if (sections && kept.front() == '[' && kept.back() == ']') return 0;
  const std::size_t eq = kept.find('=');
  if (eq == LString::npos) {
    if (key != nullptr) std::memcpy(key, kept.c_str(), kept.size() + 1);
    return -1;
  }
  if (key != nullptr) {
    std::memcpy(key, kept.data(), eq);
    key[eq] = '\0';
  }
  if (value != nullptr) {
    // The value comes from the line as given, so characters of removed survive in it: with a blank
    // removed, name = "a b" gives key name and value a b. The search for "=" cannot fail, because
    // kept has one and its characters all come from line.
    const char* first_quote = std::strchr(line, '"');
    const char* last_quote = std::strrchr(line, '"');
    const char* start = first_quote != nullptr ? first_quote + 1 : std::strchr(line, '=') + 1;
    // With a single quote character last_quote lies before start, and the value runs to the end of
    // the line.
    const char* end = last_quote != nullptr && last_quote >= start ? last_quote : line + std::strlen(line);
    const std::size_t n = static_cast<std::size_t>(end - start);
    std::memcpy(value, start, n);
    value[n] = '\0';
  }
  return 1;
}

void ParseLDAPUser(const char* text, LString& domain, LString& user) {
  LGuardUnnamed("ParseLDAPUser", kErrLdap, "ParseLDAPUser: ", [&] {
    const char* t = text != nullptr ? text : "";
    const char* bar = std::strchr(t, '|');
    if (bar == nullptr) {
      domain = "<local>";
      user = t;
      return;
    }
    // bob|corp gives domain corp and user BOB. domain is written while t is still needed for user,
    // so text must not point into domain. Only a to z change case.
    domain.assign(bar + 1);
    user.assign(t, bar);
    for (char& c : user) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  });
}
