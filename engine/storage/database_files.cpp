// The default file callbacks over LFIO and ReplacingFileStream, and their
// setters.
#include "engine/storage/database_files.h"

#include <cstring>
#include <string>

#include "common/lfio.h"
#include "engine/base/error_codes.h"
#include "engine/base/replacing_file_stream.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

// Refuses null only; an empty path goes on to the file call.
void CheckPath(const char* path) {
  if (path == nullptr) throw qor::zo::Exception(error::kBadState, "path is null.");
}

void DefaultDeleteDirectory(const char* path) {
  try {
    CheckPath(path);
    // A result of 0 from the delete counts as failure only if the path can still be reached
    // afterwards. The order matters: Access is asked only after a failed delete, so a directory
    // that was never there raises nothing.
    if (LFIO::DeleteDirectory(path) == 0 && LFIO::Access(path) == 0) {
      const std::string text = std::string("RemoveDirectory() error.(") + path + ")";
      throw qor::zo::Exception(error::kFileAccess, text.c_str());
    }
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::lambda [](const char *)->void::operator()");
  }
}

int DefaultAccess(const char* path) {
  try {
    CheckPath(path);
    LFIO file;
    return LFIO::Access(path);
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::lambda [](const char *)->int::operator()");
  }
}

void DefaultMakeDirectory(const char* path) {
  try {
    CheckPath(path);
    LFIO file;
    LFIO::Mkdir(path, false);
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::lambda [](const char *)->void::operator()");
  }
}

// The stream is handed over open, its content starting as the file's. If open throws, the shared
// pointer releases the stream on the way out.
std::shared_ptr<qor::zo::Stream> DefaultCreateStream(const char* path, bool create) {
  try {
    CheckPath(path);
    auto stream = std::make_shared<qor::zo::ReplacingFileStream>();
    stream->open(path, create, qor::zo::ReplacingFileStream::Start::kFileContent);
    return stream;
  } catch (...) {
    qor::zo::RethrowWithTrail(
        "qor::zo::engine::<unnamed>::lambda [](const char *, bool)->std::shared_ptr<qor::zo::Stream>::operator()");
  }
}

void DefaultRecreateStream(const char* path, const char* text) {
  try {
    CheckPath(path);
    // Checked before open, so a null text leaves the file untouched.
    if (text == nullptr) throw qor::zo::Exception(error::kBadState, "text is null.");
    qor::zo::ReplacingFileStream stream;
    stream.open(path, true, qor::zo::ReplacingFileStream::Start::kEmpty);
    // Writes up to the first NUL, without it; an empty text gives an empty file.
    stream.write(text, std::strlen(text));
    // Closed explicitly so that a failure to put the new content in place is raised to the caller.
    stream.close();
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::lambda [](const char *, const char *)->void::operator()");
  }
}

struct Callbacks {
  DeleteDirectoryFunction delete_directory = DefaultDeleteDirectory;
  AccessFunction access = DefaultAccess;
  MakeDirectoryFunction make_directory = DefaultMakeDirectory;
  CreateStreamFunction create_stream = DefaultCreateStream;
  RecreateStreamFunction recreate_stream = DefaultRecreateStream;
};

Callbacks& TheCallbacks() {
  // Built on the first call, which the language makes thread-safe, so a static initialiser in
  // another file that sets a callback early still finds the defaults and isn't overwritten by them
  // later.
  static Callbacks callbacks;
  return callbacks;
}

// The defaults are in place before main runs.
[[maybe_unused]] const Callbacks& startup_callbacks = TheCallbacks();

}  // namespace

namespace detail {
// These return the live slot, not a copy: Database's setters move the old function out and the new
// one in through this reference, so a reader that keeps it sees later replacements.
DeleteDirectoryFunction& DeleteDirectoryCallback() { return TheCallbacks().delete_directory; }
AccessFunction& AccessCallback() { return TheCallbacks().access; }
MakeDirectoryFunction& MakeDirectoryCallback() { return TheCallbacks().make_directory; }
CreateStreamFunction& CreateStreamCallback() { return TheCallbacks().create_stream; }
RecreateStreamFunction& RecreateStreamCallback() { return TheCallbacks().recreate_stream; }
}  // namespace detail

}  // namespace qor::zo::engine
