#pragma once
// The process-wide file callbacks of the catalogue: the signatures and the
// defaults over the local file system. Each holds its default from process
// start; Database's setters replace them under the registry lock.
//
// The default create and recreate streams are ReplacingFileStreams
// (engine/base/replacing_file_stream.h): a file they rewrite holds its old
// content or the whole new one, keeps its owner, group and mode, and a
// failing write, flush, close or rename raises. The create stream's content
// starts as the file's and its holder calls close() to hear of a failure
// (releasing it also puts the file in place, unless an exception unwinds);
// the recreate stream writes the text as the whole new content (no stale
// tail of a longer earlier one). A symbolic link at the path is followed
// where the kernel's protection of links in shared folders would follow it;
// a second hard link keeps the old content.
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
