#pragma once
// The process-wide file callbacks of the catalogue: the signatures and the
// defaults over the local file system. Each holds its default from process
// start; Database's setters replace them under the registry lock.
//
// The default recreate stream writes the text into a new file beside the
// target in the same folder, flushes and closes it, and renames it over the
// target: the file then holds exactly the text (no stale tail of a longer
// earlier content), and a failure of any step (a short write, a full disk, a
// failing flush, close or rename) raises and leaves the old file whole. The
// new file takes the default mode, and a symbolic link at the path is
// replaced, not followed.
//
// The default delete directory reports a directory that exists and could
// not be removed (0x9000F401); a directory that does not exist is no error.
#include <functional>
#include <memory>

#include "engine/base/stream.h"

namespace qor::zo::engine {

using DeleteDirectoryFunction = std::function<void(const char* path)>;
using AccessFunction = std::function<int(const char* path)>;
using MakeDirectoryFunction = std::function<void(const char* path)>;
using CreateStreamFunction = std::function<std::shared_ptr<qor::zo::Stream>(const char* path, bool create)>;
using RecreateStreamFunction = std::function<void(const char* path, const char* text)>;

namespace detail {
// The current callbacks; read them under the registry lock when a setter may
// run at the same time.
DeleteDirectoryFunction& DeleteDirectoryCallback();
AccessFunction& AccessCallback();
MakeDirectoryFunction& MakeDirectoryCallback();
CreateStreamFunction& CreateStreamCallback();
RecreateStreamFunction& RecreateStreamCallback();
}  // namespace detail

}  // namespace qor::zo::engine
