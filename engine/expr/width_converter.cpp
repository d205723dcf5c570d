/*
 * Rewrites UTF-8 text from one width or kana form to another and appends the result to the
 * caller's string. Convert walks the source, sorts each character by its lead byte and hands whole
 * three-byte characters to the method for the mode. Those methods and WriteWithNoConvert share the
 * read cursor, and each advances it by the bytes it consumed, which is what ends the loop.
 * kFullToHalf is derived from kHalfToFull, so both directions rest on one list. The output must be
 * a different string from the source, whose data pointer is held while appending.
 */
#include "engine/expr/width_converter.h"

#include <array>

#include "engine/base/trail.h"

namespace qor::zo {

namespace {

constexpr std::uint32_t kHalfFirst = 0xFF61;  // ｡
constexpr std::uint32_t kHalfLast = 0xFF9F;   // ﾟ
constexpr std::uint32_t kVoicedMark = 0xFF9E;
constexpr std::uint32_t kSemiVoicedMark = 0xFF9F;

// Full-width form of each half-width katakana U+FF61 to U+FF9F.
constexpr std::uint16_t kHalfToFull[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};
static_assert(sizeof(kHalfToFull) / sizeof(kHalfToFull[0]) == kHalfLast - kHalfFirst + 1);

// These five letters are three code points apart, each followed by its voiced and then its
// semi-voiced form: 0x30CF, 0x30D0, 0x30D1.
bool IsHaToHo(std::uint32_t full) {
  return full == 0x30CF || full == 0x30D2 || full == 0x30D5 || full == 0x30D8 || full == 0x30DB;
}

// The letter that full followed by the half-width mark makes, or 0.
std::uint32_t Combined(std::uint32_t full, std::uint32_t mark) {
  if (mark == kSemiVoicedMark) return IsHaToHo(full) ? full + 2 : 0;
  if (mark != kVoicedMark) return 0;
  // The voiced forms of these three do not follow their letters: 0x30A6 + 1 is the small letter
  // 0x30A7, so they are mapped one by one.
  switch (full) {
    case 0x30A6: return 0x30F4;  // ヴ
    case 0x30EF: return 0x30F7;  // ヷ
    case 0x30F2: return 0x30FA;  // ヺ
    default: break;
  }
  // カ to ト (each voiced letter follows its letter), ハ to ホ.
  constexpr std::uint16_t kVoiceable[] = {0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9,
                                          0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8};
  for (const std::uint16_t letter : kVoiceable) {
    if (full == letter) return full + 1;
  }
  return IsHaToHo(full) ? full + 1 : 0;
}

// Half-width form (letter and mark, mark 0 when none) of U+3000 to U+30FF.
struct HalfForm {
  std::uint16_t letter = 0;
  std::uint16_t mark = 0;
};

std::array<HalfForm, 256> BuildFullToHalf() {
  std::array<HalfForm, 256> table{};
  for (std::uint32_t half = kHalfFirst; half <= kHalfLast; ++half) {
    // Example: half 0xFF76 gives full 0x30AB, so entry 0xAB becomes {0xFF76, 0}, and with the
    // voiced mark entry 0xAC becomes {0xFF76, 0xFF9E}. Entries left with letter 0 have no
    // half-width form.
    const std::uint32_t full = kHalfToFull[half - kHalfFirst];
    table[full - 0x3000] = HalfForm{static_cast<std::uint16_t>(half), 0};
    for (const std::uint32_t mark : {kVoicedMark, kSemiVoicedMark}) {
      const std::uint32_t combined = Combined(full, mark);
      if (combined != 0) table[combined - 0x3000] = HalfForm{static_cast<std::uint16_t>(half), static_cast<std::uint16_t>(mark)};
    }
  }
  return table;
}

const std::array<HalfForm, 256> kFullToHalf = BuildFullToHalf();

inline unsigned char At(const char* s, std::uint64_t i) { return static_cast<unsigned char>(s[i]); }

// The code point of the well-formed three-byte character at i, else 0.
std::uint32_t Decode3(const char* s, std::uint64_t i) {
  // The caller guarantees that three bytes are left at i. Zero lies outside every range the
  // callers test, so a malformed character ends up copied. E3 82 AB gives 0x3000 | 0x80 | 0x2B =
  // 0x30AB.
  const unsigned char b0 = At(s, i), b1 = At(s, i + 1), b2 = At(s, i + 2);
  if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
  return (static_cast<std::uint32_t>(b0 & 0x0F) << 12) | (static_cast<std::uint32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
}

// Writes the three UTF-8 bytes of code point cp (U+0800 to U+FFFF).
void DecomposeUTF8(std::uint32_t cp, WidthConverter::String& out) {
  const char bytes[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
  out.append(bytes, 3);
}

// The half-width mark (U+FF9E or U+FF9F) at i, or 0.
std::uint32_t MarkAt(const char* s, std::uint64_t i, std::uint64_t length) {
  // Callers pass the position after a whole three-byte character, so i is at most length and the
  // subtraction cannot wrap.
  if (length - i < 3) return 0;
  const std::uint32_t cp = Decode3(s, i);
  // Decode3 keeps only the low four bits of the first byte, so DF BE 9E would also decode to
  // 0xFF9E; comparing the lead byte rules that out.
  return (At(s, i) == 0xEF && (cp == kVoicedMark || cp == kSemiVoicedMark)) ? cp : 0;
}

}  // namespace

void WidthConverter::WriteWithNoConvert(std::size_t n, String& out, std::uint64_t& read) const {
  const std::uint64_t left = length_ - read;
  const std::uint64_t count = n < left ? n : left;
  out.append(src_->data() + read, count);
  read += count;
}

void WidthConverter::ThreeBytesToFullWidthChar(String& out, std::uint64_t& read) const {
  const char* s = src_->data();
  const std::uint32_t cp = Decode3(s, read);
  if (cp < kHalfFirst || cp > kHalfLast) return WriteWithNoConvert(3, out, read);
  const std::uint32_t full = kHalfToFull[cp - kHalfFirst];
  const std::uint32_t combined = Combined(full, MarkAt(s, read + 3, length_));
  DecomposeUTF8(combined != 0 ? combined : full, out);
  // Six bytes when the mark was absorbed into the letter. A mark that does not combine, as after
  // 0x30A2, stays for the next turn and becomes 0x309B or 0x309C by itself.
  read += combined != 0 ? 6 : 3;
}

void WidthConverter::ThreeBytesToHalfWidthChar(String& out, std::uint64_t& read) const {
  const std::uint32_t cp = Decode3(src_->data(), read);
  if (cp == 0x3000) {
    out.push_back(' ');
  } else if (cp >= 0xFF01 && cp <= 0xFF5E) {
    out.push_back(static_cast<char>(cp - 0xFEE0));
  } else if (cp > 0x3000 && cp <= 0x30FF && kFullToHalf[cp - 0x3000].letter != 0) {
    const HalfForm form = kFullToHalf[cp - 0x3000];
    DecomposeUTF8(form.letter, out);
    if (form.mark != 0) DecomposeUTF8(form.mark, out);
  } else {
    return WriteWithNoConvert(3, out, read);
  }
  read += 3;
}

void WidthConverter::ThreeBytesToHiraganaWidthChar(String& out, std::uint64_t& read) const {
  const char* s = src_->data();
  const std::uint32_t cp = Decode3(s, read);
  if (cp >= 0x30A1 && cp <= 0x30F6) {
    DecomposeUTF8(cp - 0x60, out);
    read += 3;
    return;
  }
  if (cp < kHalfFirst || cp > kHalfLast) return WriteWithNoConvert(3, out, read);
  std::uint32_t form = kHalfToFull[cp - kHalfFirst];
  const std::uint32_t combined = Combined(form, MarkAt(s, read + 3, length_));
  // 0x30F7 and 0x30FA lie above the range that maps to hiragana, so 0xFF9C with a voiced mark
  // yields 0x308F and leaves the mark to be copied on the next turn.
  const bool combines = combined >= 0x30A1 && combined <= 0x30F6;
  if (combines) form = combined;
  if (form >= 0x30A1 && form <= 0x30F6) {
    DecomposeUTF8(form - 0x60, out);
  } else if (cp == 0xFF70) {
    DecomposeUTF8(0x30FC, out);
  } else {
    return WriteWithNoConvert(3, out, read);
  }
  read += combines ? 6 : 3;
}

void WidthConverter::ThreeBytesToKatakanaWidthChar(String& out, std::uint64_t& read) const {
  const std::uint32_t cp = Decode3(src_->data(), read);
  if (cp < 0x3041 || cp > 0x3096) return WriteWithNoConvert(3, out, read);
  DecomposeUTF8(cp + 0x60, out);
  read += 3;
}

void WidthConverter::Convert(Mode mode, String& out) const {
  const char* s = src_->data();
  // Largest growth per source byte: an ASCII byte becomes three, and a voiced three-byte letter
  // becomes two characters of three bytes. The kana modes never grow, so one reservation covers
  // the whole output.
  const std::size_t growth = mode == Mode::kFull ? 3 : mode == Mode::kHalf ? 2 : 1;
  out.reserve(out.size() + length_ * growth);
  for (std::uint64_t read = 0; read < length_;) {
    const unsigned char b = At(s, read);
    if (b < 0x80) {
      if (mode == Mode::kFull && b >= 0x20 && b != 0x7F) {
        // 0x41 + 0xFEE0 = 0xFF21. The blank needs its own case, since 0x20 + 0xFEE0 is 0xFF00 and
        // not 0x3000.
        DecomposeUTF8(b == 0x20 ? 0x3000 : b + 0xFEE0, out);
        ++read;
      } else {
        WriteWithNoConvert(1, out, read);
      }
    } else if (b >= 0xE0 && b <= 0xEF) {
      // The three-byte methods read two bytes beyond the cursor, so a tail that was cut short must
      // not reach them; the copy is clipped to what is left.
      if (length_ - read < 3) {
        WriteWithNoConvert(3, out, read);
        continue;
      }
      switch (mode) {
        case Mode::kFull: ThreeBytesToFullWidthChar(out, read); break;
        case Mode::kHalf: ThreeBytesToHalfWidthChar(out, read); break;
        case Mode::kHiragana: ThreeBytesToHiraganaWidthChar(out, read); break;
        case Mode::kKatakana: ThreeBytesToKatakanaWidthChar(out, read); break;
      }
    } else {
      // The length comes from the lead byte alone. Stray continuation bytes and other bytes that
      // start no character count as one, so the scan still moves on.
      const std::size_t n = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xF0 && b <= 0xF7) ? 4
                            : (b >= 0xF8 && b <= 0xFB) ? 5 : (b == 0xFC || b == 0xFD) ? 6 : 1;
      WriteWithNoConvert(n, out, read);
    }
  }
}

// When an exception leaves one of these methods, out keeps whatever was appended before it.
#define TV_WIDTH_ENTRY(Name, mode)                                                         \
  void WidthConverter::Name(String& out) const {                                           \
    try {                                                                                  \
      Convert(mode, out);                                                                  \
    } catch (...) {                                                                        \
      RethrowWithTrail("qor::zo::WidthConverter::" #Name);                                 \
    }                                                                                      \
  }
TV_WIDTH_ENTRY(ToFullWidth, Mode::kFull)
TV_WIDTH_ENTRY(ToHalfWidth, Mode::kHalf)
TV_WIDTH_ENTRY(ToHiraganaWidth, Mode::kHiragana)
TV_WIDTH_ENTRY(ToKatakanaWidth, Mode::kKatakana)

}  // namespace qor::zo
