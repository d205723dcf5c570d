// LDATELib: construction, copying and destruction.
#include "date/ldatelib_detail.h"

#include <cstring>

#include "date/date_library.h"

namespace {

// Builds, copies and assigns the conversion object: one set of concurrent caches, the two interval
// bounds and an in-place decimal client. The constructor makes the client first, then sizes the
// caches kept per precision, then uses the client to fill the bounds. Copying carries all of that
// state over, so a copy starts with the entries its source had already met.
constexpr const char* kUnknownMessage = "Unknown Exception.";

}  // namespace

// The function-try-block spans the member initialisers as well as the body, so a failure anywhere
// in construction reaches the handlers below.
LDATELib::LDATELib() try : NumberClient() {
  LDATELibAccess::MakeNumberClient(*this);
  // Seven maps are made so that precision 0..6 is the index itself; members must reject larger
  // values before indexing, since operator[] on a vector does no check.
  TimestampFormatTextCache.resize(tvdate::kPrecisions);
  TimestampTotalSecCache.resize(tvdate::kPrecisions);
  TimestampNoDelimiterCache.resize(tvdate::kPrecisions);
  TimeTotalSecStrCache.resize(tvdate::kPrecisions);
  IntervalTotalSecStrCache.resize(tvdate::kPrecisions);
  IntervalTextTotalSecCache.resize(tvdate::kPrecisions);
  TimeTextTotalSecCache.resize(tvdate::kPrecisions);
  TimeTotalSecCache.resize(tvdate::kPrecisions);
  IntervalTotalSecCache.resize(tvdate::kPrecisions);
  // The bounds are 36500 days of 86400 seconds either way. The client has to exist by now, because
  // it does the conversion.
  tvdate::ClientOf(*this).NumFromInt64(-3153600000, IntervalMinTotalSec);
  tvdate::ClientOf(*this).NumFromInt64(3153600000, IntervalMaxTotalSec);
} catch (LException* e) {
  e->Append("LDATELib::LDATELib");
  throw;
} catch (const std::exception& cause) {
  // Standard exceptions, such as a failed allocation while resizing, are turned into a
  // heap-allocated LException, so callers catch one pointer type.
  LException* e = new LException(tvdate::kUnknownError, kUnknownMessage, cause);
  e->Append("LDATELib::LDATELib");
  throw e;
}

// Caches entry by entry, the bounds and the decimal client byte for byte:
// the copy shares the loaded decimal library and loads nothing.
LDATELib::LDATELib(const LDATELib& other) = default;

LDATELib::~LDATELib() = default;

LDATELib& LDATELib::operator=(const LDATELib& other) {
  // Besides saving work, this keeps the memcpy calls below from getting the same region as source
  // and destination, which memcpy does not allow.
  if (this == &other) return *this;
  TimestampFormatTextCache = other.TimestampFormatTextCache;
  TimestampFormatTotalSecCache = other.TimestampFormatTotalSecCache;
  TimestampTotalSecCache = other.TimestampTotalSecCache;
  DateNoDelimiterCache = other.DateNoDelimiterCache;
  TimestampNoDelimiterCache = other.TimestampNoDelimiterCache;
  DateFormatTextCache = other.DateFormatTextCache;
  TimeFormatTextCache = other.TimeFormatTextCache;
  TimeTotalSecStrCache = other.TimeTotalSecStrCache;
  IntervalTotalSecStrCache = other.IntervalTotalSecStrCache;
  IntervalTextTotalSecCache = other.IntervalTextTotalSecCache;
  IntervalTextCache = other.IntervalTextCache;
  TimeTextTotalSecCache = other.TimeTextTotalSecCache;
  TimeTextCache = other.TimeTextCache;
  DateFormatTotalSecCache = other.DateFormatTotalSecCache;
  DateTotalSecCache = other.DateTotalSecCache;
  TimeTotalSecCache = other.TimeTotalSecCache;
  IntervalTotalSecCache = other.IntervalTotalSecCache;
  std::memcpy(&IntervalMinTotalSec, &other.IntervalMinTotalSec, sizeof(NUMBER));
  std::memcpy(&IntervalMaxTotalSec, &other.IntervalMaxTotalSec, sizeof(NUMBER));
  // The old client is overwritten without being destroyed; this relies on LDATELibAccess asserting
  // that LFCLib is trivially copyable and destructible.
  std::memcpy(NumberClient, other.NumberClient, sizeof NumberClient);
  return *this;
}

// Empty text counts as NULL here, although the readers to a NUMBER refuse it, so the two tests are
// not interchangeable.
bool LDATELib::VarcharIsNullEx(const LString& text) const {
  return text.empty() || text == tvdate::kNullText;
}
