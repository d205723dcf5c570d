// What the conversions produce: digits, rounding, %g choice, flags, widths,
// exponents, denormals, infinities and NaNs, for both exports.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/fpformat/fpformat.h"

namespace {

// Checks the text that gTVdtoa and its wide twin gTVdtowc give for one double and one printf-like
// format. Most tests hand a table of these rows to expectCases, which runs each row through both
// functions and compares the result with the expected text. The round-trip test parses the text
// back instead, and the wide test uses narrow output as its reference. The locale test changes
// process-wide state and has to put it back.
struct Case {
    std::string format;
    double value;
    std::string expected;
};

// Builds a double from its exact bit pattern, which is how the tests reach particular NaNs and
// arbitrary values.
double fromBits(uint64_t bits) { return std::bit_cast<double>(bits); }

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Converts char by char, so it is right for ASCII text only.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Returns a std::string so that the text outlives the local buffer. The longest %f of a double,
// sign and six decimals included, is 317 characters, well inside 1024.
std::string narrow(const char* format, double value) {
    char buf[1024];
    return gTVdtoa(buf, sizeof buf, format, value);
}

std::wstring wide(const wchar_t* format, double value) {
    wchar_t buf[1024];
    // The size is counted in wide characters, not in bytes.
    return gTVdtowc(buf, sizeof buf / sizeof buf[0], format, value);
}

const double kInf = std::numeric_limits<double>::infinity();

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // All rows share the same assertion lines, so the trace is what tells which row failed.
        SCOPED_TRACE("format \"" + c.format + "\", expected \"" + c.expected + "\"");
        EXPECT_EQ(narrow(c.format.c_str(), c.value), c.expected);
        EXPECT_EQ(wide(widen(c.format).c_str(), c.value), widen(c.expected));
        // A size of 0 must still give the full text. The buffers below hold 512 characters, so
        // only rows that fit with their terminator are run this way.
        if (c.expected.size() <= 511) {
            char buf[512];
            EXPECT_EQ(std::string(gTVdtoa(buf, 0, c.format.c_str(), c.value)), c.expected);
            wchar_t wbuf[512];
            EXPECT_EQ(std::wstring(gTVdtowc(wbuf, 0, widen(c.format).c_str(), c.value)),
                      widen(c.expected));
        }
    }
}

TEST(FpFormatDigits, SeventeenDigitsThenZeros) {
    // After 17 significant digits only zeros follow. For 0.1 the digits are 10000000000000001, so
    // "%.33e" shows 15 zeros, a 1 and 17 padding zeros, 33 decimals in all. The sign survives for
    // negative zero and for a value that rounds to zero.
    expectCases({
        {"%e", 1.5, "1.500000e+000"},
        {"%.33e", 0.1, "1." + repeat('0', 15) + "1" + repeat('0', 17) + "e-001"},
        {"%.15e", 2.0 / 3, "6." + repeat('6', 15) + "e-001"},
        {"%f", 1e300, "1" + repeat('0', 15) + "1" + repeat('0', 284) + ".000000"},
        {"%f", 9.9999999999999999e22, "99999999999999992000000.000000"},
        {"%.20f", 0.1, "0.10000000000000001000"},
        {"%.16e", 0.1, "1.0000000000000001e-001"},
        {"%.15e", 3.14159, "3.141590000000000e+000"},
        {"%.15e", 1234.5678, "1.234567800000000e+003"},
        {"%.17g", 0.1, "0.10000000000000001"},
        {"%.17g", 1.0 / 3, "0.33333333333333331"},
        {"%.17g", 123456789.125, "123456789.125"},
        {"%.17g", 1e16, "10000000000000000"},
        {"%.17g", 1e21, "1e+021"},
        {"%.25g", 1e20, "100000000000000000000"},
        {"%f", 0.0, "0.000000"},
        {"%e", 0.0, "0.000000e+000"},
        {"%f", -0.0, "-0.000000"},
        {"%e", -0.0, "-0.000000e+000"},
        {"%g", -0.0, "-0"},
        {"%+.1f", 0.0, "+0.0"},
        {"%.3f", -0.0001, "-0.000"},
    });
}

