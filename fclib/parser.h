#pragma once
// The parser of the formula language: an operator-precedence shift-reduce
// parser over the workspace's token and operand stacks. It checks argument
// types against the function records, converts constants where the language
// allows it (to logical, date and time), counts call arguments to choose the
// overload, and mirrors comparisons so that a variable or call stands on the
// left.
//
// Choices where the language leaves them open: a prefix operator met while
// another waits on top of the token stack nests (!!x is NOT(NOT(x))); more
// than 15 calls open at once fail with 1006; a call with no arguments of a
// function that has no zero-argument form fails with 1003.
#include <cstdint>

#include "fclib/workspace.h"

namespace tv::fclib {

// Parses the text at ws->cursor (the node pool and both stacks empty). On
// success operand stack entry 1 holds the root. Statuses 1001, 1002, 1003,
// 1005, 1006, 1008.
uint16_t Parse(Workspace* ws);

}  // namespace tv::fclib
