// Executors of ABS, INT and ROUND. ROUND's place d rounds to a multiple of
// 10^d when positive and keeps -d decimals when negative; halves go away
// from zero in both number modes.
#include <cmath>

#include "fclib/crt.h"
#include "fclib/exec_support.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

// Number mode 0: x rounded at place d, halves away from zero.
double RoundDouble(double x, int32_t d) {
  const double down = PowerOfTen(-int64_t{d});
  const double up = PowerOfTen(d);
  return x >= 0 ? std::floor(x * down + 0.5) * up : std::ceil(x * down - 0.5) * up;
}

std::size_t FastAbs(Args args, unsigned char* out) { return WriteDouble(out, std::fabs(DoubleOf(args[0]))); }

std::size_t FastInt(Args args, unsigned char* out) {
  const double x = DoubleOf(args[0]);
  return WriteDouble(out, x < 0 ? std::ceil(x) : std::floor(x));
}

std::size_t FastRound(Args args, unsigned char* out) { return WriteDouble(out, RoundDouble(DoubleOf(args[0]), 0)); }

std::size_t FastRoundAt(Args args, unsigned char* out) {
  return WriteDouble(out, RoundDouble(DoubleOf(args[0]), TruncToInt32(DoubleOf(args[1]))));
}

uint16_t Abs(Args args, unsigned char*, Workspace* ws) {
  if (!DecimalMode()) {
    ws->result_size = static_cast<uint16_t>(FastAbs(args, ws->out));
    return 0;
  }
  ReadFirst(ws, args[0]);
  if (BelowZero(&ws->scratch)) {
    Ops().from_int(&ws->scratch2, -1);
    Ops().multiply(&ws->scratch, &ws->scratch2);
  }
  PutNumber(ws, &ws->scratch);
  return 0;
}

uint16_t Int(Args args, unsigned char*, Workspace* ws) {
  if (!DecimalMode()) {
    ws->result_size = static_cast<uint16_t>(FastInt(args, ws->out));
    return 0;
  }
  ReadFirst(ws, args[0]);
  NumberText text;
  IntegerText(&ws->scratch, text);
  Ops().from_text(&ws->scratch, text);
  PutNumber(ws, &ws->scratch);
  return 0;
}

uint16_t Round(Args args, unsigned char* result, Workspace* ws) {
  const bool placed = ArgumentCount(result) == 2;
  if (!DecimalMode()) {
    ws->result_size = static_cast<uint16_t>((placed ? FastRoundAt : FastRound)(args, ws->out));
    return 0;
  }
  int32_t d = 0;
  if (placed) {
    ReadFirst(ws, args[1]);
    d = ClampToInt32(IntegerValue(&ws->scratch));
  }
  ReadFirst(ws, args[0]);
  RoundDecimal(ws, d);
  PutNumber(ws, &ws->scratch);
  return 0;
}

const ExecutorBinding kNumericExecutors[] = {
    {36, Abs, FastAbs}, {37, Int, FastInt}, {38, Round, FastRound}, {39, Round, FastRoundAt}};
const ExecutorRegistration kRegistration(kNumericExecutors);

}  // namespace
}  // namespace tv::fclib
