#pragma once
// Text forms of the temporal values through the date library's format
// models ("YYYY-MM-DD HH:MI:SS.FF6", "DD HH:MI:SS" ...). An empty format
// selects a default model; a precision of 1 or more appends ".FF" and its
// digits to the model (also to a given one). Dates, times and timestamps are
// handed over as their undelimited digit texts, intervals as total seconds.
// Errors leave with the trail name "qor::zo::ToString"; out is replaced only
// on success.
//
// Choices made here:
// - A model that the date library rejects is an error for every type (its
//   status as the code, "Invalid input format."), never an empty text.
// - Without a format, an interval with a fraction of a second gets the model
//   with ".FF6" whatever its sign, so -1.5 seconds keeps its fraction.
#include "engine/base/containers.h"
#include "engine/base/date_time.h"

namespace qor::zo {

// Default model "YYYY-MM-DD"; the date at 00:00:00 printed as a timestamp.
qor::basic_string<char>& ToString(const Date& value, const qor::basic_string<char>& format,
                                  qor::basic_string<char>& out);
// Default model "YYYY-MM-DD HH:MI:SS.FF6" when the value has microseconds and
// no precision is asked for, else "YYYY-MM-DD HH:MI:SS".
qor::basic_string<char>& ToString(const Timestamp& value, const qor::basic_string<char>& format, int precision,
                                  qor::basic_string<char>& out);
// Default model "HH:MI:SS.FF6" or "HH:MI:SS", chosen as for a timestamp.
qor::basic_string<char>& ToString(const Time& value, const qor::basic_string<char>& format, int precision,
                                  qor::basic_string<char>& out);
// Default model "DD HH:MI:SS.FF6" or "DD HH:MI:SS", chosen as for a timestamp.
qor::basic_string<char>& ToString(const Interval& value, const qor::basic_string<char>& format, int precision,
                                  qor::basic_string<char>& out);

}  // namespace qor::zo
