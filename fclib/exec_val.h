#pragma once
// VAL's conversion of a value of any type into a number, shared with FORMAT.
#include <cstdint>

#include "fclib/workspace.h"

namespace tv::fclib {

// Writes the number VAL gives for value into out (kResultSize bytes): type
// byte 2 and a double (number mode 0) or a number text (other modes; the
// first work area is used). Returns 0 and sets *converted; a value of a
// type VAL does not take gives 0 with *converted false and out untouched; a
// time or date the checks reject gives 1003. In the decimal modes
// ws->result_number_known then tells whether the first work area holds the
// NUMBER the text reads as.
uint16_t ConvertToNumber(const unsigned char* value, unsigned char* out, bool* converted, Workspace* ws);

}  // namespace tv::fclib
