#include "date/date_library.h"

#include <re2/re2.h>

#include <memory>
#include <string>

#include "common/lfclib.h"
#include "platform/export.h"
#include "support/allocator/heap.h"

namespace tvdate {
namespace {

// Built at load, in this order; destroyed at unload in reverse.
const re2::RE2 gDelimiterPattern("[/., :-]");
const re2::RE2 gLetterPattern("[A-Za-z]");

// The decimal client of the library. A failure to bind libTVFCLib.so at
// load is kept and raised again at the first use, instead of ending the
// process during its start-up.
struct LoadedFclib {
  std::unique_ptr<LFCLib> client;
  int error_code = 0;
  std::string error_message;

  LoadedFclib() {
    try {
      client = std::make_unique<LFCLib>();
    } catch (LException* e) {
      error_code = e->GetCode();
      error_message = e->GetMessage();
      e->Delete();
    } catch (const std::exception& e) {
      error_code = kUnknownError;
      error_message = std::string("unknown exception.") + e.what();
    }
  }
};

LoadedFclib gFclib;

}  // namespace

void Raise(int code, const char* message) { throw new LException(code, message, true); }

LFCLib& Fclib() {
  if (!gFclib.client) Raise(gFclib.error_code, gFclib.error_message.c_str());
  return *gFclib.client;
}

const re2::RE2& DelimiterPattern() { return gDelimiterPattern; }
const re2::RE2& LetterPattern() { return gLetterPattern; }

}  // namespace tvdate

// The library exports the (empty) copy assignment of the heap scope too.
TV_EXPORT qor::heap::SetThisThreadHeap& qor::heap::SetThisThreadHeap::operator=(
    const SetThisThreadHeap&) {
  return *this;
}
