/*
 * Edits, compares, searches and tests texts, mostly byte by byte; only gStr_Mid counts characters,
 * using gStr_HowBytes_Char for their lengths. The first four functions run inside Guarded, which
 * hands standard exceptions to LGuard; the others call no guard, so a failed allocation leaves
 * them as the standard exception. The char* functions accept a null source and return without
 * writing when out is null. No state is shared, so the calls need no order.
 */
#include "common/replace_string.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "common/lguard.h"
#include "common/mbstring.h"

namespace {

constexpr int kErrStd = static_cast<int>(0x9005FFFF);

// The functions' catch convention: a standard exception becomes 0x9005FFFF
// with prefix and its text.
template <class F>
decltype(auto) Guarded(const char* name, const char* prefix, F&& body) {
  return LGuard(name, kErrStd, prefix, true, std::forward<F>(body));
}

bool Contains(const std::vector<char>& list, char c) { return std::find(list.begin(), list.end(), c) != list.end(); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsExponent(char c) { return c == 'E' || c == 'e'; }
// The second byte is read only when the first is 0x19, so an empty text is fine here.
bool IsNullText(const char* t) { return t[0] == '\x19' && t[1] == '\0'; }

bool IsRemovableControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

int Sign(int d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// The cast is needed because toupper is undefined for negative values, which a plain char of 0x80
// or above can have.
int Upper(const char* p, std::size_t i) { return std::toupper(static_cast<unsigned char>(p[i])); }

}  // namespace

// Search and replacement are taken by value, so they stay intact while s changes even if the
// caller passes s itself.
LString& gReplaceString(LString& s, LString search, LString replacement) {
  return Guarded("gReplaceString", "unknown exception.", [&]() -> LString& {
    if (search.empty() || replacement.empty()) return s;
    std::size_t at = s.find(search);
    while (at != LString::npos) {
      s.replace(at, search.size(), replacement);
      // Continuing behind the inserted text guarantees an end when the replacement contains the
      // search: "aaa" with "a" replaced by "aa" becomes "aaaaaa" after three steps.
      at = s.find(search, at + replacement.size());
    }
    return s;
  });
}

LString& gStr_Replace(const LString& src, const LString& search, const LString* replacement, LString& out) {
  return Guarded("gStr_Replace", "gStr_Replace : ", [&]() -> LString& {
    // This overwrites out before search and replacement are used, so neither may be the same
    // string as out.
    out = src;
    if (search.empty()) return out;
    const std::size_t inserted = replacement != nullptr ? replacement->size() : 0;
    std::size_t at = out.find(search);
    while (at != LString::npos) {
      if (replacement != nullptr) {
        out.replace(at, search.size(), *replacement);
      } else {
        out.erase(at, search.size());
      }
      // After a removal the search goes on at the same offset and does not look back. Removing
      // "ab" from "aabb" therefore leaves "ab", whose two letters only met through the removal. An
      // empty replacement acts like a null one, unlike in gReplaceString.
      at = out.find(search, at + inserted);
    }
    return out;
  });
}

LString ReplaceString(const char* text, const std::vector<char>& targets, char replacement,
                      const std::vector<char>& quotes) {
  return Guarded("ReplaceString", "ReplaceString : ", [&] {
    LString out;
    if (text == nullptr) return out;
    char open_quote = '\0';
    bool quoted = false;
    for (const char* p = text; *p != '\0'; ++p) {
      const char c = *p;
      if (quoted) {
        // Only the character that opened the section closes it; other quote characters inside are
        // plain text. With no closing quote the rest of the text is copied unchanged.
        if (c != open_quote) {
          out.push_back(c);
          continue;
        }
        quoted = false;  // the closing quote is then an ordinary character
      } else if (Contains(quotes, c)) {
        quoted = true;
        open_quote = c;
        out.push_back(c);
        continue;
      }
      // With target ',', replacement ';' and quote '"', the text a,"b,c",d becomes a;"b,c";d. A
      // closing quote reaches this line and is replaced if it is also a target, whereas an opening
      // quote is copied as it is.
      out.push_back(Contains(targets, c) ? replacement : c);
    }
    return out;
  });
}

int gStr_Mid(const LString& source, int start, int length, LString& out) {
  return Guarded("gStr_Mid", "gStr_Mid : ", [&] {
    // Byte offsets of every character; the text is zero-terminated at its
    // size, so no sequence is read past it.
    std::vector<std::size_t> offsets;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(source.c_str());
    for (std::size_t i = 0; i < source.size();) {
      offsets.push_back(i);
      int width = 0;
      i += static_cast<std::size_t>(gStr_HowBytes_Char(p + i, true, &width));
    }
    const long total = static_cast<long>(offsets.size());
    // For "abcde" with start -3 and length 2, total is 5 and first is 3; three characters are
    // available, two are taken, and bytes 2 to 4 (exclusive) give "cd". A start outside the text
    // appends nothing and returns 0.
    long first = start > 0 ? start : (start == 0 ? 1 : total + start + 1);
    if (first < 1 || first > total) return 0;
    const long available = total - first + 1;
    const long taken = length < 0 ? available : std::min<long>(length, available);
    if (taken <= 0) return 0;
    const std::size_t from = offsets[static_cast<std::size_t>(first - 1)];
    const long last = first - 1 + taken;  // index of the first character not taken
    const std::size_t to = last < total ? offsets[static_cast<std::size_t>(last)] : source.size();
    out.append(source, from, to - from);
    return static_cast<int>(taken);
  });
}

int gIsNumericText(const char* text) {
  // An empty text is not numeric, yet gIsIntegerText accepts one.
  if (text == nullptr || *text == '\0') return 0;
  if (IsNullText(text)) return 1;
  const std::size_t n = std::strlen(text);
  const char first = text[0];
  if (!IsDigit(first) && first != '+' && first != '-' && first != '.') return 0;
  const char last = text[n - 1];
  if (!IsDigit(last) && last != '.') return 0;
  // The loop starts at the second character, so a leading dot has to be recorded here for ".5.1"
  // to be refused.
  bool dot = first == '.';
  std::size_t i = 1;
  // Stops at the exponent letter or the end. "-1.5E+3" stops at index 4 with one dot seen, then
  // its sign and the digit 3 are accepted.
  for (; i < n && !IsExponent(text[i]); ++i) {
    if (text[i] == '.') {
      if (dot) return 0;
      dot = true;
    } else if (!IsDigit(text[i])) {
      return 0;
    }
  }
  if (i == n) return 1;
  // Exponent: an optional sign, then digits only.
  ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == n) return 0;
  for (; i < n; ++i) {
    if (!IsDigit(text[i])) return 0;
  }
  return 1;
}

int gIsIntegerText(const char* text) {
  if (text == nullptr) return 0;
  if (*text == '\0' || IsNullText(text)) return 1;
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  while (IsDigit(*p)) ++p;
  // A fraction is allowed only if it is all zeros: "12.00" passes, "12.5" stops at the 5 and
  // fails.
  if (*p == '.') {
    ++p;
    while (*p == '0') ++p;
  }
  return *p == '\0' ? 1 : 0;
}

int gStrNICmp(const char* a, const char* b, std::size_t n) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (std::size_t i = 0; i < n; ++i) {
    const int ca = Upper(a, i);
    const int cb = Upper(b, i);
    // A text that ends first has 0 here and sorts before the longer one; the test below is reached
    // only with equal characters, so a 0 there means both have ended.
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) break;
  }
  return 0;
}

