#pragma once
// Every error code the engine raises, by name. Codes are the 32-bit values
// hosts see, held as int the way qor::zo::Exception carries them. Streams
// that fail to load raise kBadState through serialization's ThrowBadStream.
#include <cstddef>
#include <cstdint>
#include <limits>

namespace qor::zo::error {

// A bad stream, argument or state: loaders, null handles, wrong calls.
inline constexpr int kBadState = static_cast<int>(0x9020FFFFu);
// A general failure: a foreign error wrapped, a missing file, a rejected
// insert or a null pointer met while saving.
inline constexpr int kFailure = static_cast<int>(0x9005FFFFu);
// An escape character given as NULL to LIKE.
inline constexpr int kNullEscape = static_cast<int>(0x9000F001u);
// Less free memory than the settings demand.
inline constexpr int kInsufficientMemory = static_cast<int>(0x9020F001u);
// A database file or folder that cannot be read or written.
inline constexpr int kFileAccess = static_cast<int>(0x9000F401u);

// A query cancelled before it finished.
inline constexpr int kCanceled = static_cast<int>(0xA00A4001u);

// A relation name the database does not hold.
inline constexpr int kRelationNotFound = static_cast<int>(0x80002100u);
// A drop aimed at a relation of the other kind (a view for a table drop).
inline constexpr int kIllegalTableType = static_cast<int>(0x80002100u);
// More rows to sort than the settings allow.
inline constexpr int kSortCountOverflow = static_cast<int>(0x80003504u);
// A call the object's kind does not support.
inline constexpr int kUnsupportedCall = static_cast<int>(0x80003704u);
// Text that does not read as a number.
inline constexpr int kNumberFormat = static_cast<int>(0x80004005u);
// A column or value type code outside the known types.
inline constexpr int kInvalidDataType = static_cast<int>(0x80005001u);
// A column name the table does not hold.
inline constexpr int kColumnNotFound = static_cast<int>(0x80005003u);
// No free relation slot left in a temporary database.
inline constexpr int kNoFreeSpace = static_cast<int>(0x8000570Au);
// Text that does not read as a date-time value of its type.
inline constexpr int kDateFormat = static_cast<int>(0x80006000u);
// A date-time value or precision out of its range.
inline constexpr int kInvalidDateValue = static_cast<int>(0x80006001u);
// An interval beyond its range.
inline constexpr int kIntervalRange = static_cast<int>(0x80006005u);
// An engine value asked for as a type it does not convert to.
inline constexpr int kObjectInvalidDataType = static_cast<int>(0x8000B005u);
// An operator or comparison over value types it does not take.
inline constexpr int kInvalidOperation = static_cast<int>(0x8000B100u);
// An engine value that is not an integer where one is needed.
inline constexpr int kObjectNotAnInteger = static_cast<int>(0x8000B006u);
// More aggregation result rows than a relation holds.
inline constexpr int kTooManyResultRows = static_cast<int>(0x80060101u);
// Division by zero.
inline constexpr int kZeroDivide = static_cast<int>(0x80100000u);
// A result beyond its type's range.
inline constexpr int kArithmeticOverflow = static_cast<int>(0x80100002u);
// A double result too small for its type's normal range.
inline constexpr int kArithmeticUnderflow = static_cast<int>(0x80100004u);

}  // namespace qor::zo::error

namespace qor::zo {

// Column ids are 16-bit: a table holds at most this many columns.
inline constexpr std::size_t kMaxColumns = std::numeric_limits<std::uint16_t>::max();

}  // namespace qor::zo
