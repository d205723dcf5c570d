// Executor of FORMAT(v, picture): v as a number (through VAL) printed by a
// report picture. Picture bytes: "9" a digit; "Z"/"z" a digit shown as a
// space while it is a leading zero (and, in the fraction, while it is a
// trailing one); "." the decimal point; "P"/"p" and "V"/"v" the decimal
// point printed as "." or as nothing when they stand between two digit
// positions or end the picture after one; "," a grouping mark; "-" a sign
// position before the first digit; "\" (0x5C) and "$" a currency sign
// printed just before the first significant digit; before the first digit,
// a minus mark (GetMinusMarks) chooses the text of the floating minus; any
// other byte is literal. Digits beyond the fraction positions are cut off;
// an integer part too long for the picture shows "*" in front.
//
// A picture with no digit position and no decimal point is the result as
// it stands. Choices: a v that VAL cannot convert (a rejected date or time,
// a type VAL does not take) is formatted as the number zero; a picture is
// at most FCL_STRING_MAX bytes (else 1004) and the output is sized to it;
// in the decimal modes an integer part of 0 has no digits, as in number
// mode 0, so "0.5" fits a picture without integer positions; fraction
// digits past the 300th place of a double are zeros; a value that is not
// finite shows as an overflow; a minus that the rules would write over bytes
// the output does not have is left out whole.
#include <algorithm>
#include <cmath>

#include "fclib/crt.h"
#include "fclib/exec_support.h"
#include "fclib/exec_val.h"
#include "fclib/setup.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

constexpr int kMaxDoubleFraction = 300;
constexpr std::size_t kNoPoint = static_cast<std::size_t>(-1);

bool IsDigitPosition(unsigned char c) { return c == '9' || c == 'Z' || c == 'z'; }
bool IsZ(unsigned char c) { return c == 'Z' || c == 'z'; }
bool IsPOrV(unsigned char c) { return c == 'P' || c == 'p' || c == 'V' || c == 'v'; }
bool IsCurrency(unsigned char c) { return c == '\\' || c == '$'; }

// What the picture holds, found in one scan before formatting.
struct PictureShape {
  std::size_t integer_positions = 0;
  std::size_t fraction_positions = 0;
  std::size_t point = kNoPoint;  // index of the decimal point byte
  bool has_digit = false;
  bool zero_suppressing = false;  // its first digit position is "Z"/"z"
};

PictureShape ScanPicture(const unsigned char* pic, std::size_t len) {
  PictureShape s;
  for (std::size_t p = 0; p < len; ++p) {
    const unsigned char c = pic[p];
    if (IsDigitPosition(c)) {
      if (!s.has_digit) s.zero_suppressing = IsZ(c);
      s.has_digit = true;
      (s.point == kNoPoint ? s.integer_positions : s.fraction_positions) += 1;
    } else if (s.point == kNoPoint) {
      const bool after_digit = p > 0 && IsDigitPosition(pic[p - 1]);
      const bool before_digit_or_end = p + 1 == len || IsDigitPosition(pic[p + 1]);
      if (c == '.' || (IsPOrV(c) && after_digit && before_digit_or_end)) s.point = p;
    }
  }
  return s;
}

// The number to print: its digits fitted to the picture (integer positions
// then fraction positions), its sign and whether it overflowed.
struct DigitString {
  char digits[kMaxString + 1];
  std::size_t length = 0;
  bool negative = false;
  bool overflow = false;
};

// Fits e integer digits and the fraction digits to I integer and F fraction
// positions (the picture has at most kMaxString bytes).
void Fit(const char* integer, std::size_t e, const char* fraction, std::size_t fraction_length, std::size_t I,
         std::size_t F, DigitString* out) {
  std::size_t k = 0;
  if (e <= I) {
    std::memset(out->digits, '0', I - e);
    std::memcpy(out->digits + (I - e), integer, e);
  } else {
    std::memcpy(out->digits, integer + (e - I), I);
    out->overflow = true;
  }
  k = I;
  const std::size_t taken = std::min(fraction_length, F);
  std::memcpy(out->digits + k, fraction, taken);
  std::memset(out->digits + k + taken, '0', F - taken);
  out->length = I + F;
  out->digits[out->length] = '\0';
  if (out->overflow && out->length > 0) out->digits[0] = '*';
}