// Fewer digits are rounded half up from the 17-digit string, not from the
// exact binary value.
TEST(FpFormatDigits, RoundsHalfUpFromSeventeenDigits) {
    // 0.125 is an exact tie and goes up to 0.13. 2.675 has the digits 2.6749999999999998 and so
    // stays at 2.67. A carry can lengthen the number: 9.999 becomes 10.00, and 9.5 with "%.0e"
    // becomes 1e+001.
    expectCases({
        {"%.15e", 3.2956212316547955, "3.295621231654796e+000"},
        {"%.2f", 0.125, "0.13"},
        {"%.0f", 0.5, "1"},
        {"%.0f", 1.5, "2"},
        {"%.0f", 2.5, "3"},
        {"%.0f", 0.4, "0"},
        {"%.0f", 0.49999999999999994, "0"},
        {"%.0f", 0.001, "0"},
        {"%.1f", 0.05, "0.1"},
        {"%.1f", 0.25, "0.3"},
        {"%.2f", 2.675, "2.67"},
        {"%.2f", 9.995, "9.99"},
        {"%.2f", 9.999, "10.00"},
        {"%.0f", 999.5, "1000"},
        {"%.16e", 9.9999999999999999e22, "9.9999999999999992e+022"},
        {"%.15e", 9.9999999999999999e22, "9.999999999999999e+022"},
        {"%.14e", 9.9999999999999999e22, "1.00000000000000e+023"},
        {"%.0e", 9.5, "1e+001"},
        {"%.3e", 9.9996, "1.000e+001"},
        {"%.3g", 999.5, "1e+003"},
        {"%g", 999999.5, "1e+006"},
        {"%g", 99999.96, "100000"},
    });
}

// Fixed form is used while the decimal exponent is at least -4 and below the precision, where
// precision 0 counts as 1. The exponent is taken after rounding: 999999.5 rounds to 1000000 at six
// digits, so its exponent 6 selects the exponential form. Trailing zeros go unless # is given.
TEST(FpFormatG, ChoosesFixedOrExponential) {
    expectCases({
        {"%g", 0.0, "0"},
        {"%g", 1.5, "1.5"},
        {"%g", 100.0, "100"},
        {"%g", 0.0001, "0.0001"},
        {"%g", 0.00001, "1e-005"},
        {"%g", 0.000123456789, "0.000123457"},
        {"%g", 123456.0, "123456"},
        {"%g", 1234567.0, "1.23457e+006"},
        {"%g", 1e6, "1e+006"},
        {"%g", 1e-300, "1e-300"},
        {"%G", 1e-10, "1E-010"},
        {"%.3G", 1e100, "1E+100"},
        {"%.0g", 123.0, "1e+002"},
        {"%.1g", 0.5, "0.5"},
        {"%.20g", 0.1, "0.10000000000000001"},
        {"%#.20g", 0.1, "0.10000000000000001000"},
        {"%#g", 1.0, "1.00000"},
        {"%#g", 0.0, "0.00000"},
        {"%#.0g", 3.0, "3."},
        {"%10g", 1.5, "       1.5"},
    });
}

// Where flags compete, - overrides 0 and + overrides the space. Padding zeros go between sign and
// digits, # keeps a bare point, and a width that is too small never cuts the text.
TEST(FpFormatFlags, FlagsAndWidths) {
    expectCases({
        {"%10.3f", 3.14159, "     3.142"},
        {"%-10.3f|", 3.14159, "3.142     |"},
        {"%010.3f", -3.14159, "-00003.142"},
        {"%-010.2f|", 3.14159, "3.14      |"},
        {"%+f", 1.0, "+1.000000"},
        {"% f", 1.0, " 1.000000"},
        {"%+ f", 1.0, "+1.000000"},
        {"% f", -1.0, "-1.000000"},
        {"% 8.2f", 1.5, "    1.50"},
        {"%08.2f", -1.5, "-0001.50"},
        {"%-+8.1f|", 2.25, "+2.3    |"},
        {"%#.0f", 3.0, "3."},
        {"%.0f", 3.0, "3"},
        {"%#.0e", 3.0, "3.e+000"},
        {"%.0e", 3.0, "3e+000"},
        {"%012.3e", 12345.678, "001.235e+004"},
        {"%+012.3e", 12345.678, "+01.235e+004"},
        {"%3f", 1.5, "1.500000"},
        {"%5.1f", 123456.0, "123456.0"},
        {"%.f", 2.5, "3"},
    });
}

