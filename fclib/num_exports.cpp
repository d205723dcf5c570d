// The exported Num* entry points: each checks its pointers and forwards to
// the operation table in force; the composed ones go through the table too.
#include <cstring>

#include "fclib/decimal_text.h"
#include "fclib/number.h"
#include "fclib/op_table.h"

using tv::fclib::Ops;

namespace {

// Applies NumToStr's decimals rules to the kernel's text in work (room for
// kTextWork bytes); the text never grows beyond NUM_TEXT_MAX characters.
void ApplyDecimals(char* work, int form, int decimals) {
  std::size_t len = std::strlen(work);
  char* dot = std::strchr(work, '.');
  if (decimals == 0) {
    if (dot != nullptr) *dot = '\0';
  } else if (decimals > 0) {
    const std::size_t want = static_cast<std::size_t>(decimals);
    if (dot != nullptr) {
      // Counts the digits after the point: "123.45" has 6 - 4 = 2. A cut leaves len out of date,
      // which is why the zero stripping measures the text again.
      const std::size_t have = len - static_cast<std::size_t>(dot + 1 - work);
      if (have > want) {
        dot[1 + want] = '\0';
      } else if (form == 0) {
        for (std::size_t i = have; i < want && len < NUM_TEXT_MAX; ++i) work[len++] = '0';
        work[len] = '\0';
      }
    } else if (form == 0 && len < NUM_TEXT_MAX) {
      work[len++] = '.';
      for (std::size_t i = 0; i < want && len < NUM_TEXT_MAX; ++i) work[len++] = '0';
      work[len] = '\0';
    }
  }
  // Text without a point is left alone, or "100" would shrink to "1". "3.00" loses its zeros and
  // then its point.
  if ((form < 0 || decimals < 0) && std::strchr(work, '.') != nullptr) {
    len = std::strlen(work);
    while (len > 0 && work[len - 1] == '0') work[--len] = '\0';
    if (len > 0 && work[len - 1] == '.') work[--len] = '\0';
  }
  // Cutting can leave a negative zero: "-0.04" with form -1 and one decimal becomes "-0.0", then
  // "-0", and ends as "0".
  if (std::strcmp(work, "-0") == 0) std::strcpy(work, "0");
}

}  // namespace

extern "C" {

// Changes the table Ops() hands out, and with it the size and layout expected behind every NUMBER
// pointer.
void NumSetup(int mode) { tv::fclib::InstallTable(mode); }
int NumType(void) { return Ops().type; }
int NumSize(void) { return Ops().size; }

void NumFromStr(NUMBER* out, const char* text) {
  // Only out is tested here; a null text is passed on to from_text.
  if (out != nullptr) Ops().from_text(out, text);
}

void NumFromInt(NUMBER* out, int value) {
  if (out != nullptr) Ops().from_int(out, value);
}

void NumFromDbl(NUMBER* out, double value) {
  if (out != nullptr) Ops().from_double(out, value);
}

char* NumToStr(const NUMBER* value, char* out, int form, int decimals) {
  if (out == nullptr) return out;
  if (value == nullptr) {
    out[0] = '\0';
    return out;
  }
  char work[tv::fclib::kTextWork];
  // Makes work a valid empty string before to_text fills it.
  work[0] = '\0';
  Ops().to_text(value, work, form, decimals);
  work[sizeof work - 1] = '\0';
  // Positive forms carry an exponent, which a cut at the point would destroy: "1.2345e2" would
  // become "1".
  if (form <= 0) ApplyDecimals(work, form, decimals);
  std::size_t len = std::strlen(work);
  // Bounds the copy, so out never receives more than NUM_TEXT_SIZE bytes, however large work is.
  if (len > NUM_TEXT_MAX) len = NUM_TEXT_MAX;
  std::memcpy(out, work, len);
  out[len] = '\0';
  return out;
}

int NumComp(const NUMBER* a, const NUMBER* b) {
  return (a != nullptr && b != nullptr) ? Ops().compare(a, b) : 0;
}

int NumCompInt(const NUMBER* a, int n) {
  if (a == nullptr) return 0;
  NUMBER t;
  Ops().from_int(&t, n);
  return Ops().compare(a, &t);
}

// A null pointer answers 0, the same as a number that is not zero.
int NumIsZero(const NUMBER* a) { return a != nullptr ? Ops().is_zero(a) : 0; }

void NumZero(NUMBER* a) {
  if (a != nullptr) Ops().zero(a);
}

void NumMin(NUMBER* out) {
  if (out != nullptr) Ops().minimum(out);
}

void NumMax(NUMBER* out) {
  if (out != nullptr) Ops().maximum(out);
}

void NumNeg(NUMBER* a) {
  if (a != nullptr) Ops().negate(a);
}

void NumInt(NUMBER* a) {
  if (a != nullptr) Ops().integer_part(a);
}

void NumFrac(NUMBER* a) {
  if (a == nullptr) return;
  const tv::fclib::OpTable& ops = Ops();
  NUMBER t;
  // Copies only the size in force: in double mode a points to 8 bytes, and reading all 28 would
  // run past them. The copy is then cut to its integer part and taken off, so 12.75 leaves 0.75.
  std::memcpy(&t, a, static_cast<std::size_t>(ops.size));
  ops.integer_part(&t);
  ops.subtract(a, &t);
}

void NumAdd(NUMBER* a, const NUMBER* b) {
  if (a != nullptr && b != nullptr) Ops().add(a, b);
}

void NumSub(NUMBER* a, const NUMBER* b) {
  if (a != nullptr && b != nullptr) Ops().subtract(a, b);
}

void NumMul(NUMBER* a, const NUMBER* b) {
  if (a != nullptr && b != nullptr) Ops().multiply(a, b);
}

void NumDiv(NUMBER* a, const NUMBER* b) {
  if (a != nullptr && b != nullptr) Ops().divide(a, b);
}

// A negative n is allowed and lowers the value.
void NumInc(NUMBER* a, int n) {
  if (a == nullptr) return;
  NUMBER t;
  Ops().from_int(&t, n);
  Ops().add(a, &t);
}

void NumDec(NUMBER* a, int n) {
  if (a == nullptr) return;
  NUMBER t;
  Ops().from_int(&t, n);
  // Subtracting the converted number avoids negating n, which would overflow for the lowest int.
  Ops().subtract(a, &t);
}

void NumCopy(NUMBER* dst, const NUMBER* src) {
  // memmove allows dst and src to be the same number or to overlap.
  if (dst != nullptr && src != nullptr) std::memmove(dst, src, static_cast<std::size_t>(Ops().size));
}

}  // extern "C"