void DoubleDigits(double x, std::size_t I, std::size_t F, DigitString* out) {
  if (!std::isfinite(x)) {
    out->negative = std::signbit(x);
    Fit("", 0, "", 0, I, F, out);
    out->overflow = true;
    if (out->length > 0) out->digits[0] = '*';
    return;
  }
  char buf[kFcvtSize];
  bool ignored = false;
  if (x != 0.0) {
    int d = 0;
    Fcvt(x, 20, buf, &d, &ignored);
    const double push = PowerOfTen(d - 15);
    x += x > 0 ? push : -push;
  }
  double ip = 0.0;
  const double fr = std::modf(x, &ip);
  int point = 0;
  bool ip_negative = false;
  char integer[kFcvtSize];
  Fcvt(ip, 1, integer, &point, &ip_negative);
  const std::size_t e = point > 0 ? std::min(std::strlen(integer), static_cast<std::size_t>(point)) : 0;
  out->negative = ip_negative || x < 0;
  std::size_t places = 0;
  if (F > 0) {
    places = std::min<std::size_t>(F, kMaxDoubleFraction);
    const double product = std::floor(std::fabs(fr) * PowerOfTen(static_cast<int>(places)));
    int ignored_point = 0;
    Fcvt(product, 0, buf, &ignored_point, &ignored);
    std::size_t n = std::strlen(buf);
    if (n > places) {
      std::memset(buf, '9', places);
      n = places;
    }
    std::memmove(buf + (places - n), buf, n);
    std::memset(buf, '0', places - n);
  }
  Fit(integer, e, buf, places, I, F, out);
}

// The digits of the number text, which the first work area holds read
// already when ws->result_number_known says so.
void DecimalDigits(Workspace* ws, const char* number_text, std::size_t I, std::size_t F, DigitString* out) {
  if (!ws->result_number_known) Ops().from_text(&ws->scratch, number_text);
  NumberText text;
  text[0] = '\0';
  Ops().to_text(&ws->scratch, text, -1, -1);
  text[kTextWork - 1] = '\0';
  std::size_t len = std::strlen(text);
  if (std::strchr(text, '.') != nullptr) {
    while (len > 0 && text[len - 1] == '0') text[--len] = '\0';
    if (len > 0 && text[len - 1] == '.') text[--len] = '\0';
  }
  if (std::strcmp(text, "-0") == 0) std::strcpy(text, "0");
  // The text is a sign, integer digits, and a point with fraction digits.
  const char* p = text;
  if (*p == '-' || *p == '+') ++p;
  const char* integer = p;
  while (IsDigit(static_cast<unsigned char>(*p))) ++p;
  std::size_t e = static_cast<std::size_t>(p - integer);
  const char* fraction = p;
  std::size_t fraction_length = 0;
  if (*p == '.') {
    fraction = ++p;
    while (IsDigit(static_cast<unsigned char>(*p))) ++p;
    fraction_length = static_cast<std::size_t>(p - fraction);
  }
  bool nonzero = false;
  for (const char* c = integer; c < p; ++c) nonzero = nonzero || (*c != '0' && *c != '.');
  if (e == 1 && integer[0] == '0') e = 0;
  out->negative = text[0] == '-' && nonzero;
  Fit(integer, e, fraction, fraction_length, I, F, out);
}

// The output text and the walk over the picture.
class Formatter {
 public:
  Formatter(const unsigned char* pic, std::size_t len, const PictureShape& shape, const DigitString& number)
      : pic_(pic), len_(len), shape_(shape), number_(number), capacity_(std::min(len + 16, sizeof out_)) {
    minus_[0] = '-';
    minus_length_ = 1;
  }

