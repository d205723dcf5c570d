#include "fclib/value_builder.h"

#include <cstdio>
#include <cstring>

#include "fclib/crt.h"
#include "fclib/decimal_text.h"
#include "fclib/function_table.h"
#include "fclib/op_table.h"

namespace tv::fclib {
namespace {

enum Representation : unsigned {
  kU8 = 0x10,
  kI8 = 0x90,
  kU16 = 0x20,
  kI16 = 0xA0,
  kU32 = 0x40,
  kI32 = 0xC0,
  kDouble = 0x80,
};

template <typename T>
T Read(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The integer of an integer representation; false for a double or text.
bool ReadInteger(unsigned rep, const void* p, int64_t* out) {
  switch (rep) {
    case kU8: *out = Read<uint8_t>(p); return true;
    case kI8: *out = Read<int8_t>(p); return true;
    case kU16: *out = Read<uint16_t>(p); return true;
    case kI16: *out = Read<int16_t>(p); return true;
    case kU32: *out = Read<uint32_t>(p); return true;
    case kI32: *out = Read<int32_t>(p); return true;
    default: return false;
  }
}

const char* Text(const void* p) { return p != nullptr ? static_cast<const char*>(p) : ""; }

uint16_t BuildText(unsigned code, const void* source, unsigned char* dest, std::size_t tail) {
  const char* text = Text(source);
  const std::size_t len = std::strlen(text);
  const std::size_t size = len + 2 + tail;
  if (size > kResultSize) return 0;
  if (dest != nullptr) {
    std::memmove(dest + 1, text, len);
    dest[0] = static_cast<unsigned char>(code);
    dest[1 + len] = '\0';
    if (tail != 0) {
      dest[2 + len] = 0xFF;
      dest[3 + len] = 0xFF;
    }
  }
  return static_cast<uint16_t>(size);
}

uint16_t BuildNumber(unsigned rep, const void* source, unsigned char* dest, Workspace* ws) {
  int64_t integer = 0;
  const bool is_integer = source != nullptr && ReadInteger(rep, source, &integer);
  if (!DecimalMode()) {
    double v = 0.0;
    if (is_integer) {
      v = static_cast<double>(integer);
    } else if (rep == kDouble) {
      v = source != nullptr ? Read<double>(source) : 0.0;
    } else {
      v = TextToDouble(Text(source));
    }
    if (dest != nullptr) {
      dest[0] = FCL_NUMBER;
      std::memcpy(dest + 1, &v, sizeof v);
    }
    return 9;
  }
  const OpTable& ops = Ops();
  NUMBER* work = &ws->scratch;
  if (is_integer && ops.type == 5) {  // the decimal table: what the integer's digits read as
    Dec d;
    DecFromInt(integer, &d);
    Store(&d, work);
  } else if (is_integer && rep != kI32) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(integer));
    ops.from_text(work, digits);
  } else if (is_integer) {
    ops.from_int(work, static_cast<int>(integer));
  } else if (rep == kDouble) {
    ops.from_double(work, source != nullptr ? Read<double>(source) : 0.0);
  } else {
    ops.from_text(work, Text(source));
  }
  unsigned char local[kResultSize];
  const std::size_t size = PutNumberValue(work, dest != nullptr ? dest : local);
  NoteNumber(ws, *work);
  return static_cast<uint16_t>(size);
}

uint16_t BuildLogical(unsigned rep, const void* source, unsigned char* dest) {
  bool truth = false;
  int64_t integer = 0;
  if (source == nullptr) {
    truth = false;
  } else if (ReadInteger(rep, source, &integer)) {
    truth = integer != 0;
  } else if (rep == kDouble) {
    truth = Read<double>(source) != 0.0;
  } else {
    truth = TextToDouble(Text(source)) != 0.0;
  }
  if (dest != nullptr) {
    dest[0] = FCL_LOGICAL;
    dest[1] = truth ? 1 : 0;
  }
  return 2;
}

bool IsCode(unsigned code) {
  return IsValueType(code) || code == FCL_FIELD || code == FCL_VARIABLE || code == FCL_CALL;
}

}  // namespace

std::size_t PutNumberValue(const NUMBER* n, unsigned char* dest) {
  if (Ops().type == 5 && WellFormed(*n)) {  // the decimal to-text entry's text, written in place
    dest[0] = FCL_NUMBER;
    return ExchangeText(*n, reinterpret_cast<char*>(dest + 1)) + 2;
  }
  char text[kTextWork];
  text[0] = '\0';
  Ops().to_text(n, text, 1, -1);
  text[kTextWork - 1] = '\0';
  std::size_t len = std::strlen(text);
  if (len + 2 > kResultSize) len = kResultSize - 2;  // no exchange text is this long
  dest[0] = FCL_NUMBER;
  std::memcpy(dest + 1, text, len);
  dest[1 + len] = '\0';
  return len + 2;
}

void NoteNumber(Workspace* ws, const NUMBER& n) {
  bool normal = Ops().type == 5 && n.state == 0 && n.sign <= 1 && WellFormed(n);
  if (normal) {
    // Zero is all zero bytes; else the lowest and the top word in use are
    // not zero, and none above is in use.
    unsigned bad = n.count == 0 ? (n.sign | static_cast<uint8_t>(n.exponent))
                                : (n.word[0] == 0) | (n.word[n.count - 1] == 0);
    for (int i = n.count; i < NUM_MAX_WORDS; ++i) bad |= n.word[i] != 0;
    normal = bad == 0;
  }
  ws->result_number_known = normal;
  if (normal) ws->result_number = n;
}

uint16_t BuildValue(uint16_t kind, uint16_t argument_count, const void* source, unsigned char* dest, Workspace* ws) {
  const unsigned code = kind & 0xFFu;
  const unsigned rep = kind >> 8;
  switch (code) {
    case FCL_STRING:
    case FCL_TIME:
    case FCL_DATE: return BuildText(code, source, dest, 0);
    case FCL_NUMBER: return BuildNumber(rep, source, dest, ws);
    case FCL_LOGICAL: return BuildLogical(rep, source, dest);
    case FCL_FIELD:
    case FCL_VARIABLE: return BuildText(code, source, dest, 2);
    case FCL_CALL: {
      int number = 0;
      if (source != nullptr) {
        number = FindByNameAndCount(Text(source), argument_count);
      } else if (argument_count >= 1 && argument_count <= kRecordCount) {
        number = argument_count;
      }
      if (number == 0) return 0;
      if (dest != nullptr) {
        dest[0] = FCL_CALL;
        dest[1] = static_cast<unsigned char>(number);
      }
      return 2;
    }
    default: return 0;
  }
}

uint16_t BuildFetched(Workspace* ws, uint16_t kind) {
  unsigned char* const out = ws->out;
  const unsigned char* datum = out + kDatumOffset;
  const unsigned code = kind & 0xFFu;
  const unsigned rep = kind >> 8;
  if (!IsCode(code)) return FCL_ERR_NAME;
  const bool text = (code != FCL_NUMBER && code != FCL_LOGICAL) || IsTextRepresentation(rep);
  if (text && std::memchr(datum, 0, kDatumSize) == nullptr) return FCL_ERR_NAME;
  ws->result_size = BuildValue(kind, 0, datum, out, ws);
  return ws->result_size != 0 ? 0 : FCL_ERR_NAME;
}

}  // namespace tv::fclib
