// The delimited text form of a result set.
#include <cinttypes>
#include <cstdio>
#include <type_traits>

#include "engine/base/date_time_text.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/exec/fetch_result.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

using String = qor::basic_string<char>;
using TextOption = FetchResultHelper::TextOption;

// Replaces every from by to, searching on right after each inserted to.
void ReplaceAll(String& text, const String& from, const String& to) {
  // Resuming past the inserted text is what ends the loop when to contains from, as with a doubled
  // quote. from must not be empty, since an empty string is found at every position.
  for (std::size_t at = text.find(from); at != String::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Doubles the quotes inside text in place, so the caller's buffer is changed. With a double quote
// as the quote, a"b is written as "a""b". An empty quote turns quoting off and also keeps the
// empty search string away from ReplaceAll.
void AppendQuoted(String& out, String& text, const TextOption& option) {
  if (option.quote_.empty()) {
    out += text;
    return;
  }
  ReplaceAll(text, option.quote_, option.quote_ + option.quote_);
  out += option.quote_;
  out += text;
  out += option.quote_;
}

// True for the types whose values AppendValue quotes, so that nulls and values of one column look
// alike. Integers, doubles and decimals stay bare.
template <class T>
constexpr bool kQuotedNull = std::is_same_v<T, String> || std::is_same_v<T, Date> || std::is_same_v<T, Time> ||
                             std::is_same_v<T, Timestamp> || std::is_same_v<T, Interval>;

// With a double quote and NULL as the null text, a null date becomes "NULL" and a null integer
// NULL.
void AppendNull(String& out, bool quoted, const TextOption& option) {
  if (quoted && !option.quote_.empty()) {
    out += option.quote_;
    out += option.null_str_;
    out += option.quote_;
  } else {
    out += option.null_str_;
  }
}

// scale reaches only doubles and decimals, precision only times, timestamps and intervals. scratch
// is one buffer shared by all cells to save allocations, and its content does not outlast the
// call.
template <class T>
void AppendValue(String& out, const T& value, const TextOption& option, std::int32_t scale, std::int32_t precision,
                 String& scratch) {
  scratch.clear();
  if constexpr (std::is_same_v<T, String>) {
    scratch = value;
    // Line breaks become single control bytes, so a text cell cannot break its row in two: CR LF
    // turns into \x03\x02.
    if (option.escape_newline_) {
      ReplaceAll(scratch, String("\n"), String("\x02"));
      ReplaceAll(scratch, String("\r"), String("\x03"));
    }
    AppendQuoted(out, scratch, option);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // The longest value, -9223372036854775808, takes 20 characters and a terminator, so n is never
    // a truncated length.
    char digits[24];
    const int n = std::snprintf(digits, sizeof(digits), "%" PRId64, value);
    out.append(digits, static_cast<std::size_t>(n));
  } else if constexpr (std::is_same_v<T, double>) {
    out += DoubleToString(value, 0, scale, scratch);
  } else if constexpr (std::is_same_v<T, Decimal>) {
    out += value.ToString(0, scale, scratch);
  } else if constexpr (std::is_same_v<T, Date>) {
    ToString(value, option.date_format_, scratch);
    AppendQuoted(out, scratch, option);
  } else if constexpr (std::is_same_v<T, Time>) {
    ToString(value, option.time_format_, precision, scratch);
    AppendQuoted(out, scratch, option);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    ToString(value, option.timestamp_format_, precision, scratch);
    AppendQuoted(out, scratch, option);
  } else {
    ToString(value, option.interval_format_, precision, scratch);
    AppendQuoted(out, scratch, option);
  }
}

}  // namespace

// Walks the column vectors row by row. Columns 1,3 and 2,4 with comma and newline separators give
// 1,2 newline 3,4 newline. A result without rows or columns gives an empty string.
qor::basic_string<char> FetchResultHelper::ToString(const FetchResult& result, const TextOption& option) {
  try {
    String out{qor::allocator<char>(result.GetHeap())};
    const std::uint16_t columns = result.GetNumColumns();
    const std::uint64_t rows = result.GetNumRows();
    if (columns == 0 || rows == 0) return out;
    String scratch{qor::allocator<char>(result.GetHeap())};
    for (std::uint64_t r = 0; r < rows; ++r) {
      for (std::uint16_t c = 0; c < columns; ++c) {
        if (c != 0) out += option.column_separator_;
        // Columns beyond the end of the list get -1: scales holding just 2 give three columns 2,
        // -1 and -1.
        const std::int32_t scale = c < option.scales_.size() ? option.scales_[c] : -1;
        const std::int32_t precision = c < option.precisions_.size() ? option.precisions_[c] : -1;
        // The bitmap alone decides nullness; the value stored in a null row's slot is not looked
        // at.
        const bool is_null = result.GetNullBitmap(c).test(r);
        std::visit(
            [&](const auto& values) {
              using V = std::decay_t<decltype(values)>;
              if constexpr (std::is_same_v<V, std::monostate>) {
                // Reached only when there are rows, because an empty result has already returned
                // above.
                throw Exception(error::kBadState, "Invalid column type.");
              } else {
                using T = typename V::value_type;
                if (is_null) {
                  try {
                    // The null's form follows the column's element type, which is known only
                    // inside the visitor.
                    AppendNull(out, kQuotedNull<T>, option);
                  } catch (...) {
                    RethrowWithTrail("qor::zo::engine::FetchResultHelper::Private::SetNullStr::operator()");
                  }
                } else {
                  try {
                    AppendValue(out, values[static_cast<std::size_t>(r)], option, scale, precision, scratch);
                  } catch (...) {
                    RethrowWithTrail("qor::zo::engine::FetchResultHelper::Private::ToString::operator()");
                  }
                }
              }
            },
            result.GetValues(c));
      }
      // Ends every row, the last one included, whereas the column separator stands only between
      // cells.
      out += option.row_separator_;
    }
    return out;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResultHelper::ToString");
  }
}

}  // namespace qor::zo::engine
