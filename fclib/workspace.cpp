#include "fclib/workspace.h"

#include <cstdlib>
#include <cstring>

namespace tv::fclib {
namespace {

constinit Workspace g_static_workspace = {};

}  // namespace

Workspace& StaticWorkspace() { return g_static_workspace; }

bool IsTextRepresentation(unsigned representation) {
  switch (representation) {
    case 0x10:
    case 0x90:
    case 0x20:
    case 0xA0:
    case 0x40:
    case 0xC0:
    case 0x80: return false;
    default: return true;
  }
}

std::size_t BoundedValueSize(const unsigned char* v, std::size_t room) {
  if (room == 0) return 0;
  const unsigned code = v[0];
  auto text_size = [&](std::size_t tail) -> std::size_t {
    const void* end = std::memchr(v + 1, 0, room - 1);
    if (end == nullptr) return 0;
    const std::size_t size = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - v) + 1 + tail;
    return size <= room ? size : 0;
  };
  switch (code) {
    case FCL_STRING:
    case FCL_TIME:
    case FCL_DATE: return text_size(0);
    case FCL_NUMBER:
      if (DecimalMode()) return text_size(0);
      return room >= 9 ? 9 : 0;
    case FCL_LOGICAL:
    case FCL_CALL: return room >= 2 ? 2 : 0;
    case FCL_FIELD:
    case FCL_VARIABLE: return text_size(2);
    default: return 0;
  }
}

std::size_t WriteEmptyValue(unsigned type, unsigned char* out) {
  switch (type) {
    case FCL_NUMBER:
      out[0] = FCL_NUMBER;
      if (DecimalMode()) {
        out[1] = '0';
        out[2] = '\0';
        return 3;
      }
      std::memset(out + 1, 0, 8);
      return 9;
    case FCL_LOGICAL:
      out[0] = FCL_LOGICAL;
      out[1] = 0;
      return 2;
    case FCL_TIME:
      out[0] = FCL_TIME;
      std::memcpy(out + 1, "000000", 7);
      return 8;
    case FCL_DATE:
      out[0] = FCL_DATE;
      std::memcpy(out + 1, "00000000", 9);
      return 10;
    default:
      out[0] = FCL_STRING;
      out[1] = '\0';
      return 2;
  }
}

}  // namespace tv::fclib

extern "C" {

FCLHANDLE FCLCREATEHANDLE(void) { return std::calloc(1, sizeof(tv::fclib::Workspace)); }

void FCLRELEASEHANDLE(FCLHANDLE workspace) { std::free(workspace); }

}  // extern "C"
