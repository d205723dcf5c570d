// Executors of ABS, INT and ROUND. ROUND's place d rounds to a multiple of
// 10^d when positive and keeps -d decimals when negative; halves go away
// from zero in both number modes.
#include <cmath>

#include "fclib/crt.h"
#include "fclib/exec_support.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

uint16_t Abs(Args args, unsigned char*, Workspace* ws) {
  if (!DecimalMode()) {
    PutDouble(ws, std::fabs(DoubleOf(args[0])));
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
    const double x = DoubleOf(args[0]);
    PutDouble(ws, x < 0 ? std::ceil(x) : std::floor(x));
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
    const double x = DoubleOf(args[0]);
    const int32_t d = placed ? TruncToInt32(DoubleOf(args[1])) : 0;
    const double down = std::pow(10.0, -static_cast<double>(d));
    const double up = std::pow(10.0, static_cast<double>(d));
    PutDouble(ws, x >= 0 ? std::floor(x * down + 0.5) * up : std::ceil(x * down - 0.5) * up);
    return 0;
  }
  int32_t d = 0;
  if (placed) {
    ReadFirst(ws, args[1]);
    NumberText text;
    IntegerText(&ws->scratch, text);
    d = Atoi32(text);
  }
  ReadFirst(ws, args[0]);
  RoundDecimal(ws, d);
  PutNumber(ws, &ws->scratch);
  return 0;
}

const ExecutorBinding kNumericExecutors[] = {{36, Abs}, {37, Int}, {38, Round}, {39, Round}};
const ExecutorRegistration kRegistration(kNumericExecutors);

}  // namespace
}  // namespace tv::fclib