int gStrNCmp(const char* a, const char* b, std::size_t n) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  // strncmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
  return Sign(std::strncmp(a, b, n));
}

int gStrICmp(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  // The limit covers the longer text and its terminator, so the comparison ends at a difference or
  // at the common end.
  return gStrNICmp(a, b, std::max(std::strlen(a), std::strlen(b)) + 1);
}

char* gStrUpper(const char* src, char* out) {
  if (out == nullptr) return out;
  std::size_t i = 0;
  if (src != nullptr) {
    for (; src[i] != '\0'; ++i) out[i] = static_cast<char>(Upper(src, i));
  }
  out[i] = '\0';
  return out;
}

char* gStrRemoveChars(const char* src, char* out, const char* set) {
  if (out == nullptr) return out;
  char* w = out;
  if (src != nullptr) {
    for (const char* p = src; *p != '\0'; ++p) {
      // The write pointer never passes the read pointer, so out may be src itself. A null set
      // removes nothing.
      if (set == nullptr || std::strchr(set, *p) == nullptr) *w++ = *p;
    }
  }
  *w = '\0';
  return out;
}

int gTrimRightBlanks(const char* src, LString& out) {
  // Cleared before src is read, so src must not point into out.
  out.clear();
  if (src == nullptr) return 0;
  std::size_t n = std::strlen(src);
  while (n > 0 && src[n - 1] == ' ') --n;
  out.assign(src, n);
  return static_cast<int>(out.size());
}

int gTrimLeftBlanks(const char* src, LString& out) {
  out.clear();
  if (src == nullptr) return 0;
  while (*src == ' ') ++src;
  out.assign(src);
  return static_cast<int>(out.size());
}

