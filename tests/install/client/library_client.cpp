// A C++ client of the installed libraries: a date through a format model and
// back, with calendar arithmetic and the conversion object; a date error
// caught by type, read and released; the engine's error type with its trail;
// a private heap; and the C headers used from C++. Prints nothing and exits 0
// when every check holds.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "date/tvdate.h"
#include "fclib/fcl.h"
#include "fclib/number.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"
#include "support/fpformat/fpformat.h"

namespace {

int failures = 0;

// Reports and carries on, so one run lists all the failed checks; the count decides the exit
// status in main.
void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAIL %s\n", what);
    ++failures;
  }
}

// A scale of -1 writes the digits the number has, without padding. The text is copied into the
// returned string because the buffer ends with this function.
std::string Text(const NUMBER& n) {
  char text[NUM_TEXT_SIZE];
  return NumToStr(&n, text, 0, -1);
}

void DateThroughAModelAndBack() {
  LString undelimited;
  DATE_ChartoDateWithFormat("29-feb-2024", "DD-MON-YYYY", undelimited);
  Expect(undelimited == "20240229000000", "a date read with a model");
  NUMBER seconds;
  DATE_DatetoTotalSec(undelimited, 0, &seconds);
  // 63844761600 is 738944 days of 86400 seconds, the days from 0001-01-01 to 2024-02-29.
  Expect(Text(seconds) == "63844761600", "its total seconds");

  const int32_t one = 1;
  NUMBER next;
  // Adds one day, or 86400 seconds. As 2024 is a leap year, the day after 29 February is 1 March.
  DATE_AddDaytoTime(&one, &seconds, &next);
  LString back;
  DATE_TotalSectoDate(&next, 0, back);
  LString text;
  Expect(DATE_DatetoChar(back, "YYYY/MM/DD DAY", text) == 0 && text == "2024/03/01 Friday", "the next day written");
  // This function reports failure through its return value, unlike DATE_ChartoDateWithFormat,
  // which throws. The check needs the previous call to have filled text, since it looks for that
  // old content.
  Expect(DATE_DatetoChar("2024xx01000000", "YYYY-MM-DD", text) == static_cast<int>(0x80006001u) &&
             text == "2024/03/01 Friday",
         "a text that is no date is refused, out unchanged");

  LDATELib dates;
  NUMBER total;
  dates.DateStrWithFormat2TotalSecNum("2024-02-29", "YYYY-MM-DD", total);
  Expect(Text(total) == "63844761600", "the conversion object's total seconds");
  dates.DateTotalSecNum2StrWithFormat(total, "DD.MM.YYYY", text);
  Expect(text == "29.02.2024", "and back in another model");
  // total holds a valid number from the calls above, so the check also shows that the NULL text
  // overwrites it.
  dates.DateStr2TotalSecNum("\x19", total);
  Expect(dates.DateIsNull(&total), "the NULL text");
}

void DateErrorCaughtByType() {
  // Filled beforehand so that the last check on out can tell an untouched result from a cleared
  // one.
  LString out = "unchanged";
  try {
    DATE_ChartoDateWithFormat("2024-13-01", "YYYY-MM-DD", out);
    Expect(false, "month 13 is refused");
  } catch (LException* e) {
    // The message is copied because it is still needed for a comparison, while the exception
    // object is released at the end of the handler.
    const std::string message = e->GetMessage();
    Expect(e->GetCode() == static_cast<int>(0x80006001u), "the value error's code");
    Expect(message == "illegal date MM/MONTH/MON value.@TVDATE::DataRangeCheck@TVDATE::DATE_ChartoDateWithFormat",
           "the message with its trail");
    // The library throws a pointer, so the catcher owns the object and must release it, through
    // its own Delete and after the last use of e.
    e->Delete();
  }
  Expect(out == "unchanged", "out unchanged");
  LException own(1, "mine", false);
  // The order inside the condition matters: && runs left to right, so the text is read before and
  // after Append, which puts the @ in front of the added name itself.
  Expect(std::strcmp(own.GetMessage(), "mine") == 0 && own.Append("f") == 0 &&
             std::strcmp(own.GetMessage(), "mine@f") == 0,
         "an LException of the client's own");
}

