/*
 * Funnels the errors a catch block may hold into Exception and adds the function's name to each
 * one it converts or passes on.
 */
#include "engine/base/trail.h"

#include <new>

#include "common/lexception.h"
#include "engine/base/error_codes.h"
#include "support/exception/exception.h"

namespace qor::zo {

// A null error gives kFailure with an empty text. The guard runs during unwinding, after the code
// and message have been read.
void ThrowAsEngineError(LException* error) {
  // Released whether or not the conversion succeeds.
  struct Release {
    LException* e;
    ~Release() {
      if (e != nullptr) e->Delete();
    }
  } release{error};
  throw Exception(error != nullptr ? error->GetCode() : error::kFailure, error != nullptr ? error->GetMessage() : "");
}

void RethrowWithTrail(const char* name) {
  try {
    // With no exception in flight this ends in std::terminate.
    throw;
  } catch (const Exception& e) {
    e.Append(name);
    throw;
  } catch (LException* e) {
    // Caught again here so that the converted error gets the name before it leaves.
    try {
      ThrowAsEngineError(e);
    } catch (const Exception& wrapped) {
      wrapped.Append(name);
      throw;
    }
  } catch (const std::bad_alloc& e) {
    Exception wrapped(GetBadAllocErrorCode(), e.what());
    wrapped.Append(name);
    throw wrapped;
  } catch (const std::exception& e) {
    Exception wrapped(error::kFailure, e.what());
    wrapped.Append(name);
    throw wrapped;
  }
}

}  // namespace qor::zo
