/*
 * Loads the decimal library on construction, binds its entry points into entries_, and converts
 * between NUMBER and integers, doubles and text. The operations first clear the shared status,
 * then run their body inside Trail under their own name. NULL and special values are settled here
 * where an operation can meet them, so the bound division and text output see ordinary numbers
 * only. Integers are split into words locally, with just the initial clearing left to the library.
 */
#include "common/lfclib.h"

#include <cerrno>
#include <cstdio>

#include "common/lfclib_internal.h"
#include "platform/loader.h"

using namespace lfclib_detail;

namespace {

constexpr char kModuleName[] = "TVFCLIB.DLL";

// An address inside the module (executable or shared object) that carries
// this code: TVFCLib is looked up beside it first.
void Anchor() {}

}  // namespace

LFCLib::LFCLib() {
  SetStatus(0);
  Trail("LFCLib::LFCLib", &status_, &status_, [&] { LoadFclib(); });
}

void LFCLib::LoadFclib() {
  Trail("LFCLib::LoadFclib", &status_, &status_, [&] {
    SetStatus(0);
    const void* anchor = reinterpret_cast<const void*>(&Anchor);
    // A copy that is already loaded is preferred; a new load is tried only when none is found.
    void* module = tv::platform::FindLoadedModule(kModuleName, anchor);
    if (module == nullptr) module = tv::platform::LoadModule(kModuleName, anchor);
    if (module == nullptr) {
      // Both error values are read before anything else runs, since later calls could overwrite
      // them.
      const int c_errno = errno;
      const int api_error = tv::platform::LastError();
      char message[96];
      std::snprintf(message, sizeof message, "loadlibrary failed.(%d) (Windows API Error:%d)",
                    c_errno, api_error);
      throw new LException(kUnknownError, message, true);
    }
    module_ = module;
// The field name doubles as the exported name through #name. A name that is not found does not
// stop the loading; its pointer is simply null.
#define LFCLIB_BIND(name, type) \
  entries_.name = reinterpret_cast<type>(tv::platform::FindEntryPoint(module, #name));
    LFCLIB_ENTRY_POINTS(LFCLIB_BIND)
#undef LFCLIB_BIND
  });
}

void LFCLib::NumZero(NUMBER& n) {
  SetStatus(0);
  Trail("LFCLib::NumZero", &status_, &status_, [&] { Need(entries_.NumZero)(&n); });
}

void LFCLib::NumFromInt64(int64_t value, NUMBER& out) {
  SetStatus(0);
  Trail("LFCLib::NumFromInt64", &status_, &status_, [&] {
    NumZero(out);
    if (value == 0) return;
    // The magnitude as unsigned, so that the most negative value has one.
    uint64_t magnitude = static_cast<uint64_t>(value);
    // Negating in unsigned arithmetic is defined for every value, while negating the lowest
    // int64_t as signed would overflow.
    if (value < 0) {
      out.sign = 1;
      magnitude = 0 - magnitude;
    }
    constexpr uint64_t kBase = NUM_WORD_BASE;
    out.word[0] = static_cast<uint32_t>(magnitude % kBase);
    if (magnitude < kBase) {
      out.count = 1;
    } else if (magnitude < kBase * kBase) {
      out.word[1] = static_cast<uint32_t>(magnitude / kBase);
      out.count = 2;
    } else {
      // Words hold eight decimal digits, lowest first: 9223372036854775808 becomes 54775808,
      // 33720368 and 922, so three words cover every magnitude.
      out.word[1] = static_cast<uint32_t>(magnitude / kBase % kBase);
      out.word[2] = static_cast<uint32_t>(magnitude / (kBase * kBase));
      out.count = 3;
    }
  });
}

void LFCLib::NumDiv(NUMBER& a, const NUMBER& b) {
  SetStatus(0);
  // Only errors converted here set the status.
  Trail("LFCLib::NumDiv", nullptr, &status_, [&] {
    if (IsSpecial(a) || IsSpecial(b)) return MakeState(a, NUM_STATE_SPECIAL);
    if (IsNull(a) || IsNull(b)) return MakeState(a, NUM_STATE_NULL);
    // A zero divisor is recognised by its word count. The states are tested first, so NULL divided
    // by zero is NULL and raises nothing.
    if (b.count == 0) throw new LException(kZeroDivError, "zero div error.", true);
    Need(entries_.NumDiv)(&a, &b);
  });
}

void LFCLib::NumFromStr(const char* text, NUMBER& out) {
  SetStatus(0);
  Trail("LFCLib::NumFromStr", &status_, &status_, [&] {
    if (text == nullptr || text[0] == '\0' || std::strcmp(text, kNullText) == 0) {
      return MakeState(out, NUM_STATE_NULL);
    }
    Need(entries_.NumFromStr)(&out, text);
  });
}

void LFCLib::NumFromDbl(double value, NUMBER& out) {
  SetStatus(0);
  Trail("LFCLib::NumFromDbl", &status_, &status_,
        [&] { Need(entries_.NumFromDbl)(&out, value); });
}

void LFCLib::NumToStr(const NUMBER& n, char* out) {
  SetStatus(0);
  Trail("LFCLib::NumToStr", &status_, &status_, [&] {
    if (out == nullptr) return;
    if (IsSpecial(n)) {
      out[0] = '\0';
    } else if (IsNull(n)) {
      // sizeof counts the terminator, so the copy ends the text as well.
      std::memcpy(out, kNullText, sizeof kNullText);
    } else {
      Need(entries_.NumToStr)(&n, out, 0, -1);
    }
  });
}