void EngineErrorCaughtByType() {
  const int code = static_cast<int>(0x80005001u);
  try {
    throw qor::zo::Exception(code, "invalid data type.");
  } catch (const qor::zo::Exception& e) {
    Expect(e.GetErrorCode() == code && std::strcmp(e.what(), "invalid data type.") == 0,
           "without a scope, what() is the message");
  }
  // The trail is recorded only while a StackContextInit is alive, so the scope opens before the
  // throw. The handle is declared first and therefore outlives the scope that uses it.
  qor::zo::StackContextHandle handle;
  qor::zo::StackContextInit scope(handle);
  try {
    try {
      throw qor::zo::Exception(code, "invalid data type.");
    } catch (const qor::zo::Exception& e) {
      e.Append("client::Inner");
      // A bare throw passes on the same exception, so the outer handler sees the name appended
      // here.
      throw;
    }
  } catch (const std::exception& e) {
    Expect(std::strcmp(e.what(), "invalid data type.@client::Inner") == 0, "the trail");
    // The cast is valid because the try block throws nothing but qor::zo::Exception; the handler
    // catches the base type to show that what() works through it.
    Expect(std::strcmp(static_cast<const qor::zo::Exception&>(e).GetStackTrace(), "@client::Inner") == 0,
           "the trail behind the message");
  }
  Expect(qor::GetBadAllocErrorCode() == static_cast<int>(0x9005F000u), "the bad-alloc code");
}

void PrivateHeap() {
  // The last argument is the maximum size, and 0 sets none: an initial size of 0x10000 is accepted
  // here, whereas 2 with a maximum of 1 is refused below.
  void* heap = qor::heap::Create(0, 0x10000, 0);
  void* block = qor::heap::Allocate(heap, 100);
  Expect(block != nullptr && qor::heap::AllocatedBytes(heap) == 100, "a block of a private heap");
  std::memset(block, 0xAB, 100);
  qor::heap::Deallocate(heap, block, 100);
  Expect(qor::heap::AllocatedBytes(heap) == 0, "freed");
  {
    // The braces end this object, and with it the thread's use of the heap, before Destroy is
    // called on that heap.
    qor::heap::SetThisThreadHeap current(heap);
    Expect(qor::heap::ThisThreadHeap() == heap, "the thread's heap");
  }
  Expect(qor::heap::ThisThreadHeap() == qor::heap::SingletonHeap(), "the singleton heap after the scope");
  qor::heap::Destroy(heap);

  void* limited = qor::heap::Create(0, 0, 64);
  Expect(qor::heap::Allocate(limited, 65) == nullptr, "past the maximum size");
  // The refused 65 bytes must not count as used: the full 64 are still available afterwards.
  Expect(qor::heap::Allocate(limited, 64) != nullptr, "within it");
  qor::heap::Destroy(limited);  // releases the block still live
  try {
    qor::heap::Create(0, 2, 1);
    Expect(false, "an initial size above the maximum");
  } catch (const std::runtime_error& e) {
    Expect(std::strcmp(e.what(), "HeapCreate() failed. error=22") == 0, "the failure's text");
  }
}

// The host's one field [N], the signed 32-bit 6.
uint16_t Field(void*, const char* name, void* datum, uint16_t* kind) {
  if (std::strcmp(name, "N") != 0) return 1;
  const int32_t n = 6;
  // A null datum means that only the kind is asked for, as when compiling; the value is written
  // when the formula runs. The kind then also carries the flag bits for a signed 32-bit value.
  if (datum != nullptr) std::memcpy(datum, &n, sizeof n);
  *kind = datum != nullptr ? 0xC000 | FCL_NUMBER : FCL_NUMBER;
  return 0;
}

void CHeadersFromCxx() {
  char text[64];
  // 0.125 is exact in binary and so a true tie: the expected 0.13 rounds it away from zero, where
  // rounding to even would give 0.12.
  Expect(std::strcmp(gTVdtoa(text, sizeof text, "%.2f", 0.125), "0.13") == 0, "a double's text");
  unsigned char code[FCL_CODE_MAX];
  unsigned char result[FCL_VALUE_MAX];
  Expect(FCLCOMPILE(Field, nullptr, "[N] * 7", code, nullptr) == 0 && FCLEXECUTE(Field, nullptr, code, result) == 0,
         "a formula on the static workspace");
  double value = 0;
  // The first byte of the result is its type and the number follows at offset 1, which need not be
  // aligned for a double, hence memcpy.
  std::memcpy(&value, result + 1, sizeof value);
  Expect(value == 42.0, "[N] * 7");
}

}  // namespace

int main() {
  DateThroughAModelAndBack();
  DateErrorCaughtByType();
  EngineErrorCaughtByType();
  PrivateHeap();
  CHeadersFromCxx();
  return failures == 0 ? 0 : 1;
}
