// Executors of ADD, SUB, MUL, DIV, MOD and NEG: doubles in number mode 0,
// the decimal path (both texts into the work areas, the table's operation,
// the exchange text) in the other modes.
#include <cmath>

#include "fclib/exec_support.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;
using DecimalOp = void (*)(NUMBER*, const NUMBER*);

// The operation leaves its result in its left operand, so scratch holds first the left value and
// then the answer; for subtract the two reads must not be swapped.
void DecimalPath(Workspace* ws, Args args, DecimalOp op) {
  ReadFirst(ws, args[0]);
  ReadSecond(ws, args[1]);
  op(&ws->scratch, &ws->scratch2);
  PutNumber(ws, &ws->scratch);
}

// Number mode 0: the sum of two numbers (strings are joined by Add).
std::size_t FastAdd(Args args, unsigned char* out) {
  // A size of 0 means that nothing was written to out.
  if (args[0][0] != FCL_NUMBER) return 0;
  return WriteDouble(out, DoubleOf(args[0]) + DoubleOf(args[1]));
}

uint16_t Add(Args args, unsigned char*, Workspace* ws) {
  const unsigned char* a = args[0];
  if (a[0] == FCL_STRING) {
    const std::size_t la = std::strlen(TextOf(a));
    const std::size_t lb = std::strlen(TextOf(args[1]));
    // Tested before joining; a joined length of exactly kMaxString still passes.
    if (la + lb > kMaxString) return FCL_ERR_LENGTH;
    return PutJoinedString(ws, TextOf(a), la, TextOf(args[1]), lb);
  }
  if (a[0] != FCL_NUMBER) return FCL_ERR_TYPE;
  if (!DecimalMode()) {
    // The fast form writes straight into ws->out, so the size it returns has to be recorded here.
    ws->result_size = static_cast<uint16_t>(FastAdd(args, ws->out));
  } else {
    DecimalPath(ws, args, Ops().add);
  }
  return 0;
}

template <double (*F)(double, double)>
std::size_t FastBinary(Args args, unsigned char* out) {
  return WriteDouble(out, F(DoubleOf(args[0]), DoubleOf(args[1])));
}

// F serves number mode 0 and kOp the other modes (0 subtracts, any other value multiplies), so a
// binding must name the same operation in both.
template <double (*F)(double, double), int kOp>
uint16_t Binary(Args args, unsigned char*, Workspace* ws) {
  if (!DecimalMode()) {
    ws->result_size = static_cast<uint16_t>(FastBinary<F>(args, ws->out));
  } else {
    const OpTable& ops = Ops();
    DecimalPath(ws, args, kOp == 0 ? ops.subtract : ops.multiply);
  }
  return 0;
}

double Minus(double a, double b) { return a - b; }
double Times(double a, double b) { return a * b; }
// The result takes the sign of the dividend: -7 and 3 give -1.
double Remainder(double a, double b) { return std::fmod(a, b); }

// Number mode 0: a quotient by a divisor that is not zero.
std::size_t FastDiv(Args args, unsigned char* out) {
  // The test also catches negative zero. Div makes the same test first, so its own call here gets
  // a written quotient.
  const double b = DoubleOf(args[1]);
  return b == 0.0 ? 0 : WriteDouble(out, DoubleOf(args[0]) / b);
}

std::size_t FastNeg(Args args, unsigned char* out) { return WriteDouble(out, -DoubleOf(args[0])); }

uint16_t Div(Args args, unsigned char*, Workspace* ws) {
  if (!DecimalMode()) {
    if (DoubleOf(args[1]) == 0.0) {
      // The number zero is stored before the error is returned, so the result is set in this case
      // too.
      PutDouble(ws, 0.0);
      return FCL_ERR_ZERO_DIVIDE;
    }
    ws->result_size = static_cast<uint16_t>(FastDiv(args, ws->out));
    return 0;
  }
  ReadFirst(ws, args[0]);
  ReadSecond(ws, args[1]);
  if (Ops().is_zero(&ws->scratch2)) {
    Ops().zero(&ws->scratch);
    PutNumber(ws, &ws->scratch);
    return FCL_ERR_ZERO_DIVIDE;
  }
  Ops().divide(&ws->scratch, &ws->scratch2);
  PutNumber(ws, &ws->scratch);
  return 0;
}

// The decimal branch computes a - int(a / b) * b. For 7 and 3 the quotient 2.33... is cut to 2,
// the product is 6 and the result is 1.
uint16_t Mod(Args args, unsigned char*, Workspace* ws) {
  if (!DecimalMode()) {
    ws->result_size = static_cast<uint16_t>(FastBinary<Remainder>(args, ws->out));
    return 0;
  }
  const OpTable& ops = Ops();
  ReadFirst(ws, args[0]);
  ReadSecond(ws, args[1]);
  // Unlike Div, a zero divisor here gives the number zero with status 0.
  if (ops.is_zero(&ws->scratch2)) {
    ops.zero(&ws->scratch);
    PutNumber(ws, &ws->scratch);
    return 0;
  }
  ops.divide(&ws->scratch, &ws->scratch2);
  NumberText q;
  IntegerText(&ws->scratch, q);
  ops.from_text(&ws->scratch, q);
  ops.multiply(&ws->scratch, &ws->scratch2);
  // The product moves to scratch2 because subtract takes its right operand there; the dividend is
  // then read again, since divide overwrote it in scratch.
  std::memcpy(&ws->scratch2, &ws->scratch, static_cast<std::size_t>(ops.size));
  ReadFirst(ws, args[0]);
  ops.subtract(&ws->scratch, &ws->scratch2);
  PutNumber(ws, &ws->scratch);
  return 0;
}

uint16_t Neg(Args args, unsigned char*, Workspace* ws) {
  if (!DecimalMode()) {
    ws->result_size = static_cast<uint16_t>(FastNeg(args, ws->out));
    return 0;
  }
  ReadFirst(ws, args[0]);
  // The decimal modes negate by multiplying by -1, which is built in scratch2.
  Ops().from_int(&ws->scratch2, -1);
  Ops().multiply(&ws->scratch, &ws->scratch2);
  PutNumber(ws, &ws->scratch);
  return 0;
}

// The third entry of each row is the number mode 0 form that the executor itself also uses.
const ExecutorBinding kArithmeticExecutors[] = {
    {9, Add, FastAdd},   {10, Binary<Minus, 0>, FastBinary<Minus>}, {11, Binary<Times, 1>, FastBinary<Times>},
    {12, Div, FastDiv},  {13, Mod, FastBinary<Remainder>},          {14, Neg, FastNeg},
};
const ExecutorRegistration kRegistration(kArithmeticExecutors);

}  // namespace
}  // namespace tv::fclib