const char* gStrAfterChar(const char* text, char c) {
  if (text == nullptr || *text == '\0') return nullptr;
  // strchr would find the terminator for this value, and the result would then point behind the
  // text.
  if (c == '\0') return text;
  const char* at = std::strchr(text, c);
  // The answer points into text: "b" for "a.b" and '.', the whole text when c does not occur.
  return at != nullptr ? at + 1 : text;
}

char* gDigitsOnly(const char* src, char* out) {
  if (out == nullptr) return out;
  char* w = out;
  if (src != nullptr) {
    for (const char* p = src; *p != '\0'; ++p) {
      if (IsDigit(*p)) *w++ = *p;
    }
  }
  *w = '\0';
  return out;
}

int gCountChar(const LString& s, char c) { return static_cast<int>(std::count(s.begin(), s.end(), c)); }

// Moves only over continuation bytes and stays on a lead byte or the terminator. To get from one
// character to the next, pass the address after its lead byte.
const char* gNextUtf8Char(const char* p) {
  if (p == nullptr) return p;
  while ((static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
  return p;
}

int gRemoveControlChars(LString& s) {
  // A lone 0x19 is the NULL text and must survive, although the byte is in the removable range.
  if (s.size() == 1 && s[0] == '\x19') return 0;
  const std::size_t before = s.size();
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return IsRemovableControl(static_cast<unsigned char>(c)); }),
          s.end());
  return s.size() != before ? 1 : 0;
}

int gCopyWithoutControlChars(const char* src, std::size_t n, std::vector<char>& buffer) {
  if (src == nullptr) n = 0;
  // Room for n bytes and a terminator is needed; growing to twice that spares later calls a
  // resize. The buffer never shrinks, and src must not point into it.
  if (buffer.size() < n + 1) buffer.resize(2 * n + 2);
  buffer[0] = '\0';
  bool found = false;
  for (std::size_t i = 0; i < n && !found; ++i) found = IsRemovableControl(static_cast<unsigned char>(src[i]));
  // No copy is made in this case, so a caller that gets 0 has to go on with src.
  if (!found) return 0;
  std::size_t w = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!IsRemovableControl(static_cast<unsigned char>(src[i]))) buffer[w++] = src[i];
  }
  buffer[w] = '\0';
  return 1;
}

const char* gStrIStr(const char* text, const char* search) {
  if (text == nullptr || search == nullptr) return nullptr;
  const std::size_t n = std::strlen(search);
  for (const char* p = text;; ++p) {
    std::size_t i = 0;
    while (i < n && p[i] != '\0' &&
           std::tolower(static_cast<unsigned char>(p[i])) == std::tolower(static_cast<unsigned char>(search[i]))) {
      ++i;
    }
    // An empty search matches at once and returns text itself.
    if (i == n) return p;
    if (*p == '\0') return nullptr;
  }
}

int gCheckOneStringFormat(const char* format) {
  if (format == nullptr) return -1;
  int strings = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    // Flags and widths such as "%-5s" are refused as well. A '%' at the very end meets the
    // terminator here and returns before the loop could step past it.
    if (*p != 's') return -1;
    ++strings;
  }
  return strings == 1 ? 0 : -1;
}

LString& gUndoubleChar(const LString& s, char c, LString& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    out.push_back(s[i]);
    // Skips one partner per pair, so three in a row become two and four become two.
    if (s[i] == c && i + 1 < s.size() && s[i + 1] == c) ++i;
  }
  return out;
}

int gFindNth(const LString& s, const LString& search, int start, int n) {
  if (start < 0 || n < 1 || search.empty()) return -1;
  std::size_t from = static_cast<std::size_t>(start);
  std::size_t at = LString::npos;
  for (int k = 0; k < n; ++k) {
    at = s.find(search, from);
    if (at == LString::npos) return -1;
    // Offsets are bytes from 0, and matches may overlap: the third "aa" in "aaaa" is at 2.
    from = at + 1;
  }
  return static_cast<int>(at);
}

int gRFindNth(const LString& s, const LString& search, int start, int n) {
  if (start < 0 || n < 1 || search.empty()) return -1;
  std::size_t from = static_cast<std::size_t>(start);
  std::size_t at = LString::npos;
  for (int k = 0; k < n; ++k) {
    at = s.rfind(search, from);
    if (at == LString::npos) return -1;
    // With more matches wanted, offset 0 leaves nowhere to go, and subtracting 1 would wrap and
    // search from the end again. On the last pass the wrapped value is not used.
    if (at == 0 && k + 1 < n) return -1;
    from = at - 1;
  }
  return static_cast<int>(at);
}