  // The output; its length in *length.
  const char* Run(std::size_t* length) {
    std::size_t p = 0;
    while (p < len_) {
      if (phase_ == Phase::kFraction) {
        Fraction(p);
        break;
      }
      p = Step(p);
    }
    Flush();
    if (number_.overflow) {
      const void* star = std::memchr(out_, '*', pos_);
      if (star != nullptr && star != out_) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(star) - out_);
        std::memmove(out_ + 1, out_, at);
        out_[0] = '*';
      }
    }
    *length = pos_;
    return out_;
  }

 private:
  enum class Phase { kBefore, kInteger, kFraction };
  enum class Currency { kNone, kPending, kPrinted };

  void Put(char c) {
    if (pos_ < capacity_) out_[pos_++] = c;
  }
  void PutMinus() {
    minus_pos_ = pos_;
    for (std::size_t i = 0; i < minus_length_; ++i) Put(minus_[i]);
    minus_printed_ = true;
  }
  void PutCurrency() {
    if (currency_ != Currency::kPending) return;
    Put(currency_char_);
    currency_ = Currency::kPrinted;
  }
  // Prints the held literal text; the number's own output starts after it.
  void Flush() {
    for (std::size_t i = 0; i < held_length_; ++i) Put(held_[i]);
    held_length_ = 0;
    if (!flushed_) lead_end_ = pos_;
    flushed_ = true;
  }
  char NextDigit() { return k_ < number_.length ? number_.digits[k_++] : '0'; }

  // Moves back over the spaces of suppressed zeros and prints the pending
  // currency and the minus text there.
  void FloatingMinus() {
    if (digits_behind_ >= minus_length_ && pos_ >= minus_length_) pos_ -= minus_length_;
    if (currency_ == Currency::kPending && digits_behind_ > 0 && pos_ > 0) --pos_;
    PutCurrency();
    PutMinus();
  }

  // One byte (two for a minus mark) of the picture before its fraction.
  std::size_t Step(std::size_t p) {
    const unsigned char c = pic_[p];
    if (phase_ == Phase::kBefore) {
      for (int i = 0; i < marks_.count; ++i) {
        const char* m = marks_.marks[i];
        if (static_cast<unsigned char>(m[0]) == c && static_cast<unsigned char>(m[1]) == pic_[p + 1] && m[0] != '\0') {
          minus_length_ = std::strlen(m);
          std::memcpy(minus_, m, minus_length_);
          return p + 2;
        }
      }
    }
    if (IsDigitPosition(c)) {
      phase_ = Phase::kInteger;
      IsZ(c) ? ZPosition() : NinePosition();
      ++digits_behind_;
    } else if (p == shape_.point) {
      Flush();
      if (c == '.') {
        PointMinus();
        Put('.');
      } else if (c == 'P' || c == 'p') {
        Put('.');
      }
      point_out_ = pos_;  // one past the printed point
      phase_ = Phase::kFraction;
    } else if (c == ',') {
      Comma();
    } else if (c == '-') {
      if (phase_ == Phase::kBefore && number_.negative) {
        Flush();
        minus_pos_ = pos_;
        Put('-');
        minus_printed_ = true;
      }
    } else if (IsCurrency(c)) {
      currency_ = Currency::kPending;
      currency_char_ = static_cast<char>(c);
    } else if (phase_ == Phase::kBefore) {
      if (held_length_ < sizeof held_) held_[held_length_++] = static_cast<char>(c);
    } else {
      Put(static_cast<char>(c));
    }
    return p + 1;
  }

  void ZPosition() {
    const char d = NextDigit();
    if (significant_) {
      Put(d);
      return;
    }
    Flush();
    if (d == '0') {
      Put(' ');
      return;
    }
    if (number_.negative && !minus_printed_) {
      FloatingMinus();
    } else {
      PutCurrency();
    }
    Put(d);
    significant_ = true;
  }

  void NinePosition() {
    const char d = NextDigit();
    if (!significant_) {
      Flush();
      if (number_.negative && !minus_printed_ && shape_.zero_suppressing) {
        FloatingMinus();
      } else if (number_.negative && !minus_printed_) {
        PutCurrency();
        PutMinus();
        taken_over_ = minus_length_;
      } else {
        PutCurrency();
      }
    }
    if (taken_over_ > 0) {
      --taken_over_;
      return;
    }
    Put(d);
    significant_ = true;
  }

  void Comma() {
    if (significant_) {
      Put(',');
    } else if (phase_ == Phase::kInteger && shape_.zero_suppressing) {
      Put(' ');
    } else if (number_.negative && !shape_.zero_suppressing && minus_printed_ && pos_ < capacity_) {
      std::memmove(out_ + minus_pos_ + 1, out_ + minus_pos_, pos_ - minus_pos_);
      out_[minus_pos_++] = ' ';
      ++pos_;
    } else {
      Put(',');
    }
  }

  // A "." reached with no significant digit: the minus of a negative value
  // goes over the zeros' spaces in front of it; the output does not grow.
  void PointMinus() {
    if (significant_ || !number_.negative || minus_printed_) return;
    if (pos_ > lead_end_ && out_[pos_ - 1] == ' ') out_[pos_ - 1] = '0';
    std::size_t zeros = pos_;
    while (zeros > lead_end_ && out_[zeros - 1] == '0') --zeros;
    const std::size_t L = minus_length_;
    std::size_t at = zeros - lead_end_ >= L ? zeros - L : lead_end_;
    if (at + L <= pos_) {
      std::memcpy(out_ + at, minus_, L);
      minus_pos_ = at;
    }
    minus_printed_ = true;
  }

  // The fraction positions from picture byte p + 1 on, then the rest of the
  // picture as it stands.
  void Fraction(std::size_t p) {
    const std::size_t F = shape_.fraction_positions;
    const std::size_t start = pos_;
    const std::size_t I = shape_.integer_positions;
    if (start + F > capacity_) return;
    bool nonzero_right = false;
    for (std::size_t j = F; j-- > 0;) {
      const unsigned char pc = pic_[p + j];
      const char d = I + j < number_.length ? number_.digits[I + j] : '0';
      if (IsZ(pc) && d == '0' && !nonzero_right) {
        out_[start + j] = ' ';
      } else {
        out_[start + j] = d;
        if (IsZ(pc) && d != '0') nonzero_right = true;
      }
    }
    pos_ = start + F;
    const unsigned char point = pic_[shape_.point];
    const bool first_blank = F > 0 && out_[start] == ' ';
    if (point == '.' && first_blank) out_[point_out_ - 1] = ' ';
    if ((point == 'P' || point == 'p') && shape_.point != 0 && point_out_ >= 2 && out_[point_out_ - 2] == ' ' &&
        (shape_.point + 1 == len_ || first_blank)) {
      out_[point_out_ - 1] = ' ';
    }
    for (std::size_t r = p + F; r < len_; ++r) Put(static_cast<char>(pic_[r]));
  }

  const unsigned char* pic_;
  std::size_t len_;
  const PictureShape& shape_;
  const DigitString& number_;
  const MinusMarks& marks_ = GetMinusMarks();
  char out_[kMaxString + 32];
  std::size_t capacity_;
  std::size_t pos_ = 0;
  Phase phase_ = Phase::kBefore;
  std::size_t k_ = 0;
  std::size_t digits_behind_ = 0;
  bool significant_ = false;
  bool minus_printed_ = false;
  std::size_t minus_pos_ = 0;
  std::size_t taken_over_ = 0;
  Currency currency_ = Currency::kNone;
  char currency_char_ = '$';
  char held_[kMaxString];
  std::size_t held_length_ = 0;
  bool flushed_ = false;
  std::size_t lead_end_ = 0;
  std::size_t point_out_ = 0;
  char minus_[3] = {};
  std::size_t minus_length_ = 0;
};

