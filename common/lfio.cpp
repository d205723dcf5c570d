#include "common/lfio.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/lexception.h"
#include "common/snprintf_buffer.h"
#include "platform/files.h"

namespace {

constexpr int kErrMkdir = static_cast<int>(0x9000F401);
constexpr int kErrFile = static_cast<int>(0x9000F401);
constexpr int kErrStd = static_cast<int>(0x9005FFFF);
constexpr int kErrFormat = static_cast<int>(0x900DF000);

// Longest path the layer takes, terminator included (PATH_MAX).
constexpr std::size_t kMaxPath = 4096;
// Longest process name reported, terminator included.
constexpr std::size_t kMaxAppName = 512;
constexpr std::size_t kMaxHolders = 10;

const char* Text(const char* s) { return s != nullptr ? s : ""; }

[[noreturn]] void RaiseText(int code, const char* message) { throw new LException(code, message, true); }

// Raises the file error "<call> error.(<path> code=<error>)" and the note.
[[noreturn]] void RaiseCallError(const char* call, const char* path, int error, const char* note = "") {
  char message[LFIO::kMessageSize];
  gSnprintfBuffer(message, sizeof message, "%s error.(%s code=%d)%s", call, Text(path), error, note);
  RaiseText(kErrFile, message);
}

// A new LException with the standard exception's text in format (which
// holds one %s, or two when with_path).
[[noreturn]] void RaiseStd(const char* format, const char* path, const std::exception& cause, bool with_path) {
  char message[LFIO::kMessageSize];
  if (with_path) {
    gSnprintfBuffer(message, sizeof message, format, Text(path), cause.what());
  } else {
    gSnprintfBuffer(message, sizeof message, format, cause.what());
  }
  RaiseText(kErrStd, message);
}

}  // namespace

LFIO::LFIO() : handle_(tv::platform::kNoFile) {}

LFIO::~LFIO() {
  if (IsOpen()) tv::platform::CloseFile(handle_);
}

void LFIO::Open(const char* path) { OpenFile(path, false, true); }

void LFIO::Create(const char* path) { OpenFile(path, true, true); }

void LFIO::OpenNoFollow(const char* path) { OpenFile(path, false, false); }

void LFIO::CreateNoFollow(const char* path) { OpenFile(path, true, false); }

void LFIO::OpenNoFollowAt(int folder, const char* leaf, const char* path) {
  OpenFile(path, false, false, folder, leaf);
}

void LFIO::CreateNoFollowAt(int folder, const char* leaf, const char* path) {
  OpenFile(path, true, false, folder, leaf);
}

void LFIO::OpenFile(const char* path, bool create, bool follow_final_link, int folder, const char* leaf) {
  const char* const step = create ? "LFIO::Create(%s) : " : "LFIO::Open(%s) : ";
  try {
    LString stored(Text(path));
    int error = 0;
    const int fd = folder >= 0 ? tv::platform::OpenFileAt(folder, leaf, create, &error)
                               : tv::platform::OpenFile(path, create, &error, follow_final_link);
    if (fd == tv::platform::kNoFile) RaiseCallError("CreateFile()", Text(path), error);
    if (IsOpen()) tv::platform::CloseFile(handle_);
    handle_ = fd;
    path_.swap(stored);
  } catch (LException* e) {
    char name[kMessageSize];
    gSnprintfBuffer(name, sizeof name, step, Text(path));
    e->Append(name);
    char report[kMessageSize];
    GetLockedProcess(path, report);
    e->Append(report);
    throw;
  } catch (const std::exception& cause) {
    RaiseStd(create ? "LFIO::Create(%s[%s]) : " : "LFIO::Open(%s[%s]) : ", path, cause, true);
  }
}

