// Random formulas from a small grammar, compiled and executed by the library
// and computed directly by an evaluator in this test over the same tree:
// doubles in number mode 0, exact scaled integers (with the library's
// truncation toward zero) in a decimal mode. Fields and variables come from
// a scripted host in every representation. Each formula must give the same
// value in a fresh workspace, in a reused one and in the static workspace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/fpformat/fpformat.h"
#include "tests/fclib/fcl_host.h"

namespace {

using fcl_test::ModeScope;
using fcl_test::ScriptedHost;

// A decimal value m / 10^scale.
struct Dec {
  __int128 m = 0;
  int scale = 0;
};

// Thrown from inside an evaluation; RunDifferential catches it and drops the formula, so the
// grammar need not avoid values that grow too large.
struct Unsupported {};  // a value the evaluator does not follow exactly

__int128 Pow10(int n) {
  __int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// Trailing zeros go first, so 1.50, held as 150 with scale 2, becomes 15 with scale 1, and zero
// ends with scale 0. DecText relies on this form to print no trailing zeros.
Dec Checked(Dec d) {
  while (d.scale > 0 && d.m % 10 == 0) {
    d.m /= 10;
    --d.scale;
  }
  // At most 16 integer digits and 24 decimals: five words of the library's
  // form, where its arithmetic is exact.
  const __int128 limit = Pow10(16 + d.scale);
  if (d.scale > 24 || d.m >= limit || d.m <= -limit) throw Unsupported{};
  return d;
}

// Only the value with fewer decimals grows: 1.5 and 0.25 become 150 and 25 at scale 2. Callers
// pass their own copies, which are changed in place.
void Align(Dec* a, Dec* b) {
  while (a->scale < b->scale) a->m *= 10, ++a->scale;
  while (b->scale < a->scale) b->m *= 10, ++b->scale;
}

Dec Add(Dec a, Dec b) {
  Align(&a, &b);
  return Checked({a.m + b.m, a.scale});
}
Dec Sub(Dec a, Dec b) {
  Align(&a, &b);
  return Checked({a.m - b.m, a.scale});
}
Dec Mul(Dec a, Dec b) { return Checked({a.m * b.m, a.scale + b.scale}); }
int Cmp(Dec a, Dec b) {
  Align(&a, &b);
  return a.m < b.m ? -1 : (a.m > b.m ? 1 : 0);
}
bool IsZero(Dec a) { return a.m == 0; }
// a × 10^n, refusing what would leave the evaluator's range.
__int128 Scaled(__int128 a, int n) {
  // The product stays within 10^37, which a 128-bit integer holds. For n above 37 the limit comes
  // out as 1 and the next line throws before any multiplication.
  const __int128 limit = Pow10(37 - n);
  if (n > 37 || a > limit || a < -limit) throw Unsupported{};
  return a * Pow10(n);
}

// Exact quotients only (the divisors the grammar uses end).
Dec Div(Dec a, Dec b) {
  // Each turn asks for one more decimal: 1 / 8 leaves a remainder until k is 3, where 1000 / 8 =
  // 125 gives 0.125. The crossed scales turn both sides into integers, 7 / 0.5 becoming 70 / 5. b
  // must not be zero; the division in Number tests that before it calls.
  for (int k = 0; k <= 10; ++k) {
    const __int128 num = Scaled(a.m, b.scale + k), den = Scaled(b.m, a.scale);
    if (num % den == 0) return Checked({num / den, k});
  }
  throw Unsupported{};
}

// trunc(a / b) for any divisor.
Dec TruncDiv(Dec a, Dec b) { return Checked({Scaled(a.m, b.scale) / Scaled(b.m, a.scale), 0}); }

// Truncation toward zero.
Dec Trunc(Dec a) { return Checked({a.m / Pow10(a.scale), 0}); }

Dec ParseDec(const std::string& text) {
  Dec d;
  bool negative = false;
  std::size_t i = 0;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  bool fraction = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      fraction = true;
    } else if (c >= '0' && c <= '9') {
      d.m = d.m * 10 + (c - '0');
      if (fraction) ++d.scale;
    } else if (c == 'e') {
      // The exponent moves the point: 12.5e-2 is read as 125 with scale 1, then the scale grows to
      // 3, giving 0.125.
      const int e = std::stoi(text.substr(i + 1));
      if (e >= 0) {
        d.m *= Pow10(e);
      } else {
        d.scale -= e;
      }
      break;
    }
  }
  if (negative) d.m = -d.m;
  return Checked(d);
}

