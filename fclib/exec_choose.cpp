// Executors of IF and SELECT: they copy one of their evaluated arguments
// into the result, whole (a text longer than the texts functions build, as
// a host may supply, included). Only the chosen value's type matters; a
// chosen value that is not one of the five value types, and a SELECT index
// outside 1 to the number of values, return 1003.
#include "fclib/exec_support.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

uint16_t CopyValue(Workspace* ws, const unsigned char* v) {
  switch (v[0]) {
    case FCL_STRING:
    case FCL_TIME:
    case FCL_DATE: return PutWholeText(ws, v[0], TextOf(v), std::strlen(TextOf(v)));
    case FCL_NUMBER:
      if (!DecimalMode()) {
        PutDouble(ws, DoubleOf(v));
        return 0;
      }
      return PutWholeText(ws, FCL_NUMBER, TextOf(v), std::strlen(TextOf(v)));
    case FCL_LOGICAL: PutLogical(ws, v[1] != 0); return 0;
    default: return FCL_ERR_TYPE;
  }
}

uint16_t If(Args args, unsigned char*, Workspace* ws) { return CopyValue(ws, args[0][1] != 0 ? args[1] : args[2]); }

// Number mode 0: a chosen number or logical.
std::size_t FastIf(Args args, unsigned char* out) {
  const unsigned char* v = args[0][1] != 0 ? args[1] : args[2];
  if (v[0] == FCL_NUMBER) return WriteDouble(out, DoubleOf(v));
  if (v[0] == FCL_LOGICAL) return WriteLogical(out, v[1] != 0);
  return 0;
}

uint16_t Select(Args args, unsigned char* result, Workspace* ws) {
  const int count = ArgumentCount(result);
  const int32_t k = CountOf(ws, args[0]);
  if (k == 0 || k >= count) return FCL_ERR_TYPE;
  return CopyValue(ws, args[k]);
}

const ExecutorBinding kChoosingExecutors[] = {
    {66, If, FastIf}, {82, Select}, {83, Select}, {84, Select}, {85, Select},
    {86, Select}, {87, Select}, {88, Select}, {89, Select}, {90, Select},
};
const ExecutorRegistration kRegistration(kChoosingExecutors);

}  // namespace
}  // namespace tv::fclib
