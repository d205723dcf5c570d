#pragma once
// Reading and putting back the calling thread's trail through the
// exception library's own interface: an error that is swallowed leaves its
// text on the thread's trail, where a later error would show it; a handler
// that drops an error puts the trail back as it was before.
#include <string>

namespace qor::zo {

// The calling thread's trail text ("" when it keeps none).
std::string CurrentTrail();

// Continues the calling thread's trail with text (nothing when it keeps
// none, or when text would not fit whole).
void AppendTrail(const std::string& text);

// Starts the calling thread's trail again and continues it with text. The
// restart is a nested scope start, so the thread's recorded starter becomes
// none; on a thread that keeps no trail nothing is left behind.
void ResetTrail(const std::string& text);

// After an error is dropped: puts the calling thread's trail back to text
// (as ResetTrail) where it differs; where memory for that is lacking, the
// trail is left as it is.
void PutTrailBack(const std::string& text) noexcept;

}  // namespace qor::zo