std::size_t LFIO::Read(void* dst, std::size_t n) {
  try {
    if (!IsOpen() || n == 0) return 0;
    std::size_t done = 0;
    const int error = tv::platform::ReadFile(handle_, dst, n, &done);
    if (error != 0) RaiseCallError("ReadFile", path_.c_str(), error);
    return done;
  } catch (LException* e) {
    e->Append("LFIO::Read");
    throw;
  } catch (const std::exception& cause) {
    RaiseStd("LFIO::Read : %s. ", nullptr, cause, false);
  }
}

void LFIO::Write(const void* src, std::size_t n) {
  try {
    if (!IsOpen() || n == 0) return;
    const int error = tv::platform::WriteFile(handle_, src, n);
    if (error == tv::platform::kErrorDiskFull) RaiseText(kErrFile, "not enough disk space.");
    if (error != 0) RaiseCallError("WriteFile", path_.c_str(), error);
  } catch (LException* e) {
    e->Append("LFIO::Write");
    throw;
  } catch (const std::exception& cause) {
    RaiseStd("LFIO::Write : %s. ", nullptr, cause, false);
  }
}

void LFIO::Seek(std::uint64_t pos) {
  try {
    if (!IsOpen()) return;
    int error = 0;
    if (!tv::platform::SeekFile(handle_, pos, &error)) RaiseCallError("SetFilePointer()", path_.c_str(), error);
  } catch (LException* e) {
    e->Append("LFIO::Seek");
    throw;
  } catch (const std::exception& cause) {
    RaiseStd("LFIO::Seek : %s. ", nullptr, cause, false);
  }
}

void LFIO::Flush() {
  try {
    if (!IsOpen()) return;
    const int error = tv::platform::SyncFile(handle_);
    if (error != 0) RaiseCallError("FlushFileBuffers()", path_.c_str(), error);
  } catch (LException* e) {
    e->Append("LFIO::Flush");
    throw;
  } catch (const std::exception& cause) {
    RaiseStd("LFIO::Flush : %s. ", nullptr, cause, false);
  }
}

int LFIO::Release() {
  const int fd = handle_;
  handle_ = tv::platform::kNoFile;
  LString().swap(path_);
  return fd;
}

std::uint64_t LFIO::Tell() const { return IsOpen() ? tv::platform::FilePosition(handle_) : 0; }

std::uint64_t LFIO::Size() const { return IsOpen() ? tv::platform::FileSize(handle_) : 0; }

void LFIO::Close() {
  try {
    if (!IsOpen()) return;
    const int error = tv::platform::CloseFile(handle_);
    handle_ = tv::platform::kNoFile;
    LString closed;
    closed.swap(path_);
    if (error != 0) RaiseCallError("CloseHandle()", closed.c_str(), error);
  } catch (LException* e) {
    e->Append("LFIO::Close");
    throw;
  } catch (const std::exception& cause) {
    RaiseStd("LFIO::Close : %s. ", nullptr, cause, false);
  }
}

int LFIO::Access(const char* path) {
  try {
    return tv::platform::PathExists(path);
  } catch (LException* e) {
    e->Append("LFIO::Access");
    throw;
  } catch (const std::exception& cause) {
    char message[kMessageSize];
    gSnprintfBuffer(message, sizeof message, "LFIO::Access : %s. ", cause.what());
    RaiseText(kErrStd, message);
  }
}

int LFIO::Mkdir(const char* path, bool errorIfExists) {
  try {
    const int error = tv::platform::MakeDirectory(path, tv::platform::kDirectoryMode);
    if (error == 0) return 1;
    if (!errorIfExists && error == tv::platform::kErrorAlreadyExists) return tv::platform::kErrorAlreadyExists;
    char message[kMessageSize];
    gSnprintfBuffer(message, sizeof message, "CreateDirectory() error.(%s code=%d)", Text(path), error);
    RaiseText(kErrMkdir, message);
  } catch (LException* e) {
    char name[kMessageSize];
    gSnprintfBuffer(name, sizeof name, "LFIO::Mkdir(%s) : ", Text(path));
    e->Append(name);
    throw;
  } catch (const std::exception& cause) {
    char message[kMessageSize];
    gSnprintfBuffer(message, sizeof message, "LFIO::Mkdir(%s[%s]) : ", Text(path), cause.what());
    RaiseText(kErrStd, message);
  }
}