// The value goes to the first floating-point conversion; a later one is copied as it stands, as
// are %d, %a and an unfinished specification. A * takes no argument and leaves the default, so
// "%.*f" prints six decimals.
TEST(FpFormatText, CopiesOtherTextAndIgnoresLengthModifiers) {
    expectCases({
        {"", 1.0, ""},
        {"plain", 1.0, "plain"},
        {"x=%f;", 1.0, "x=1.000000;"},
        {"100%% %.1f", 1.0, "100% 1.0"},
        {"%%", 1.0, "%"},
        {"%lf", 1.0, "1.000000"},
        {"%Le", 1.0, "1.000000e+000"},
        {"%I64g", 2.0, "2"},
        {"%F", 1.0, "1.000000"},
        {"%E", 1.5, "1.500000E+000"},
        {"%*f", 1.0, "1.000000"},
        {"%.*f", 1.0, "1.000000"},
        {"%*.*e", 1.0, "1.000000e+000"},
        {"%d %f", 1.0, "%d 1.000000"},
        {"%f %e", 1.0, "1.000000 %e"},
        {"%a", 1.0, "%a"},
        {"rate %5", 1.0, "rate %5"},
        {"%", 1.0, "%"},
    });
}

TEST(FpFormatExponent, AtLeastThreeDigits) {
    expectCases({
        {"%e", 1e-300, "1.000000e-300"},
        {"%e", 1e300, "1.000000e+300"},
        {"%e", 1e-5, "1.000000e-005"},
        {"%e", 123.0, "1.230000e+002"},
        {"%E", 1e100, "1.000000E+100"},
        {"%.16e", DBL_MAX, "1.7976931348623157e+308"},
        {"%e", -DBL_MAX, "-1.797693e+308"},
    });
}

// Denormals hold fewer significant bits but still print 17 digits. 2.2250738585072009e-308 is the
// largest denormal, just below DBL_MIN.
TEST(FpFormatExponent, Denormals) {
    expectCases({
        {"%e", 5e-324, "4.940656e-324"},
        {"%.16e", 5e-324, "4.9406564584124654e-324"},
        {"%g", 5e-324, "4.94066e-324"},
        {"%f", 5e-324, "0.000000"},
        {"%.3e", DBL_MIN, "2.225e-308"},
        {"%e", 2.2250738585072009e-308, "2.225074e-308"},
        {"%e", -5e-324, "-4.940656e-324"},
    });
}