uint16_t Format(Args args, unsigned char*, Workspace* ws) {
  const auto* pic = reinterpret_cast<const unsigned char*>(TextOf(args[1]));
  const std::size_t len = std::strlen(TextOf(args[1]));
  if (len > kMaxString) return FCL_ERR_LENGTH;
  const PictureShape shape = ScanPicture(pic, len);
  if (!shape.has_digit && shape.point == kNoPoint) return PutString(ws, TextOf(args[1]), len);
  unsigned char number[kResultSize];
  bool converted = false;
  if (ConvertToNumber(args[0], number, &converted, ws) != 0 || !converted) WriteEmptyValue(FCL_NUMBER, number);
  DigitString digits;
  if (DecimalMode()) {
    DecimalDigits(ws, TextOf(number), shape.integer_positions, shape.fraction_positions, &digits);
  } else {
    DoubleDigits(DoubleOf(number), shape.integer_positions, shape.fraction_positions, &digits);
  }
  Formatter formatter(pic, len, shape, digits);
  std::size_t length = 0;
  const char* text = formatter.Run(&length);
  return PutString(ws, text, length);
}

const ExecutorBinding kFormatExecutors[] = {{79, Format}};
const ExecutorRegistration kRegistration(kFormatExecutors);

}  // namespace
}  // namespace tv::fclib
