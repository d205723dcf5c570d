// Executors of VAL, REVERSE and REPLACE.
//
// REVERSE mirrors bracket characters before it reverses a text by
// characters (a code page 932 double-byte character stays whole): the five
// single-byte pairs () [] {} <> and the half-width corner brackets
// 0xA2/0xA3, and the eleven double-byte pairs of the bracket group
// 0x8165 to 0x817A (quotation marks, parentheses, tortoise-shell, square,
// curly, angle, double angle, corner, white corner and lenticular
// brackets). REPLACE refuses a result longer than FCL_STRING_MAX bytes
// with 1004.
#include "fclib/exec_val.h"

#include "fclib/crt.h"
#include "fclib/exec_support.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

void PutNumberIn(unsigned char* out, const char* text) {
  out[0] = FCL_NUMBER;
  const std::size_t n = strnlen(text, kResultSize - 2);
  std::memmove(out + 1, text, n);
  out[1 + n] = '\0';
}

void PutDoubleIn(unsigned char* out, double d) {
  out[0] = FCL_NUMBER;
  std::memcpy(out + 1, &d, sizeof d);
}

// A checked date or time text as its number.
void DigitsIn(unsigned char* out, const char* digits) {
  if (DecimalMode()) {
    PutNumberIn(out, digits);
  } else {
    PutDoubleIn(out, TextToDouble(digits));
  }
}

}  // namespace

uint16_t ConvertToNumber(const unsigned char* value, unsigned char* out, bool* converted, Workspace* ws) {
  *converted = false;
  ws->result_number_known = false;
  const bool decimal = DecimalMode();
  switch (value[0]) {
    case FCL_STRING:
      if (decimal) {
        PutNumberIn(out, TextOf(value));
      } else {
        PutDoubleIn(out, TextToDouble(TextOf(value)));
      }
      break;
    case FCL_NUMBER:
      if (decimal) {
        ReadFirst(ws, value);
        PutNumberValue(&ws->scratch, out);
        NoteNumber(ws, ws->scratch);
      } else {
        PutDoubleIn(out, DoubleOf(value));
      }
      break;
    case FCL_LOGICAL:
      if (decimal) {
        PutNumberIn(out, value[1] != 0 ? "1" : "0");
      } else {
        PutDoubleIn(out, value[1] != 0 ? 1.0 : 0.0);
      }
      break;
    case FCL_TIME: {
      ArgumentText time(value);
      if (const uint16_t st = CheckTimeText(time.text); st != 0) return st;
      DigitsIn(out, time.text);
      break;
    }
    case FCL_DATE: {
      ArgumentText date(value);
      if (const uint16_t st = NormaliseDateText(date.text); st != 0) return st;
      DigitsIn(out, date.text);
      break;
    }
    default: return 0;
  }
  *converted = true;
  return 0;
}

namespace {

uint16_t Val(Args args, unsigned char*, Workspace* ws) {
  unsigned char number[kResultSize];
  bool converted = false;
  if (const uint16_t st = ConvertToNumber(args[0], number, &converted, ws); st != 0) return st;
  if (!converted) return 0;
  if (!DecimalMode()) {
    PutDouble(ws, DoubleOf(number));
    return 0;
  }
  return PutNumberText(ws, TextOf(number));
}

struct MirrorPair {
  unsigned a, b;  // a single byte, or lead * 256 + trail
};

constexpr MirrorPair kSingleMirrors[] = {{'(', ')'}, {'[', ']'}, {'{', '}'}, {'<', '>'}, {0xA2, 0xA3}};
constexpr MirrorPair kDoubleMirrors[] = {
    {0x8165, 0x8166}, {0x8167, 0x8168}, {0x8169, 0x816A}, {0x816B, 0x816C}, {0x816D, 0x816E}, {0x816F, 0x8170},
    {0x8171, 0x8172}, {0x8173, 0x8174}, {0x8175, 0x8176}, {0x8177, 0x8178}, {0x8179, 0x817A},
};

template <std::size_t N>
unsigned Mirror(const MirrorPair (&pairs)[N], unsigned c) {
  for (const MirrorPair& p : pairs) {
    if (c == p.a) return p.b;
    if (c == p.b) return p.a;
  }
  return c;
}

uint16_t Reverse(Args args, unsigned char*, Workspace* ws) {
  const auto* text = reinterpret_cast<const unsigned char*>(TextOf(args[0]));
  const std::size_t n = std::strlen(TextOf(args[0]));
  if (n > kMaxString) return FCL_ERR_LENGTH;
  char out[kMaxString + 1];
  // Characters are written from the end of out toward its start.
  std::size_t end = n;
  for (std::size_t i = 0; i < n;) {
    if (IsLeadByte(text[i]) && i + 1 < n) {
      const unsigned c = Mirror(kDoubleMirrors, text[i] * 256u + text[i + 1]);
      end -= 2;
      out[end] = static_cast<char>(c >> 8);
      out[end + 1] = static_cast<char>(c & 0xFF);
      i += 2;
    } else {
      out[--end] = static_cast<char>(Mirror(kSingleMirrors, text[i]));
      i += 1;
    }
  }
  return PutString(ws, out, n);
}

uint16_t Replace(Args args, unsigned char*, Workspace* ws) {
  const char* t = TextOf(args[0]);
  const char* f = TextOf(args[1]);
  const char* r = TextOf(args[2]);
  const std::size_t n = std::strlen(t), m = std::strlen(f), k = std::strlen(r);
  if (n == 0) return PutString(ws, "", 0);
  if (m == 0 || n < m) return PutString(ws, t, n);
  char out[kMaxString + 1];
  std::size_t len = 0;
  auto append = [&](const char* p, std::size_t count) {
    if (len + count > kMaxString) return false;
    std::memcpy(out + len, p, count);
    len += count;
    return true;
  };
  std::size_t i = 0;
  while (i <= n - m) {
    if (std::memcmp(t + i, f, m) == 0) {
      if (!append(r, k)) return FCL_ERR_LENGTH;
      i += m;
    } else {
      if (!append(t + i, 1)) return FCL_ERR_LENGTH;
      i += 1;
    }
  }
  if (!append(t + i, n - i)) return FCL_ERR_LENGTH;
  return PutString(ws, out, len);
}

const ExecutorBinding kValueExecutors[] = {{28, Val}, {77, Reverse}, {78, Replace}};
const ExecutorRegistration kRegistration(kValueExecutors);

}  // namespace
}  // namespace tv::fclib
