#include "support/fpformat/fpformat.h"

#include "support/fpformat/fpconvert.h"

namespace {

// Bounded form: cut at size-1 and terminate within the buffer. Unbounded
// form: format into a scratch of 512 and copy the text with its terminator.
template <class Ch>
Ch* formatInto(Ch* buffer, size_t size, const Ch* format, double value) {
    if (format == nullptr || buffer == nullptr) return buffer;
    if (size > 0) {
        const size_t n = tv::fpformat::formatDouble(buffer, size - 1, format, value);
        buffer[n] = 0;
        buffer[size - 1] = 0;
        return buffer;
    }
    constexpr size_t kScratch = 512;
    Ch scratch[kScratch];
    const size_t n = tv::fpformat::formatDouble(scratch, kScratch - 1, format, value);
    scratch[n] = 0;
    for (size_t i = 0; i <= n; ++i) buffer[i] = scratch[i];
    return buffer;
}

}  // namespace

extern "C" {

char* gTVdtoa(char* buffer, size_t size, const char* format, double value) {
    return formatInto(buffer, size, format, value);
}

wchar_t* gTVdtowc(wchar_t* buffer, size_t count, const wchar_t* format, double value) {
    return formatInto(buffer, count, format, value);
}

}
