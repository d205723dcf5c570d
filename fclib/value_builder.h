#pragma once
// The typed value builder: turns a datum described by a 16-bit kind into a
// value or compiled item. The low byte of the kind is the type or item code;
// the high byte says how a number or logical datum is stored (0x10 u8, 0x90
// i8, 0x20 u16, 0xA0 i16, 0x40 u32, 0xC0 i32, 0x80 double, any other a
// zero-terminated text).
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Builds the value of the datum the host wrote at ws->out + kDatumOffset
// with this kind at ws->out, its size in ws->result_size; 1005 when its text
// does not end within the datum buffer or when its kind names no value or
// item code (nothing is built then).
uint16_t BuildFetched(Workspace* ws, uint16_t kind);

// Asks the host for a field (FCL_FIELD) or variable (FCL_VARIABLE) and builds
// its value at ws->out (the host's datum buffer is its bytes from
// kDatumOffset on), its size in ws->result_size. 1005 when the host
// refuses, or as BuildFetched.
inline uint16_t Fetch(Workspace* ws, unsigned item_code, const char* name) {
  if (ws->callback == nullptr) return FCL_ERR_NAME;
  unsigned char* const out = ws->out;
  uint16_t kind = static_cast<uint16_t>(item_code);
  if (ws->callback(ws->context, name, out + kDatumOffset, &kind) != 0) return FCL_ERR_NAME;
  if (kind == (0x80 << 8 | FCL_NUMBER) && !DecimalMode()) {  // the common datum, a double, as BuildFetched builds it
    double v;
    std::memcpy(&v, out + kDatumOffset, sizeof v);
    out[0] = FCL_NUMBER;
    std::memcpy(out + 1, &v, sizeof v);
    ws->result_size = 1 + sizeof v;
    return 0;
  }
  return BuildFetched(ws, kind);
}

}  // namespace tv::fclib