// The digit strings stand for the digits of a number; the marker after the
// point is never cut, the precision only adds zeros.
TEST(FpFormatNonFinite, DigitStrings) {
    // Sign set, quiet bit set and the rest of the mantissa zero: this one pattern prints as #IND,
    // while the same payload without the sign, or any other payload below, prints as #QNAN.
    const double indefinite = fromBits(0xFFF8000000000000ull);
    const double quiet = fromBits(0x7FF8000000000000ull);
    const double quietNegative = fromBits(0xFFF8000000000001ull);
    // The quiet bit is clear, but the mantissa must stay nonzero or the pattern would be infinity.
    const double signalling = fromBits(0x7FF0000000000001ull);
    const double signallingNegative = fromBits(0xFFF4000000000000ull);
    // "#INF" fills four of the six default decimals, so two zeros follow; "#QNAN" fills five and
    // gets one. With the 0 flag the width is filled with spaces, not zeros.
    expectCases({
        {"%f", kInf, "1.#INF00"},
        {"%f", -kInf, "-1.#INF00"},
        {"%e", kInf, "1.#INF00e+000"},
        {"%E", kInf, "1.#INF00E+000"},
        {"%g", kInf, "1.#INF"},
        {"%g", -kInf, "-1.#INF"},
        {"%#g", kInf, "1.#INF0"},
        {"%.0f", kInf, "1.#INF"},
        {"%.2f", kInf, "1.#INF"},
        {"%.0e", kInf, "1.#INFe+000"},
        {"%.10f", kInf, "1.#INF000000"},
        {"%10f", kInf, "  1.#INF00"},
        {"%010f", -kInf, " -1.#INF00"},
        {"%-10f|", kInf, "1.#INF00  |"},
        {"%+f", kInf, "+1.#INF00"},
        {"% g", kInf, " 1.#INF"},
        {"%f", indefinite, "-1.#IND00"},
        {"%e", indefinite, "-1.#IND00e+000"},
        {"%f", quiet, "1.#QNAN0"},
        {"%f", std::numeric_limits<double>::quiet_NaN(), "1.#QNAN0"},
        {"%.10f", quiet, "1.#QNAN00000"},
        {"%g", quiet, "1.#QNAN"},
        {"%f", quietNegative, "-1.#QNAN0"},
        {"%f", signalling, "1.#SNAN0"},
        {"%e", signalling, "1.#SNAN0e+000"},
        {"%f", signallingNegative, "-1.#SNAN0"},
        {"[%f]", kInf, "[1.#INF00]"},
    });
}

// Every finite double reads back exactly from "%.16e" and "%.17g".
TEST(FpFormatDigits, RoundTrips) {
    // A fixed seed gives the same values on every run.
    std::mt19937_64 random(20240613);
    std::vector<double> values = {DBL_MAX, DBL_MIN, 5e-324, 0.1, 1.0 / 3, 2.0 / 3, 1e23, -1e-7,
                                  123456789.987654321, 4.35, 0.3, 1e300, -2.5e-310};
    while (values.size() < 5000) {
        const double v = fromBits(random());
        // Random bits also yield infinities and NaNs, whose marker text cannot be parsed back.
        if (std::isfinite(v)) values.push_back(v);
    }
    for (const double v : values) {
        // Both formats give 17 significant digits, one before the point and 16 after it in
        // "%.16e", which is enough to identify any double.
        for (const char* format : {"%.16e", "%.17g"}) {
            const std::string text = narrow(format, v);
            double back = 0;
            const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
            ASSERT_EQ(res.ec, std::errc()) << text;
            // The parser must consume the whole text, or trailing junk would go unnoticed.
            ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
            // Comparing bits also tells -0.0 from 0.0, which == would not.
            ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(v))
                << format << " gave " << text;
        }
    }
}

// The wide form gives the same text as the narrow one.
TEST(FpFormatWide, MirrorsNarrow) {
    std::mt19937_64 random(7);
    const char* formats[] = {"%e", "%.15e", "%.33e", "%f", "%.3f", "%g", "%#.17G", "%+012.4E",
                             "%-20g|", "v=%10.2f"};
    // Infinities and NaNs are not filtered out here, since only the two texts are compared.
    for (int i = 0; i < 2000; ++i) {
        const double v = fromBits(random());
        for (const char* f : formats) {
            ASSERT_EQ(wide(widen(f).c_str(), v), widen(narrow(f, v))) << f;
        }
    }
    // Non-ASCII text around the conversion must pass through unchanged. It is written as wide
    // literals because widen would split it into bytes.
    EXPECT_EQ(wide(L"\u5024=%.2f\u3002", 1.5), L"\u5024=1.50\u3002");
}

// The decimal point does not follow the process locale.
TEST(FpFormatLocale, PointIsAlwaysADot) {
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    const char* chosen = nullptr;
    for (const char* name : names) {
        // A failed setlocale returns null and leaves the locale as it was, so the skip below has
        // nothing to restore.
        if (std::setlocale(LC_ALL, name) != nullptr) {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) GTEST_SKIP() << "no locale with a comma point is installed";
    const std::string text = narrow("%.2f %e", 1.5);
    // The locale belongs to the whole process, so it is reset before other tests run.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, "1.50 %e");
}

}  // namespace
