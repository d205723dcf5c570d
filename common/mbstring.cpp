/*
 * Walks UTF-8 text one character at a time, taking the step from the lead byte and, where a limit
 * applies, turning it into a width. CharBytes serves texts of known size and TerminatedCharBytes
 * zero-terminated ones; both raise on a character they cannot measure. WidthRun builds on the
 * first and makes the cut for gStr_Midb and Pad, while case mapping and trimming work on bytes and
 * validate nothing. The public functions run their bodies through Guarded, except the timestamp,
 * which has its own catch blocks. Nothing is kept between calls.
 */
#include "common/mbstring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "common/lguard.h"
#include "platform/clock.h"

namespace {

constexpr int kErrUnknownChar = static_cast<int>(0x800C0007);
constexpr int kErrStd = static_cast<int>(0x9005FFFF);
constexpr char kUnknownChar[] = "Unknown character code is included.";

// The functions' catch convention: a standard exception becomes 0x9005FFFF
// "<name> : <its text>".
template <class F>
decltype(auto) Guarded(const char* name, F&& body) {
  // LGuard receives only a pointer into this string, so it has to be a named local that lives
  // until the call returns.
  const std::string prefix = std::string(name) + " : ";
  return LGuard(name, kErrStd, prefix.c_str(), true, std::forward<F>(body));
}

[[noreturn]] void RaiseUnknownChar(const char* trail) {
  // The exception is thrown as a pointer to a heap object, so a handler must name LException*;
  // catching a reference would miss it.
  LException* e = new LException(kErrUnknownChar, kUnknownChar, true);
  if (trail != nullptr) e->Append(trail);
  throw e;
}

// The answer 0 marks a continuation byte, which cannot begin a character. Callers must rule it out
// before stepping by the result, or their loop would stay in place.
int LeadLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Byte length of the character at p with left bytes remaining; raises with
// trail when the lead byte is a continuation byte or the sequence does not
// fit.
int CharBytes(const unsigned char* p, std::size_t left, const char* trail) {
  const int n = LeadLength(*p);
  if (n == 0 || static_cast<std::size_t>(n) > left) RaiseUnknownChar(trail);
  return n;
}

// The katakana test comes first so that those characters count 1 whatever the flag says. For
// example U+FF71 is EF BD B1, its tail 0xBDB1 lies in the range, and the width is 1; U+3042 starts
// with E3 and counts 2 with the flag, 3 without.
int CharWidth(const unsigned char* p, int bytes, bool doubleByte) {
  if (bytes == 3 && p[0] == 0xEF) {
    const int tail = p[1] << 8 | p[2];
    if (tail >= 0xBDA5 && tail <= 0xBE9F) return 1;  // half-width katakana
  }
  if (bytes <= 2) return bytes;
  return doubleByte ? 2 : bytes;
}

// Byte length of a zero-terminated text's character, never reading past the
// terminator; trail is appended to an error when given.
int TerminatedCharBytes(const unsigned char* p, const char* trail) {
  if (p == nullptr) RaiseUnknownChar(trail);
  const int n = LeadLength(*p);
  if (n == 0) RaiseUnknownChar(trail);
  // The bytes are tested in order and the first zero raises, so nothing behind the terminator is
  // read. At the terminator itself the length is 1, which means a caller's loop has to detect the
  // end on its own.
  for (int i = 1; i < n; ++i) {
    if (p[i] == 0) RaiseUnknownChar(trail);
  }
  return n;
}

// Width-limited run from the start of [p, p + size): bytes taken and width.
void WidthRun(const unsigned char* p, std::size_t size, int limit, bool doubleByte, std::size_t* bytes,
              int* width) {
  std::size_t i = 0;
  int sum = 0;
  while (i < size) {
    const int n = CharBytes(p + i, size - i, "gStr_HowBytes_Char");
    const int w = CharWidth(p + i, n, doubleByte);
    // A character that would cross the limit is left out whole, so the width can end below the
    // limit. Text behind this point is not examined, and a malformed character there raises
    // nothing. A negative limit takes no bytes.
    if (sum + w > limit) break;
    sum += w;
    i += static_cast<std::size_t>(n);
  }
  *bytes = i;
  *width = sum;
}

const unsigned char* Bytes(const LString& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

// Reads up to three bytes, so callers first check that three remain. The upper case letters end in
// A1 to BA after EF BC, the lower case ones in 81 to 9A after EF BD; changing case therefore swaps
// the middle byte and moves the last one by 0x20.
bool IsFullWidthUpper(const unsigned char* p) { return p[0] == 0xEF && p[1] == 0xBC && p[2] >= 0xA1 && p[2] <= 0xBA; }
bool IsFullWidthLower(const unsigned char* p) { return p[0] == 0xEF && p[1] == 0xBD && p[2] >= 0x81 && p[2] <= 0x9A; }

// Writes the full-width letter at p in the requested case.
void PutFullWidth(const unsigned char* p, bool upper, LString& out) {
  out.push_back(static_cast<char>(0xEF));
  if (upper && IsFullWidthLower(p)) {
    out.push_back(static_cast<char>(0xBC));
    out.push_back(static_cast<char>(p[2] + 0x20));
  } else if (!upper && IsFullWidthUpper(p)) {
    out.push_back(static_cast<char>(0xBD));
    out.push_back(static_cast<char>(p[2] - 0x20));
  } else {
    out.push_back(static_cast<char>(p[1]));
    out.push_back(static_cast<char>(p[2]));
  }
}

void MapCase(const LString& text, bool upper, LString& out) {
  // This pointer is taken before out grows, so out must be a different string from text.
  const unsigned char* p = Bytes(text);
  const std::size_t size = text.size();
  out.reserve(out.size() + size);
  for (std::size_t i = 0; i < size;) {
    if (size - i >= 3 && (upper ? IsFullWidthLower(p + i) : IsFullWidthUpper(p + i))) {
      PutFullWidth(p + i, upper, out);
      i += 3;
    } else {
      // Bytes of other multi-byte characters are 0x80 or above, outside both ASCII letter ranges,
      // and so pass through unchanged one at a time.
      out.push_back(upper ? AsciiUpper(text[i]) : AsciiLower(text[i]));
      ++i;
    }
  }
}

bool IsSeparatorByte(char c) {
  return c == ' ' || c == ',' || c == '.' || c == '/' || c == ':' || c == ';';
}

// U+3000, U+FF0C, U+FF0E, U+FF0F, U+FF1A, U+FF1B.
bool IsSeparatorChar(const unsigned char* p) {
  if (p[0] == 0xE3) return p[1] == 0x80 && p[2] == 0x80;
  if (p[0] != 0xEF || p[1] != 0xBC) return false;
  return p[2] == 0x8C || p[2] == 0x8E || p[2] == 0x8F || p[2] == 0x9A || p[2] == 0x9B;
}

void Pad(const LString& text, int length, const LString* pad, bool doubleByte, bool left, LString& out) {
  std::size_t text_bytes = 0;
  int text_width = 0;
  // Text wider than length is cut here, and then r is the width still open. It can be 1 even for a
  // long text, when a character of width 2 did not fit; that gap is filled like any other.
  WidthRun(Bytes(text), text.size(), length, doubleByte, &text_bytes, &text_width);
  LString fill;
  const int r = length - text_width;
  if (r > 0) {
    std::size_t pad_bytes = 0;
    int d = 0;
    if (pad != nullptr && !pad->empty()) WidthRun(Bytes(*pad), pad->size(), r, doubleByte, &pad_bytes, &d);
    // No usable pad: it is null, empty, or its first character is already wider than the gap. This
    // test also keeps the divisions below from dividing by zero.
    if (d < 1) {
      fill.assign(static_cast<std::size_t>(r), ' ');
    } else if (left) {
      // Left padding "abc" to 10 with "xy" gives r = 7 and d = 2, so one blank, three copies of
      // the pad and the text: 1 + 6 + 3 = 10.
      fill.assign(static_cast<std::size_t>(r % d), ' ');
      for (int i = 0; i < r / d; ++i) fill.append(pad->data(), pad_bytes);
    } else {
      for (int i = 0; i < r / d; ++i) fill.append(pad->data(), pad_bytes);
      fill.append(static_cast<std::size_t>(r % d), ' ');
    }
  }
  if (left) out.append(fill);
  out.append(text.data(), text_bytes);
  if (!left) out.append(fill);
}

// Skips leading repetitions of trim (n bytes) in [p, p + size).
std::size_t SkipLeading(const char* p, std::size_t size, const char* trim, std::size_t n) {
  std::size_t i = 0;
  // An empty trim text would match everywhere and advance by nothing, so the loop would not end.
  if (n == 0) return 0;
  while (size - i >= n && std::memcmp(p + i, trim, n) == 0) i += n;
  return i;
}

}  // namespace

int gUTF8HowBytes_Char(const char* p) {
  return Guarded("gUTF8HowBytes_Char", [&] {
    return TerminatedCharBytes(reinterpret_cast<const unsigned char*>(p), nullptr);
  });
}

int gStr_HowBytes_Char(const unsigned char* p, bool byteWidth, int* width) {
  return Guarded("gStr_HowBytes_Char", [&] {
    const int n = TerminatedCharBytes(p, nullptr);
    // The flag is inverted because CharWidth expects the double-byte sense.
    if (width != nullptr) *width = CharWidth(p, n, !byteWidth);
    return n;
  });
}

int gStr_Midb(const LString& text, int /*start*/, int length, bool doubleByte, LString& out) {
  return Guarded("gStr_Midb", [&] {
    std::size_t bytes = 0;
    int width = 0;
    // With length 3, "a" followed by two characters of three bytes yields "a" and one of them when
    // doubleByte is set (1 + 2 = 3), but only "a" and the answer 1 when it is not (1 + 3 exceeds
    // 3).
    WidthRun(Bytes(text), text.size(), length, doubleByte, &bytes, &width);
    out.append(text.data(), bytes);
    return width;
  });
}

void gStr_LCase(const LString& text, LString& out) {
  Guarded("gStr_LCase", [&] { MapCase(text, false, out); });
}

void gStr_UCase(const LString& text, LString& out) {
  Guarded("gStr_UCase", [&] { MapCase(text, true, out); });
}

void gStr_InitCap(const LString& text, LString& out) {
  Guarded("gStr_InitCap", [&] {
    const unsigned char* p = Bytes(text);
    const std::size_t size = text.size();
    out.reserve(out.size() + size);
    bool word_start = true;
    for (std::size_t i = 0; i < size;) {
      // Separators are tested before the general branch, which would copy their bytes as word
      // characters and clear word_start. A hyphen is no separator, so "ab-cd ef" becomes "Ab-cd
      // Ef".
      if (size - i >= 3 && IsSeparatorChar(p + i)) {
        out.append(text, i, 3);
        word_start = true;
        i += 3;
      } else if (size - i >= 3 && (IsFullWidthUpper(p + i) || IsFullWidthLower(p + i))) {
        PutFullWidth(p + i, word_start, out);
        word_start = false;
        i += 3;
      } else if (IsSeparatorByte(text[i])) {
        out.push_back(text[i]);
        word_start = true;
        ++i;
      } else {
        out.push_back(word_start ? AsciiUpper(text[i]) : AsciiLower(text[i]));
        word_start = false;
        ++i;
      }
    }
  });
}

void gStr_LPad(const LString& text, int length, const LString* pad, bool doubleByte, LString& out) {
  Guarded("gStr_LPad", [&] { Pad(text, length, pad, doubleByte, true, out); });
}

void gStr_RPad(const LString& text, int length, const LString* pad, bool doubleByte, LString& out) {
  Guarded("gStr_RPad", [&] { Pad(text, length, pad, doubleByte, false, out); });
}

void gStr_LTrim(const LString& text, const LString* trim, LString& out) {
  Guarded("gStr_LTrim", [&] {
    const char* p = text.c_str();
    const std::size_t size = std::strlen(p);
    const std::size_t skip =
        trim == nullptr ? SkipLeading(p, size, " ", 1) : SkipLeading(p, size, trim->data(), trim->size());
    out.append(p + skip, size - skip);
  });
}

void gStr_RTrim(const LString& text, const LString* trim, LString& out) {
  Guarded("gStr_RTrim", [&] {
    const char* p = text.c_str();
    LString reversed(p, std::strlen(p));
    // Text and trim are both reversed bytewise so that SkipLeading can work from the end. "abxyxy"
    // with trim "xy" becomes "yxyxba" and "yx"; 4 bytes are skipped, and reading the rest
    // backwards gives "ab".
    std::reverse(reversed.begin(), reversed.end());
    LString reversed_trim = trim == nullptr ? LString(" ") : *trim;
    std::reverse(reversed_trim.begin(), reversed_trim.end());
    const std::size_t skip =
        SkipLeading(reversed.data(), reversed.size(), reversed_trim.data(), reversed_trim.size());
    out.append(reversed.rbegin(), reversed.rend() - static_cast<std::ptrdiff_t>(skip));
  });
}

int gStr_InStr(const LString& text, const LString& search, int position, int occurrence) {
  return Guarded("gStr_InStr", [&] {
    const unsigned char* p = Bytes(text);
    const std::size_t size = text.size();
    // Validates the whole text and counts its characters.
    long count = 0;
    // This runs before any early return, so malformed text raises even when the answer would be 0.
    // It also lets the later loops step by LeadLength without checking for 0.
    for (std::size_t i = 0; i < size; ++count) i += CharBytes(p + i, size - i, "gUTF8HowBytes_Char");
    if (occurrence < 1) return 0;
    // Byte offset where the 1-based character k begins.
    auto offset_of = [&](long k) {
      std::size_t i = 0;
      for (long c = 1; c < k; ++c) i += static_cast<std::size_t>(LeadLength(p[i]));
      return i;
    };
    std::size_t match = LString::npos;
    if (position >= 0) {
      // Positions 0 and 1 both start at the first byte. Position 1 is let through for an empty
      // text too, where an empty search is then found at 1.
      if (position > 1 && position > count) return 0;
      std::size_t from = position > 1 ? offset_of(position) : 0;
      for (int n = 0; n < occurrence; ++n) {
        match = text.find(search, from);
        if (match == LString::npos) return 0;
        // The next search starts one byte further, not behind the match, so overlapping matches
        // count: the second "aa" in "aaa" is at position 2.
        from = match + 1;
      }
    } else {
      // Position -1 is the last character. In "abcabc" it gives k = 6 and byte offset 5; searching
      // "abc" backwards finds offset 3, answer 4, and the second occurrence is at 1.
      const long k = count + position + 1;
      if (k < 1) return 0;
      std::size_t from = offset_of(k);
      for (int n = 0; n < occurrence; ++n) {
        match = text.rfind(search, from);
        if (match == LString::npos) return 0;
        if (n + 1 < occurrence) {
          // Going on from offset 0 would wrap to the largest value and restart the search at the
          // end of the text.
          if (match == 0) return 0;
          from = match - 1;
        }
      }
    }
    // Characters before the match, plus 1.
    int chars = 1;
    for (std::size_t i = 0; i < match; ++chars) i += static_cast<std::size_t>(LeadLength(p[i]));
    return chars;
  });
}

void gGetCurrentTimstamp(LString& out) {
  try {
    const tv::platform::LocalTime t = tv::platform::LocalNow();
    // The layer's clock resolves milliseconds; the microseconds carry them.
    const long micro = static_cast<long>(t.milliseconds) * 1000L;
    char text[64];
    // 123 milliseconds appear as 123000; the remainder keeps the last field from exceeding six
    // digits.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%06ld", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, micro % 1000000L);
    out.append(text);
  } catch (LException* e) {
    e->Append("gGetCurrentTimstamp");
    throw;
  } catch (const std::exception& cause) {
    LException* e = new LException(kErrStd, "unknown exception.", cause);
    e->Append("gGetCurrentTimstamp");
    throw e;
  }
}
