// Executors of PAGE() and PAGE(s, d): a process-wide page counter and step,
// kept as doubles for number mode 0 and as NUMBERs for the decimal modes,
// each mode with its own pair. Both pairs start at 1 with step 1. The
// counter is unlocked, like every process-wide state of the formula
// functions: executions that use it must not overlap.
#include "fclib/crt.h"
#include "fclib/exec_support.h"
#include "fclib/test_hooks.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

struct PageCounter {
  double counter = 1.0;
  double step = 1.0;
  bool decimal_set = false;  // the NUMBERs hold a value of the table in use
  NUMBER number_counter{};
  NUMBER number_step{};
};

PageCounter g_page;

uint16_t PutCounter(Workspace* ws) {
  if (!DecimalMode()) {
    int32_t n = TruncToInt32(g_page.counter);
    if (n < 0) n = 0;
    char text[12];
    return PutString(ws, Itoa(n, text));
  }
  NumberText text;
  text[0] = '\0';
  Ops().to_text(&g_page.number_counter, text, 1, -1);
  text[kTextWork - 1] = '\0';
  return PutString(ws, text);
}

void StartDecimalPair() {
  if (g_page.decimal_set) return;
  Ops().from_int(&g_page.number_counter, 1);
  Ops().from_int(&g_page.number_step, 1);
  g_page.decimal_set = true;
}

uint16_t Page(Args args, unsigned char* result, Workspace* ws) {
  const bool set = ArgumentCount(result) == 2;
  if (!DecimalMode()) {
    if (set) {
      g_page.counter = DoubleOf(args[0]);
      g_page.step = DoubleOf(args[1]);
      return PutCounter(ws);
    }
    const uint16_t st = PutCounter(ws);
    g_page.counter += g_page.step;
    return st;
  }
  StartDecimalPair();
  if (set) {
    Ops().from_text(&g_page.number_counter, TextOf(args[0]));
    Ops().from_text(&g_page.number_step, TextOf(args[1]));
    return PutCounter(ws);
  }
  const uint16_t st = PutCounter(ws);
  Ops().add(&g_page.number_counter, &g_page.number_step);
  return st;
}

const ExecutorBinding kPageExecutors[] = {{80, Page}, {81, Page}};
const ExecutorRegistration kRegistration(kPageExecutors);

}  // namespace

void ResetPageForTesting() { g_page = PageCounter{}; }

}  // namespace tv::fclib
