// How results land in the caller's buffer: the bounded form cuts at size-1
// and terminates within the buffer, the unbounded form stops at 511
// characters, null arguments write nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "support/fpformat/fpformat.h"

namespace {

// A buffer of `total` elements filled with a sentinel, to see what was written.
template <class Ch>
struct Guarded {
    explicit Guarded(size_t total, Ch fill) : data(total, fill), fill(fill) {}
    std::vector<Ch> data;
    Ch fill;
    bool untouchedFrom(size_t index) const {
        for (size_t i = index; i < data.size(); ++i)
            if (data[i] != fill) return false;
        return true;
    }
};

TEST(FpFormatBounded, SizeOneGivesEmptyText) {
    Guarded<char> buf(8, 'X');
    EXPECT_EQ(gTVdtoa(buf.data.data(), 1, "%e", 1.5), buf.data.data());
    EXPECT_EQ(buf.data[0], '\0');
    EXPECT_TRUE(buf.untouchedFrom(1));

    Guarded<wchar_t> wbuf(8, L'X');
    EXPECT_EQ(gTVdtowc(wbuf.data.data(), 1, L"%e", 1.5), wbuf.data.data());
    EXPECT_EQ(wbuf.data[0], L'\0');
    EXPECT_TRUE(wbuf.untouchedFrom(1));
}

// Every size from 1 to past the full length: the text is cut after size-1
// characters and nothing at or past index size is written.
TEST(FpFormatBounded, CutsAfterSizeMinusOne) {
    const std::string full = "v=1.500000e+000;";
    for (size_t size = 1; size <= full.size() + 3; ++size) {
        SCOPED_TRACE(size);
        const std::string expected = full.substr(0, size - 1);
        Guarded<char> buf(size + 8, 'X');
        gTVdtoa(buf.data.data(), size, "v=%e;", 1.5);
        EXPECT_EQ(std::string(buf.data.data()), expected);
        EXPECT_EQ(buf.data[size - 1], '\0');
        EXPECT_TRUE(buf.untouchedFrom(size));

        Guarded<wchar_t> wbuf(size + 8, L'X');
        gTVdtowc(wbuf.data.data(), size, L"v=%e;", 1.5);
        EXPECT_EQ(std::wstring(wbuf.data.data()), std::wstring(expected.begin(), expected.end()));
        EXPECT_EQ(wbuf.data[size - 1], L'\0');
        EXPECT_TRUE(wbuf.untouchedFrom(size));
    }
}

TEST(FpFormatBounded, ResultOfExactlySizeMinusOneIsKept) {
    char buf[14];
    EXPECT_STREQ(gTVdtoa(buf, sizeof buf, "%e", 1.5), "1.500000e+000");
    wchar_t wbuf[14];
    EXPECT_STREQ(gTVdtowc(wbuf, 14, L"%e", 1.5), L"1.500000e+000");
}

// The element at index size-1 is zero even when the text is shorter.
TEST(FpFormatBounded, LastElementIsAlwaysZero) {
    Guarded<char> buf(20, 'X');
    gTVdtoa(buf.data.data(), 20, "%.0f", 1.0);
    EXPECT_STREQ(buf.data.data(), "1");
    EXPECT_EQ(buf.data[19], '\0');

    Guarded<wchar_t> wbuf(20, L'X');
    gTVdtowc(wbuf.data.data(), 20, L"%.0f", 1.0);
    EXPECT_STREQ(wbuf.data.data(), L"1");
    EXPECT_EQ(wbuf.data[19], L'\0');
}

TEST(FpFormatBounded, LongWidthFitsWhenTheRoomAllows) {
    std::vector<char> buf(700, 'X');
    gTVdtoa(buf.data(), buf.size(), "%600f", 1.0);
    EXPECT_EQ(std::string(buf.data()), std::string(592, ' ') + "1.000000");
}

// Widths and precisions far beyond any buffer are cut at the room.
TEST(FpFormatBounded, HugeWidthAndPrecisionAreCut) {
    char buf[32];
    EXPECT_EQ(std::string(gTVdtoa(buf, sizeof buf, "%2147483647f", 1.0)), std::string(31, ' '));
    EXPECT_EQ(std::string(gTVdtoa(buf, sizeof buf, "%-99999999999999999999e", 1.0)),
              "1.000000e+000" + std::string(18, ' '));
    EXPECT_EQ(std::string(gTVdtoa(buf, sizeof buf, "%.99999999999999999999f", 1.0)),
              "1." + std::string(29, '0'));
    EXPECT_EQ(std::string(gTVdtoa(buf, sizeof buf, "%.2147483647g", 0.5)), "0.5");
    EXPECT_EQ(std::string(gTVdtoa(buf, sizeof buf, "%#.2147483647g", 0.5)),
              "0.5" + std::string(28, '0'));
}

// Size 0 produces at most 511 characters plus the terminator.
TEST(FpFormatUnbounded, StopsAt511Characters) {
    struct Row {
        const char* format;
        std::string expected;
    };
    const Row rows[] = {
        {"%-600f", "1.000000" + std::string(503, ' ')},
        {"%600f", std::string(511, ' ')},
        {"%.600f", "1." + std::string(509, '0')},
        {"%f", "1.000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        Guarded<char> buf(1024, 'X');
        EXPECT_EQ(gTVdtoa(buf.data.data(), 0, row.format, 1.0), buf.data.data());
        EXPECT_EQ(std::string(buf.data.data()), row.expected);
        EXPECT_TRUE(buf.untouchedFrom(row.expected.size() + 1));

        Guarded<wchar_t> wbuf(1024, L'X');
        const std::wstring wformat(row.format, row.format + std::strlen(row.format));
        EXPECT_EQ(gTVdtowc(wbuf.data.data(), 0, wformat.c_str(), 1.0), wbuf.data.data());
        EXPECT_EQ(std::wstring(wbuf.data.data()),
                  std::wstring(row.expected.begin(), row.expected.end()));
        EXPECT_TRUE(wbuf.untouchedFrom(row.expected.size() + 1));
    }
}

TEST(FpFormatNull, WritesNothingAndReturnsTheBuffer) {
    Guarded<char> buf(16, 'X');
    EXPECT_EQ(gTVdtoa(buf.data.data(), 16, nullptr, 1.0), buf.data.data());
    EXPECT_EQ(gTVdtoa(buf.data.data(), 0, nullptr, 1.0), buf.data.data());
    EXPECT_TRUE(buf.untouchedFrom(0));
    EXPECT_EQ(gTVdtoa(nullptr, 16, "%f", 1.0), nullptr);
    EXPECT_EQ(gTVdtoa(nullptr, 0, "%f", 1.0), nullptr);

    Guarded<wchar_t> wbuf(16, L'X');
    EXPECT_EQ(gTVdtowc(wbuf.data.data(), 16, nullptr, 1.0), wbuf.data.data());
    EXPECT_EQ(gTVdtowc(wbuf.data.data(), 0, nullptr, 1.0), wbuf.data.data());
    EXPECT_TRUE(wbuf.untouchedFrom(0));
    EXPECT_EQ(gTVdtowc(nullptr, 16, L"%f", 1.0), nullptr);
    EXPECT_EQ(gTVdtowc(nullptr, 0, L"%f", 1.0), nullptr);
}

}  // namespace
