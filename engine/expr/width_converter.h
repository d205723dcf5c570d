#pragma once
// qor::zo::WidthConverter: width and kana conversion of UTF-8 text,
// character by character, over one source text it does not own.
//
//   ToFullWidth      ASCII to full width (blank to U+3000), half-width
//                    katakana to full width, a letter and a following
//                    sound mark combined where Unicode has the letter
//   ToHalfWidth      the reverse; a voiced letter becomes two characters
//   ToHiraganaWidth  katakana (full and half width) to hiragana
//   ToKatakanaWidth  hiragana to full-width katakana
//
// Every character no rule names passes through byte for byte; malformed
// UTF-8 is copied, never an error. A three-byte rule applies only to a
// whole, well-formed three-byte character.
#include <cstddef>
#include <cstdint>

#include "engine/base/containers.h"

namespace qor::zo {

class WidthConverter {
 public:
  using String = qor::basic_string<char>;

  explicit WidthConverter(const String& src) : src_(&src), length_(src.size()) {}

  // Each appends the converted text to out.
  void ToFullWidth(String& out) const;
  void ToHalfWidth(String& out) const;
  void ToHiraganaWidth(String& out) const;
  void ToKatakanaWidth(String& out) const;

 private:
  enum class Mode { kFull, kHalf, kHiragana, kKatakana };
  void Convert(Mode mode, String& out) const;
  void WriteWithNoConvert(std::size_t n, String& out, std::uint64_t& read) const;
  void ThreeBytesToFullWidthChar(String& out, std::uint64_t& read) const;
  void ThreeBytesToHalfWidthChar(String& out, std::uint64_t& read) const;
  void ThreeBytesToHiraganaWidthChar(String& out, std::uint64_t& read) const;
  void ThreeBytesToKatakanaWidthChar(String& out, std::uint64_t& read) const;

  const String* src_;
  std::uint64_t length_;
};

}  // namespace qor::zo
