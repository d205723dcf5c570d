#pragma once
// The typed value builder: turns a datum described by a 16-bit kind into a
// value or compiled item. The low byte of the kind is the type or item code;
// the high byte says how a number or logical datum is stored (0x10 u8, 0x90
// i8, 0x20 u16, 0xA0 i16, 0x40 u32, 0xC0 i32, 0x80 double, any other a
// zero-terminated text).
#include <cstddef>
#include <cstdint>

#include "fclib/number.h"
#include "fclib/workspace.h"

namespace tv::fclib {

// Builds into dest (room for kResultSize bytes; null: only the size is
// computed) and returns the value's size, type byte included; 0 when the
// kind cannot be built (an unknown code, no function record, a text that
// does not fit). A number in a decimal mode goes through the workspace's
// first work area. source and dest may overlap.
uint16_t BuildValue(uint16_t kind, uint16_t argument_count, const void* source, unsigned char* dest, Workspace* ws);

// The exchange text of n (the operation table's digits-and-exponent text)
// after type byte 2, at dest; returns the value's size.
std::size_t PutNumberValue(const NUMBER* n, unsigned char* dest);

// Notes n as the NUMBER the value just built reads as, when its exchange
// text reads back as exactly n: with the decimal table, a value in normal
// form with state 0 (ws->result_number_known tells).
void NoteNumber(Workspace* ws, const NUMBER& n);

}  // namespace tv::fclib