// Zeros are added in front until a digit stands before the point: 5 with scale 2 becomes 005 and
// then 0.05. The result of STR is compared byte for byte with this text, so its form matters, not
// just its value.
std::string DecText(Dec d) {
  const bool negative = d.m < 0;
  __int128 m = negative ? -d.m : d.m;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m > 0);
  while (static_cast<int>(digits.size()) <= d.scale) digits.insert(digits.begin(), '0');
  std::string out = digits;
  if (d.scale > 0) out.insert(out.size() - static_cast<std::size_t>(d.scale), ".");
  return (negative && d.m != 0 ? "-" : "") + out;
}

int32_t SaturateCount(Dec d) {
  const Dec t = Trunc(d);
  if (t.m <= 0) return 0;
  return t.m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t.m);
}

int32_t Trunc32(double v) {
  // The bounds are tested before the cast, since converting a double that does not fit an int32_t
  // is undefined. NaN gives the lowest value, which CountOf turns into 0.
  if (std::isnan(v) || v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Only the member that type names counts as the result. For a number that is d in mode 0 and q in
// a decimal mode.
struct Val {
  char type = 'N';  // N, S, L
  double d = 0;
  Dec q;
  std::string s;
  bool l = false;
};

struct Res {
  uint16_t status = 0;
  Val v;
};

// Code page 932 rules of the library, written out again for the evaluator.
bool Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
// 0 single, 1 lead, 2 trail, 3 past the end.
int ByteKind(const std::string& s, std::size_t index) {
  if (index >= s.size()) return 3;
  // The scan starts at the first byte because a trail byte can have the same value as a lead byte
  // or a letter, so one byte alone does not show its role. A lead byte at the very end has no
  // partner and counts as single.
  for (std::size_t i = 0;;) {
    const bool lead = Lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size();
    if (index == i) return lead ? 1 : 0;
    if (lead && index == i + 1) return 2;
    i += lead ? 2 : 1;
  }
}
int CompareText(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (true) {
    // A string that has ended yields 0, so "a" sorts before "ab". A double-byte character is
    // compared as one 16-bit number and sorts after any single byte, as 0x82A0 is above 0xFF.
    unsigned x = 0, y = 0;
    if (i < a.size()) {
      x = static_cast<unsigned char>(a[i]);
      if (Lead(static_cast<unsigned char>(x)) && i + 1 < a.size()) x = x * 256 + static_cast<unsigned char>(a[++i]);
      ++i;
    }
    if (j < b.size()) {
      y = static_cast<unsigned char>(b[j]);
      if (Lead(static_cast<unsigned char>(y)) && j + 1 < b.size()) y = y * 256 + static_cast<unsigned char>(b[++j]);
      ++j;
    }
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// An expression: its text, its type and its value in the current mode.
struct Expr {
  std::string text;
  char type = 'N';
  bool call_or_variable = false;  // comparisons put these first
  // Many of these closures hold a pointer to their Grammar, so an expression must not be evaluated
  // after that object is gone.
  std::function<Res()> eval;
};

class Grammar {
 public:
  // The host values must exist before the first formula, since a reference copies its value from
  // the members filled here. The generator is shared with the caller, so each new Grammar
  // continues the same sequence.
  Grammar(std::mt19937* rng, ScriptedHost* host, bool decimal) : rng_(*rng), host_(*host), decimal_(decimal) {
    MakeHostValues();
  }

  Expr Any(int depth) {
    switch (Pick(3)) {
      case 0: return Number(depth);
      case 1: return String(depth);
      default: return Logical(depth);
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  Val NumberVal(double d, const std::string& text) {
    Val v;
    v.type = 'N';
    v.d = d;
    v.q = decimal_ ? ParseDec(text) : Dec{};
    return v;
  }

  void MakeHostValues() {
    for (int i = 0; i < 4; ++i) {
      // Each turn stores one variable and appends one value, so numbers_[i] belongs to the name n
      // followed by i. Each integer case pairs a representation code with a C++ type of matching
      // width and sign; changing one needs the other.
      const std::string name = "n" + std::to_string(i);
      switch (Pick(8)) {
        case 0: Store(name, 0x10, static_cast<uint8_t>(rng_() % 256)); break;
        case 1: Store(name, 0x90, static_cast<int8_t>(static_cast<int>(rng_() % 256) - 128)); break;
        case 2: Store(name, 0x20, static_cast<uint16_t>(rng_() % 65536)); break;
        case 3: Store(name, 0xA0, static_cast<int16_t>(static_cast<int>(rng_() % 65536) - 32768)); break;
        case 4: Store(name, 0x40, static_cast<uint32_t>(rng_())); break;
        case 5: Store(name, 0xC0, static_cast<int32_t>(rng_())); break;
        case 6: {
          // Eighths between -1250 and 1250 are exact both as doubles and with three decimals, so
          // the text given to the decimal evaluator is the same value.
          const double d = static_cast<double>(static_cast<int>(rng_() % 20001) - 10000) / 8.0;
          host_.Binary<double>(name, FCL_NUMBER, 0x80, d);
          char text[64];
          std::snprintf(text, sizeof text, "%.3f", d);
          numbers_.push_back(NumberVal(d, text));
          break;
        }
        default: {
          const std::string text = NumberText();
          host_.Text(name, FCL_NUMBER, text);
          numbers_.push_back(NumberVal(std::strtod(text.c_str(), nullptr), text));
        }
      }
    }
    for (int i = 0; i < 3; ++i) {
      const std::string text = Letters();
      host_.Text("s" + std::to_string(i), FCL_STRING, text);
      Val v;
      v.type = 'S';
      v.s = text;
      strings_.push_back(v);
    }
    logical_.type = 'L';
    logical_.l = Pick(2) == 1;
    host_.Binary<uint8_t>("b0", FCL_LOGICAL, 0x10, logical_.l ? 1 : 0);
  }

  template <typename T>
  void Store(const std::string& name, uint16_t representation, T value) {
    host_.Binary<T>(name, FCL_NUMBER, representation, value);
    numbers_.push_back(NumberVal(static_cast<double>(value), std::to_string(static_cast<long long>(value))));
  }

  std::string NumberText() {
    const int whole = static_cast<int>(rng_() % 2001) - 1000;
    switch (Pick(3)) {
      case 0: return std::to_string(whole);
      case 1: return std::to_string(whole) + "." + std::to_string(rng_() % 10);
      default: {
        char t[32];
        std::snprintf(t, sizeof t, "%d.%02u", whole, static_cast<unsigned>(rng_() % 100));
        return t;
      }
    }
  }

  // Four letters and one double-byte character make matches in AT, LIKE and the comparisons
  // likely. None of them is a quotation mark, so the text can stand between quotes as it is.
  std::string Letters() {
    std::string s;
    const int n = Pick(6);
    for (int i = 0; i < n; ++i) {
      if (Pick(6) == 0) {
        s += "\x82\xA0";
      } else {
        s += static_cast<char>('a' + Pick(4));
      }
    }
    return s;
  }

  static Res Fail(uint16_t status, char type) {
    Res r;
    r.status = status;
    r.v.type = type;
    return r;
  }

  Expr Leaf(char type, const std::string& text, Val v, bool call_or_variable = false) {
    return Expr{text, type, call_or_variable, [v] { return Res{0, v}; }};
  }

  // A host value can be written bare or in brackets. Only the bare form is marked as a variable,
  // which changes the order in which Compare evaluates its sides.
  Expr Reference(char type, const std::string& name, const Val& v) {
    const bool variable = Pick(2) == 0;
    return Leaf(type, variable ? name : "[" + name + "]", v, variable);
  }

  Expr NumberConstant() {
    const std::string text = NumberText();
    return Leaf('N', text, NumberVal(std::strtod(text.c_str(), nullptr), text));
  }

  // The constants run from -2 to 8, so they cover negative counts, zero and counts past the end of
  // short strings.
  Expr Count(int depth) {
    if (depth <= 0 || Pick(2) == 0) {
      const std::string text = std::to_string(Pick(11) - 2);
      return Leaf('N', text, NumberVal(std::atof(text.c_str()), text));
    }
    return Number(depth - 1);
  }

  int32_t CountOf(const Val& v) const {
    if (!decimal_) {
      const int32_t n = Trunc32(v.d);
      return n > 0 ? n : 0;
    }
    return SaturateCount(v.q);
  }

  // A call or operator over evaluated arguments; the first failing
  // argument, in the order the compiled form computes them, wins.
  Expr Apply(const std::string& text, char type, bool call, std::vector<Expr> args,
             std::function<Res(const std::vector<Val>&)> f, bool swap_first = false) {
    // Everything is captured by value, as the parameters are gone when the closure runs. No
    // operator cuts its evaluation short: AND and OR fail on an error in their second operand
    // whatever the first one is.
    auto eval = [args, f, type, swap_first]() -> Res {
      std::vector<Val> values(args.size());
      std::vector<std::size_t> order(args.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      // Only the order of evaluation changes; each value goes back to its own index, so f still
      // finds the left operand first. This needs at least two arguments.
      if (swap_first) std::swap(order[0], order[1]);
      for (std::size_t i : order) {
        const Res r = args[i].eval();
        if (r.status != 0) return Fail(r.status, type);
        values[i] = r.v;
      }
      Res r = f(values);
      if (r.status != 0) {
        r.v = Val{};
        r.v.type = type;
      }
      return r;
    };
    return Expr{text, type, call, eval};
  }

  Expr Call(const std::string& name, char type, std::vector<Expr> args, std::function<Res(const std::vector<Val>&)> f) {
    std::string text = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + args[i].text;
    return Apply(text + ")", type, true, std::move(args), std::move(f));
  }

  // Both results are passed in and the mode picks one; the other is a placeholder. Checked throws
  // here when a decimal result outgrows the evaluator.
  Res Num(double d, Dec q) const {
    Res r;
    r.v.type = 'N';
    if (decimal_) {
      r.v.q = Checked(q);
    } else {
      r.v.d = d;
    }
    return r;
  }

  Res Str(std::string s) const {
    Res r;
    r.v.type = 'S';
    // A string result may have 512 bytes at most; a longer one fails as a whole and is not cut.
    if (s.size() > 512) return Fail(FCL_ERR_LENGTH, 'S');
    r.v.s = std::move(s);
    return r;
  }

  static Res Logic(bool l) {
    Res r;
    r.v.type = 'L';
    r.v.l = l;
    return r;
  }

  Expr Number(int depth) {
    if (depth <= 0) {
      const int k = Pick(3);
      if (k == 0) {
        const int i = Pick(4);
        return Reference('N', "n" + std::to_string(i), numbers_[static_cast<std::size_t>(i)]);
      }
      return NumberConstant();
    }
    const bool dec = decimal_;
    // Values 12 and 13 have no case below and end in Number(0), so some branches stop early. The
    // nested calls get a smaller depth, which ends the recursion.
    const int op = Pick(14);
    if (op <= 2) {
      const char* symbols[] = {"+", "-", "*"};
      Expr a = Number(depth - 1), b = Number(depth - 1);
      const std::string text = "(" + a.text + " " + symbols[op] + " " + b.text + ")";
      return Apply(text, 'N', false, {a, b}, [this, op](const std::vector<Val>& v) {
        if (op == 0) return Num(v[0].d + v[1].d, decimal_ ? Add(v[0].q, v[1].q) : Dec{});
        if (op == 1) return Num(v[0].d - v[1].d, decimal_ ? Sub(v[0].q, v[1].q) : Dec{});
        return Num(v[0].d * v[1].d, decimal_ ? Mul(v[0].q, v[1].q) : Dec{});
      });
    }
    if (op == 3) {
      // The divisors other than 0 have no prime factors but 2 and 5, so decimal quotients end, as
      // Div needs. The zero gives the division error a share of the formulas.
      const char* divisors[] = {"2", "4", "5", "8", "10", "0.5", "-4", "25", "0"};
      const std::string text = divisors[Pick(9)];
      Expr a = Number(depth - 1), b = Leaf('N', text, NumberVal(std::atof(text.c_str()), text));
      return Apply("(" + a.text + " / " + b.text + ")", 'N', false, {a, b}, [this, dec](const std::vector<Val>& v) {
        if (dec ? IsZero(v[1].q) : v[1].d == 0.0) return Fail(FCL_ERR_ZERO_DIVIDE, 'N');
        return Num(v[0].d / v[1].d, dec ? Div(v[0].q, v[1].q) : Dec{});
      });
    }
    if (op == 4) {
      const std::string text = std::to_string(Pick(9) + 1);
      Expr a = Number(depth - 1), b = Leaf('N', text, NumberVal(std::atof(text.c_str()), text));
      return Call("MOD", 'N', {a, b}, [this, dec](const std::vector<Val>& v) {
        if (!dec) return Num(std::fmod(v[0].d, v[1].d), {});
        // The remainder takes the sign of the dividend, as fmod does: for -7 and 3 the quotient is
        // cut to -2, and -7 + 6 = -1. The divisor is 1 to 9, so zero cannot occur.
        return Num(0, Sub(v[0].q, Mul(TruncDiv(v[0].q, v[1].q), v[1].q)));
      });
    }
    if (op == 5) {
      Expr a = Number(depth - 1);
      return Apply("-(" + a.text + ")", 'N', false, {a},
                   [this](const std::vector<Val>& v) { return Num(-v[0].d, decimal_ ? Sub(Dec{}, v[0].q) : Dec{}); });
    }
    if (op == 6) {
      return Call("ABS", 'N', {Number(depth - 1)}, [this](const std::vector<Val>& v) {
        return Num(std::fabs(v[0].d), decimal_ ? (v[0].q.m < 0 ? Sub(Dec{}, v[0].q) : v[0].q) : Dec{});
      });
    }
    if (op == 7) {
      return Call("INT", 'N', {Number(depth - 1)}, [this](const std::vector<Val>& v) {
        return Num(v[0].d < 0 ? std::ceil(v[0].d) : std::floor(v[0].d), decimal_ ? Trunc(v[0].q) : Dec{});
      });
    }
    if (op == 8) {
      const bool placed = Pick(2) == 0;
      std::vector<Expr> args = {Number(depth - 1)};
      if (placed) {
        const std::string text = std::to_string(Pick(5) - 2);
        args.push_back(Leaf('N', text, NumberVal(std::atof(text.c_str()), text)));
      }
      return Call("ROUND", 'N', args, [this, placed](const std::vector<Val>& v) {
        if (!decimal_) {
          const int32_t d = placed ? Trunc32(v[1].d) : 0;
          // The second argument is a power of ten: 2 rounds to hundreds, -2 to two decimals.
          // Halves go away from zero. SameValue compares doubles bit by bit, so these steps must
          // keep their order; the same formula written another way could differ in the last bit.
          const double x = v[0].d, down = std::pow(10.0, -static_cast<double>(d)), up = std::pow(10.0, d);
          return Num(x >= 0 ? std::floor(x * down + 0.5) * up : std::ceil(x * down - 0.5) * up, {});
        }
        const int d = placed ? static_cast<int>(Trunc(v[1].q).m) : 0;
        const Dec x = v[0].q;
        const bool negative = x.m < 0;
        if (d <= 0) {
          // With d = -1 the half is 5 at scale 2, or 0.05: 1.25 becomes 1.30 and is kept as 1.3,
          // while 1.24 becomes 1.29 and is cut to 1.2.
          const Dec half{5, -d + 1};
          const Dec moved = negative ? Sub(x, half) : Add(x, half);
          Dec cut = moved;
          while (cut.scale > -d) cut.m /= 10, --cut.scale;
          return Num(0, cut);
        }
        // With d = 1 the half is 5 and the unit 10: 17 + 5 = 22 holds 2 whole units, which gives
        // 20.
        const Dec half{5 * Pow10(d - 1), 0}, unit{Pow10(d), 0};
        return Num(0, Mul(TruncDiv(negative ? Sub(x, half) : Add(x, half), unit), unit));
      });
    }
    if (op == 9) {
      return Call("LEN", 'N', {String(depth - 1)}, [this](const std::vector<Val>& v) {
        return Num(static_cast<double>(v[0].s.size()), Dec{static_cast<__int128>(v[0].s.size()), 0});
      });
    }
    if (op == 10) {
      return Call("AT", 'N', {String(depth - 1), String(depth - 1)}, [this](const std::vector<Val>& v) {
        // The position counts bytes from 1, and 0 means not found. An empty second string is found
        // at 1.
        const std::size_t at = v[1].s.size() > v[0].s.size() ? std::string::npos : v[0].s.find(v[1].s);
        const int pos = at == std::string::npos ? 0 : static_cast<int>(at) + 1;
        return Num(pos, Dec{pos, 0});
      });
    }
    if (op == 11) {
      return Call("ASC", 'N', {String(depth - 1)}, [this](const std::vector<Val>& v) {
        const int c = v[0].s.empty() ? 0 : static_cast<unsigned char>(v[0].s[0]);
        return Num(c, Dec{c, 0});
      });
    }
    return Number(0);
  }

  Res Piece(const std::string& s, std::size_t start, std::size_t m) const {
    // A cut through a double-byte character leaves a blank in place of the half: the first two
    // bytes of "a" and one such character give "a" and a blank. start must not lie past the end of
    // s, where substr would throw.
    std::string piece = s.substr(start, m);
    if (m == 1 && ByteKind(s, start) != 0) piece[0] = ' ';
    if (m >= 2) {
      if (ByteKind(s, start) == 2) piece[0] = ' ';
      if (ByteKind(s, start + m) == 2) piece[m - 1] = ' ';
    }
    return Str(piece);
  }

  Expr String(int depth) {
    if (depth <= 0) {
      if (Pick(3) == 0) {
        const int i = Pick(3);
        return Reference('S', "s" + std::to_string(i), strings_[static_cast<std::size_t>(i)]);
      }
      const std::string text = Letters();
      Val v;
      v.type = 'S';
      v.s = text;
      return Leaf('S', "\"" + text + "\"", v);
    }
    const int op = Pick(10);
    if (op <= 1) {
      const bool left = op == 0;
      return Call(left ? "LEFT" : "RIGHT", 'S', {String(depth - 1), Count(depth - 1)},
                  [this, left](const std::vector<Val>& v) {
                    // Counts keep only their low 16 bits: 65537 becomes 1 and 65536 becomes 0. MID
                    // cuts its position and its count in the same way.
                    const std::size_t n = static_cast<uint16_t>(CountOf(v[1]));
                    const std::size_t len = static_cast<uint16_t>(v[0].s.size());
                    const std::size_t m = std::min(n, len);
                    return Piece(v[0].s, left ? 0 : len - m, m);
                  });
    }
    if (op == 2) {
      const bool counted = Pick(2) == 0;
      std::vector<Expr> args = {String(depth - 1), Count(depth - 1)};
      if (counted) args.push_back(Count(depth - 1));
      return Call("MID", 'S', args, [this, counted](const std::vector<Val>& v) {
        const std::size_t p = static_cast<uint16_t>(CountOf(v[1]));
        const std::size_t len = v[0].s.size();
        std::size_t start = 0, m = 0;
        // Position 3 in "abcd" gives start 2 and two bytes left. A position of 0 or past the end
        // leaves both at 0, an empty piece, and a count can only shorten the rest.
        if (p >= 1 && p <= len) start = p - 1, m = len - p + 1;
        if (counted) m = std::min<std::size_t>(m, static_cast<uint16_t>(CountOf(v[2])));
        return Piece(v[0].s, start, m);
      });
    }
    if (op == 3) {
      return Call("STR", 'S', {Number(depth - 1)}, [this](const std::vector<Val>& v) {
        if (!decimal_) {
          char text[640];
          gTVdtoa(text, sizeof text, "%f", v[0].d);
          return Str(text);
        }
        return Str(DecText(Checked(v[0].q)));
      });
    }
    if (op == 4) {
      return Call("REP", 'S', {String(depth - 1), Count(depth - 1)}, [this](const std::vector<Val>& v) {
        const int32_t n = CountOf(v[1]);
        if (v[0].s.empty() || n == 0) return Str("");
        // The length is tested before anything is built and in 64 bits, since n can be as large as
        // 2147483647.
        if (static_cast<uint64_t>(v[0].s.size()) * static_cast<uint64_t>(n) > 512) return Fail(FCL_ERR_LENGTH, 'S');
        std::string out;
        for (int32_t i = 0; i < n; ++i) out += v[0].s;
        return Str(out);
      });
    }
    if (op == 5) {
      return Call("SPC", 'S', {Count(depth - 1)}, [this](const std::vector<Val>& v) {
        const int32_t n = CountOf(v[0]);
        if (n > 512) return Fail(FCL_ERR_LENGTH, 'S');
        return Str(std::string(static_cast<std::size_t>(n), ' '));
      });
    }
    if (op == 6) {
      return Call("CHR", 'S', {Count(depth - 1)}, [this](const std::vector<Val>& v) {
        const int32_t n = CountOf(v[0]) + 0;
        // CHR gives an empty string for control codes, 127, values above 255 and lead bytes, which
        // would be half a character.
        if (n == 0 || n > 255 || n < 32 || n == 127 || Lead(static_cast<unsigned char>(n))) return Str("");
        return Str(std::string(1, static_cast<char>(n)));
      });
    }
    if (op <= 8) {
      Expr a = String(depth - 1), b = String(depth - 1);
      return Apply("(" + a.text + " + " + b.text + ")", 'S', false, {a, b},
                   [this](const std::vector<Val>& v) { return Str(v[0].s + v[1].s); });
    }
    return String(0);
  }

  Expr Compare(const Expr& a, const Expr& b, int which) {
    static const char* symbols[] = {"=", "<>", "<", ">", "<=", ">="};
    // The order matters when both sides fail: the status reported is that of the side evaluated
    // first.
    const bool swap = !a.call_or_variable && b.call_or_variable;
    const bool dec = decimal_;
    return Apply(
        "(" + a.text + " " + symbols[which] + " " + b.text + ")", 'L', false, {a, b},
        [which, dec](const std::vector<Val>& v) {
          int c = 0;
          if (v[0].type == 'S') {
            c = CompareText(v[0].s, v[1].s);
          } else if (dec) {
            c = Cmp(v[0].q, v[1].q);
          } else {
            // With NaN on either side neither test holds, so NaN counts as equal to any number. IN
            // uses the same rule.
            c = v[0].d > v[1].d ? 1 : (v[1].d > v[0].d ? -1 : 0);
          }
          const bool results[] = {c == 0, c != 0, c<0, c> 0, c <= 0, c >= 0};
          return Logic(results[which]);
        },
        swap);
  }

  // Patterns whose one-pass reading agrees with a plain glob: literals,
  // question marks, and a star only at the end.
  Expr Like(int depth) {
    std::string pattern;
    const int n = Pick(4);
    for (int i = 0; i < n; ++i) pattern += Pick(3) == 0 ? "?" : std::string(1, static_cast<char>('a' + Pick(3)));
    const bool star = Pick(2) == 0;
    if (star) pattern += "*";
    Val pv;
    pv.type = 'S';
    pv.s = pattern;
    return Call("LIKE", 'L', {String(depth - 1), Leaf('S', "\"" + pattern + "\"", pv)},
                [star](const std::vector<Val>& v) {
                  const std::string& s = v[0].s;
                  const std::string p = star ? v[1].s.substr(0, v[1].s.size() - 1) : v[1].s;
                  std::size_t i = 0;
                  for (char c : p) {
                    if (i >= s.size()) return Logic(false);
                    // A question mark takes a whole character, one or two bytes; a letter matches
                    // a single byte alone. Without the star the text must end where the pattern
                    // does.
                    const std::size_t width = (Lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
                    if (c != '?' && (width != 1 || s[i] != c)) return Logic(false);
                    i += width;
                  }
                  return Logic(star || i == s.size());
                });
  }

  Expr Logical(int depth) {
    if (depth <= 0) return Pick(2) == 0 ? Reference('L', "b0", logical_) : Compare(Number(0), Number(0), Pick(6));
    const int op = Pick(9);
    const bool dec = decimal_;
    if (op == 0) return Compare(Number(depth - 1), Number(depth - 1), Pick(6));
    if (op == 1) return Compare(String(depth - 1), String(depth - 1), Pick(6));
    if (op <= 3) {
      const bool both = op == 2;
      Expr a = Logical(depth - 1), b = Logical(depth - 1);
      return Apply("(" + a.text + (both ? " AND " : " OR ") + b.text + ")", 'L', false, {a, b},
                   [both](const std::vector<Val>& v) { return Logic(both ? v[0].l && v[1].l : v[0].l || v[1].l); });
    }
    if (op == 4) {
      Expr a = Pick(2) == 0 ? Logical(depth - 1) : Number(depth - 1);
      return Apply("!(" + a.text + ")", 'L', false, {a}, [dec](const std::vector<Val>& v) {
        // The operator also takes a number and is then true for zero.
        if (v[0].type == 'L') return Logic(!v[0].l);
        return Logic(dec ? IsZero(v[0].q) : v[0].d == 0.0);
      });
    }
    if (op == 5) {
      return Call("BETWEEN", 'L', {Number(depth - 1), Number(depth - 1), Number(depth - 1)},
                  [dec](const std::vector<Val>& v) {
                    auto cmp = [dec](const Val& a, const Val& b) {
                      return dec ? Cmp(a.q, b.q) : (a.d > b.d ? 1 : (b.d > a.d ? -1 : 0));
                    };
                    return Logic(cmp(v[0], v[1]) >= 0 && cmp(v[0], v[2]) <= 0);
                  });
    }
    if (op == 6) {
      std::vector<Expr> args;
      const int n = 2 + Pick(4);
      for (int i = 0; i < n; ++i) args.push_back(Number(depth - 1));
      return Call("IN", 'L', args, [dec](const std::vector<Val>& v) {
        for (std::size_t i = 1; i < v.size(); ++i) {
          if (dec ? Cmp(v[0].q, v[i].q) == 0 : !(v[0].d > v[i].d) && !(v[i].d > v[0].d)) return Logic(true);
        }
        return Logic(false);
      });
    }
    if (op == 7) return Like(depth);
    return Logical(0);
  }

  std::mt19937& rng_;
  ScriptedHost& host_;
  bool decimal_;
  std::vector<Val> numbers_, strings_;
  Val logical_;
};

// The library's value against the evaluator's.
bool SameValue(const unsigned char* got, const Res& want, bool decimal, std::string* why) {
  if (want.status != 0) {
    *why = "expected status " + std::to_string(want.status);
    return false;
  }
  const char* text = reinterpret_cast<const char*>(got + 1);
  switch (want.v.type) {
    case 'S': *why = "string \"" + want.v.s + "\""; return got[0] == FCL_STRING && want.v.s == text;
    case 'L':
      *why = std::string("logical ") + (want.v.l ? "1" : "0");
      return got[0] == FCL_LOGICAL && got[1] == (want.v.l ? 1 : 0);
    default:
      if (got[0] != FCL_NUMBER) return false;
      if (decimal) {
        *why = "number " + DecText(want.v.q);
        // The decimal result is compared by value, so extra zeros in the library's text make no
        // difference.
        return Cmp(ParseDec(text), want.v.q) == 0;
      }
      double d;
      std::memcpy(&d, got + 1, sizeof d);
      *why = "number " + std::to_string(want.v.d);
      // The bits are compared, so 0 and -0 differ, while NaN matches NaN whatever its bits.
      return (std::isnan(d) && std::isnan(want.v.d)) || std::memcmp(&d, &want.v.d, sizeof d) == 0;
  }
}

void RunDifferential(int mode, unsigned seed, int formulas) {
  ModeScope scope(mode);
  std::mt19937 rng(seed);
  FCLHANDLE reused = FCLCREATEHANDLE();
  int checked = 0, failures = 0, values = 0;
  for (int n = 0; n < formulas && failures < 5; ++n) {
    ScriptedHost host;
    Grammar grammar(&rng, &host, mode != 0);
    Expr e = grammar.Any(1 + static_cast<int>(rng() % 4));
    Res want;
    // The expected value is computed before compiling, so a formula outside the evaluator's range
    // is dropped before the library sees it.
    try {
      want = e.eval();
    } catch (const Unsupported&) {
      continue;
    }
    const auto c = fcl_test::Compile(e.text, &host, reused);
    // The length is looked at after compiling because a text that is too long must be refused with
    // this very status. For a shorter text the same status means a compiled form too large, and
    // the formula is skipped.
    if (e.text.size() > FCL_TEXT_MAX) {
      EXPECT_EQ(c.status, FCL_ERR_LIMIT);
      continue;
    }
    if (c.status == FCL_ERR_LIMIT || c.status == FCL_ERR_POOL) continue;  // a form too large
    ASSERT_EQ(c.status, 0) << e.text;
    FCLHANDLE fresh = FCLCREATEHANDLE();
    // The reused workspace has served the earlier formulas and this compilation, so state left
    // behind in it would show as a wrong value here. The null handle selects the static workspace.
    const fcl_test::Outcome runs[] = {fcl_test::Execute(c.code, &host, fresh), fcl_test::Execute(c.code, &host, reused),
                                      fcl_test::Execute(c.code, &host, nullptr)};
    FCLRELEASEHANDLE(fresh);
    for (const auto& o : runs) {
      if (want.status != 0) {
        EXPECT_EQ(o.status, want.status) << e.text;
        failures += o.status != want.status;
        continue;
      }
      std::string why;
      const bool same = o.status == 0 && SameValue(o.value.data(), want, mode != 0, &why);
      EXPECT_TRUE(same) << e.text << "\n got " << o.Text() << "\n want " << why;
      failures += same ? 0 : 1;
    }
    ++checked;
    values += want.status == 0 ? 1 : 0;
  }
  FCLRELEASEHANDLE(reused);
  // Skipped formulas do not count, so these limits catch a grammar that tests too little: of 3000
  // formulas at least 1501 must be checked, and of 1501 at least 1126 must have a value.
  EXPECT_GT(checked, formulas / 2);
  EXPECT_GT(values, checked * 3 / 4);
  std::printf("%d formulas checked, %d with a value\n", checked, values);
}

TEST(FclDifferential, NumberModeZero) { RunDifferential(0, 1234, 3000); }

TEST(FclDifferential, DecimalMode) { RunDifferential(1, 5678, 3000); }

}  // namespace