void LFIO::Rename(const char* from, const char* to) {
  try {
    bool moved = false;
    const int error = tv::platform::ReplaceFile(from, to, &moved);
    if (error != 0 && moved) RaiseCallError("FlushFileBuffers()", Text(to), error, tv::platform::kNewContentInPlace);
    if (error != 0) RaiseCallError("MoveFileEx()", Text(to), error);
  } catch (LException* e) {
    e->Append("LFIO::Rename");
    throw;
  } catch (const std::exception& cause) {
    RaiseStd("LFIO::Rename : %s. ", nullptr, cause, false);
  }
}

int LFIO::Remove(const char* path) { return tv::platform::RemoveFile(path) == 0 ? 0 : -1; }

int LFIO::DeleteDirectory(const char* path) {
  try {
    if (path == nullptr || std::strlen(path) >= kMaxPath) {
      char message[kMessageSize];
      gSnprintfBuffer(message, sizeof message, "path[%s] to wide char failed. error[%d]", Text(path),
                      path == nullptr ? EINVAL : ENAMETOOLONG);
      RaiseText(kErrStd, message);
    }
    return tv::platform::RemoveDirectoryTree(path) ? 1 : 0;
  } catch (LException* e) {
    e->Append("LFIO::DeleteDirectory");
    throw;
  }
}

void LFIO::GetLockedProcess(const char* path, char* out) {
  if (out == nullptr) return;
  out[0] = '\0';
  const char* shown = Text(path);
  const tv::platform::HolderScanResult scan = tv::platform::FindFileHolders(path, kMaxHolders);
  using Status = tv::platform::HolderScanStatus;
  switch (scan.status) {
    case Status::kScanFailed:
      gSnprintfBuffer(out, kMessageSize, "locked process couldn't be acquired (%s). RmStartSession error (%lu).",
                      shown, static_cast<unsigned long>(scan.error));
      return;
    case Status::kLookupFailed:
      gSnprintfBuffer(out, kMessageSize,
                      "locked process couldn't be acquired (%s). RmRegisterResources error (%lu).", shown,
                      static_cast<unsigned long>(scan.error));
      return;
    case Status::kTooMany:
      gSnprintfBuffer(out, kMessageSize, "locked process couldn't be acquired (%s). RmGetList error (%lu).", shown,
                      static_cast<unsigned long>(scan.error));
      return;
    case Status::kOk:
      break;
  }
  if (scan.holders.empty()) {
    gSnprintfBuffer(out, kMessageSize, "already released (%s).", shown);
    return;
  }
  const tv::platform::FileHolder& first = scan.holders.front();
  char app[kMaxAppName];
  gSnprintfBuffer(app, sizeof app, "%s", first.name.c_str());
  gSnprintfBuffer(out, kMessageSize, "locked process(%s. AppName=%s ProcID=%d)", shown, app, first.pid);
}

int gSprintfString(LString& out, const char* format, ...) {
  char* bytes = nullptr;
  try {
    if (format == nullptr) RaiseText(kErrFormat, "");
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
      va_end(again);
      RaiseText(kErrFormat, "");
    }
    bytes = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (bytes == nullptr) {
      va_end(again);
      RaiseText(kErrFormat, "");
    }
    std::vsnprintf(bytes, static_cast<std::size_t>(length) + 1, format, again);
    va_end(again);
    out.assign(bytes, static_cast<std::size_t>(length));
    std::free(bytes);
    return 0;
  } catch (LException* e) {
    std::free(bytes);
    e->Append("gSprintfString");
    throw;
  } catch (const std::exception&) {
    std::free(bytes);
    RaiseText(kErrStd, "gSprintfString");
  }
}
