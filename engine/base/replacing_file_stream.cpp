#include "engine/base/replacing_file_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>

#include "common/lfio.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "platform/files.h"
#include "platform/sidecar.h"
#include "support/exception/exception.h"

namespace qor::zo {

namespace {

constexpr std::size_t kFirstBuffer = std::size_t{4} << 10;
constexpr std::size_t kLargestBuffer = std::size_t{4} << 20;

}  // namespace

ReplacingFileStream::ReplacingFileStream() = default;

ReplacingFileStream::~ReplacingFileStream() {
  // No Exception is made here: its constructor would overwrite the thread's
  // trail, which may belong to an error in flight.
  if (in_place_) {
    in_place_.reset();  // closes the file, dropping a failure
  } else if (open_ && failed_.call == nullptr && std::uncaught_exceptions() <= exceptions_at_open_) {
    Finish();
  } else if (open_) {
    Abandon();
  }
  if (replaced_ != tv::platform::kNoFile) tv::platform::CloseFileInBackground(replaced_);
}

void ReplacingFileStream::open(const char* path, bool create, Start start) {
  try {
    if (path == nullptr) throw Exception(error::kBadState, "path is null.");
    if (open_) throw Exception(error::kBadState, "file is already open.");
    tv::platform::Target at;
    if (const int error = tv::platform::ResolveTarget(path, &at)) {
      if (error == ENOENT && !create) throw Exception(error::kFailure, "file not found.");
      path_ = path;
      Raise({"CreateFile()", error});
    }
    // The file is opened in the folder the walk reached, without following
    // a link that took its place since: it is not to lead elsewhere, nor to
    // create anything. The folder stays open until the rename.
    folder_ = at.folder;
    leaf_ = std::move(at.leaf);
    LFIO file;
    try {
      if (tv::platform::PathExistsAt(folder_, leaf_.c_str()) == 0) {
        file.OpenNoFollowAt(folder_, leaf_.c_str(), at.path.c_str());
      } else if (!create) {
        throw Exception(error::kFailure, "file not found.");
      } else if (start == Start::kFileContent) {
        file.CreateNoFollowAt(folder_, leaf_.c_str(), at.path.c_str());
      }
    } catch (...) {
      ReleaseFolder();
      throw;
    }
    const int fd = file.Release();
    if (fd != tv::platform::kNoFile && !tv::platform::IsRegularFile(fd)) {
      tv::platform::CloseFile(fd);
      ReleaseFolder();
      auto stream = std::make_unique<FileStream>();
      stream->open(at.path.c_str(), create);
      in_place_ = std::move(stream);
      open_ = true;
      return;
    }
    path_ = std::move(at.path);
    target_ = fd;
    start_ = start;
    old_size_ = fd != tv::platform::kNoFile && start == Start::kFileContent ? tv::platform::FileSize(fd) : 0;
    exceptions_at_open_ = std::uncaught_exceptions();
    open_ = true;
    if (start == Start::kEmpty) {
      if (const Failure failure = Begin(); failure.call != nullptr) {
        Abandon();
        Raise(failure);
      }
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::ReplacingFileStream::open");
  }
}

ReplacingFileStream::Failure ReplacingFileStream::Begin() {
  if (sidecar_ != tv::platform::kNoFile) return {};
  tv::platform::Sidecar sidecar;
  const int error = tv::platform::CreateSidecar(folder_, leaf_, target_, &sidecar);
  if (error == EPERM && target_ != tv::platform::kNoFile) {
    // The writer may write the file but cannot give a new one its owner:
    // the file is written in place, as a file stream writes it (a whole new
    // content cuts the old one at close).
    sidecar_ = target_;
    writes_in_place_ = true;
    end_ = old_size_;
    return {};
  }
  if (error != 0) return {"CreateFile()", error};
  sidecar_ = sidecar.fd;
  sidecar_name_ = std::move(sidecar.name);
  // The old bytes are the content's until written over (none for kEmpty).
  end_ = old_size_;
  return {};
}

void ReplacingFileStream::Mark(std::uint64_t from, std::uint64_t to) {
  auto it = written_.upper_bound(from);
  if (it != written_.begin() && std::prev(it)->second >= from) {
    --it;
    from = it->first;
    to = std::max(to, it->second);
    it = written_.erase(it);
  }
  while (it != written_.end() && it->first <= to) {
    to = std::max(to, it->second);
    it = written_.erase(it);
  }
  written_.emplace(from, to);
}

// Notes bytes that reached the new file; large pieces start on their way to
// the disk at once, so that the flush at close waits less.
void ReplacingFileStream::Written(std::uint64_t at, std::uint64_t n) {
  Mark(at, at + n);
  if (n >= kLargestBuffer / 4) tv::platform::StartWriteBack(sidecar_, at, n);
}

ReplacingFileStream::Failure ReplacingFileStream::FlushBuffer() {
  if (buffer_length_ == 0) return {};
  const std::size_t n = buffer_length_;
  buffer_length_ = 0;
  if (const int error = tv::platform::WriteFileAt(sidecar_, buffer_.data(), n, buffer_at_)) return {"WriteFile", error};
  Written(buffer_at_, n);
  return {};
}

void ReplacingFileStream::write(const void* src, std::size_t n) {
  // The common case: a piece that continues the buffer and fits in it (a
  // buffer holds bytes only while the new file is open and no write failed).
  if (buffer_length_ != 0 && position_ == buffer_at_ + buffer_length_ && n <= buffer_.size() - buffer_length_ &&
      src != nullptr) {
    std::memcpy(buffer_.data() + buffer_length_, src, n);
    buffer_length_ += n;
    position_ += n;
    end_ = std::max(end_, position_);
    return;
  }
  try {
    if (!open_ || n == 0) return;
    if (src == nullptr) throw Exception(error::kBadState, "buffer is null.");
    if (in_place_) return in_place_->write(src, n);
    if (failed_.call != nullptr) Raise(failed_);
    Failure failure = Begin();
    const std::uint64_t at = position_;
    if (failure.call == nullptr && buffer_length_ != 0 && at != buffer_at_ + buffer_length_) failure = FlushBuffer();
    if (failure.call == nullptr && buffer_length_ + n > buffer_.size()) {
      // The buffer grows for pieces it could hold; a larger one goes past it.
      if (n < kLargestBuffer) {
        std::size_t room = std::max(buffer_.size(), kFirstBuffer);
        while (room < buffer_length_ + n && room < kLargestBuffer) room *= 2;
        if (room > buffer_.size()) buffer_.resize(room);
      }
      if (buffer_length_ + n > buffer_.size()) failure = FlushBuffer();
    }
    if (failure.call == nullptr) {
      if (n > buffer_.size()) {
        // Piece by piece, so that the disk starts on the first while the
        // next is copied.
        const auto* bytes = static_cast<const char*>(src);
        for (std::size_t done = 0; failure.call == nullptr && done < n;) {
          const std::size_t piece = std::min(n - done, kLargestBuffer);
          if (const int error = tv::platform::WriteFileAt(sidecar_, bytes + done, piece, at + done)) {
            failure = {"WriteFile", error};
          } else {
            Written(at + done, piece);
            done += piece;
          }
        }
      } else {
        if (buffer_length_ == 0) buffer_at_ = at;
        std::memcpy(buffer_.data() + buffer_length_, src, n);
        buffer_length_ += n;
      }
    }
    if (failure.call != nullptr) {
      failed_ = failure;
      Raise(failure);
    }
    position_ = at + n;
    end_ = std::max(end_, position_);
  } catch (...) {
    RethrowWithTrail("qor::zo::ReplacingFileStream::write");
  }
}

// Reads the new content at the position: the written ranges from the new
// file, the rest from the old one (zeros past its end).
std::size_t ReplacingFileStream::ReadWritten(char* dst, std::size_t n) {
  if (const Failure failure = FlushBuffer(); failure.call != nullptr) {
    failed_ = failure;
    Raise(failure);
  }
  if (position_ >= end_) return 0;
  const std::uint64_t stop = std::min<std::uint64_t>(end_, position_ + n);
  std::uint64_t at = position_;
  while (at < stop) {
    auto next = written_.upper_bound(at);
    const bool inside = next != written_.begin() && std::prev(next)->second > at;
    const std::uint64_t piece_end = std::min(stop, inside ? std::prev(next)->second
                                                          : next == written_.end() ? stop : next->first);
    const auto piece = static_cast<std::size_t>(piece_end - at);
    char* out = dst + (at - position_);
    std::size_t done = 0;
    if (inside) {
      if (const int error = tv::platform::ReadFileAt(sidecar_, out, piece, at, &done)) Raise({"ReadFile", error});
    } else if (at < old_size_) {
      const auto old = static_cast<std::size_t>(std::min<std::uint64_t>(piece_end, old_size_) - at);
      if (const int error = tv::platform::ReadFileAt(target_, out, old, at, &done)) Raise({"ReadFile", error});
    }
    std::memset(out + done, 0, piece - done);
    at = piece_end;
  }
  const auto count = static_cast<std::size_t>(stop - position_);
  position_ = stop;
  return count;
}

std::size_t ReplacingFileStream::read(void* dst, std::size_t n) {
  try {
    if (!open_ || n == 0) return 0;
    if (dst == nullptr) throw Exception(error::kBadState, "buffer is null.");
    if (in_place_) return in_place_->read(dst, n);
    if (sidecar_ != tv::platform::kNoFile) return ReadWritten(static_cast<char*>(dst), n);
    if (target_ == tv::platform::kNoFile) return 0;
    std::size_t done = 0;
    if (const int error = tv::platform::ReadFileAt(target_, dst, n, position_, &done)) Raise({"ReadFile", error});
    position_ += done;
    return done;
  } catch (...) {
    RethrowWithTrail("qor::zo::ReplacingFileStream::read");
  }
}

void ReplacingFileStream::seek(std::size_t pos) {
  try {
    if (in_place_) return in_place_->seek(pos);
    if (open_) position_ = pos;
  } catch (...) {
    RethrowWithTrail("qor::zo::ReplacingFileStream::seek");
  }
}

std::size_t ReplacingFileStream::tell() {
  if (in_place_) return in_place_->tell();
  return open_ ? position_ : 0;
}

std::size_t ReplacingFileStream::size() {
  try {
    if (in_place_) return in_place_->size();
    if (!open_) return 0;
    if (sidecar_ != tv::platform::kNoFile) return end_;
    return target_ == tv::platform::kNoFile ? 0 : tv::platform::FileSize(target_);
  } catch (...) {
    RethrowWithTrail("qor::zo::ReplacingFileStream::size");
  }
}

// Completes the new file and puts it in the target's place: the bytes not
// written come from the old file, then the file is flushed, renamed over
// the target and the folder flushed. Any failure before the rename removes
// the new file and leaves the old one; one after it leaves the new one and
// is marked moved. The stream is closed afterwards.
ReplacingFileStream::Failure ReplacingFileStream::Finish() {
  if (in_place_) {
    try {
      in_place_->close();
    } catch (...) {
      in_place_.reset();
      open_ = false;
      throw;
    }
    in_place_.reset();
    open_ = false;
    return {};
  }
  if (failed_.call != nullptr) {
    const Failure failure = failed_;
    Abandon();
    return failure;
  }
  Failure failure;
  bool replaced = false;  // the new file took the old one's name
  if (writes_in_place_) {
    failure = FinishInPlace();
  } else if (sidecar_ != tv::platform::kNoFile) {
    failure = FlushBuffer();
    // The gaps below the old end that no write covered.
    if (failure.call == nullptr) failure = FillGaps(old_size_, false);
    // The last write of a writer without privilege cleared the set-id bits.
    if (failure.call == nullptr && target_ != tv::platform::kNoFile) {
      if (const int error = tv::platform::RestoreMode(sidecar_, target_)) failure = {"FlushFileBuffers()", error};
    }
    if (failure.call == nullptr) {
      if (const int error = tv::platform::SyncFile(sidecar_)) failure = {"FlushFileBuffers()", error};
    }
    if (failure.call == nullptr) {
      // A failure after the rename (the folder's flush) leaves the new file
      // in place: the stream counts as replaced, and the error says so.
      if (const int error = tv::platform::ReplaceFileAt(folder_, sidecar_name_.c_str(), leaf_.c_str(), &replaced)) {
        failure = {replaced ? "FlushFileBuffers()" : "MoveFileEx()", error, replaced};
      }
      // Another writer's leftovers go once this one is in place.
      if (replaced) tv::platform::RemoveStaleSidecars(folder_, leaf_, sidecar_);
    }
    if (!replaced) {
      tv::platform::RemoveFileAt(folder_, sidecar_name_.c_str());
      tv::platform::CloseFile(sidecar_);
    } else if (const int error = tv::platform::CloseFile(sidecar_); error != 0 && failure.call == nullptr) {
      failure = {"CloseHandle()", error, true};
    }
    sidecar_ = tv::platform::kNoFile;
  }
  if (target_ != tv::platform::kNoFile) {
    if (replaced) {
      // The old file has no name left: the system frees its blocks when it
      // is closed, which can wait for the disk (a discard) and hold up the
      // flushes of the save's other files. It goes when the stream does, on
      // a thread of its own.
      replaced_ = target_;
    } else if (const int error = tv::platform::CloseFile(target_); failure.call == nullptr && error != 0) {
      failure = {"CloseHandle()", error};
    }
    target_ = tv::platform::kNoFile;
  }
  written_.clear();
  std::vector<char>().swap(buffer_);
  buffer_length_ = 0;
  ReleaseFolder();
  open_ = false;
  return failure;
}

// The bytes below end that no write covered: the old file's (a new file's
// gaps) or zeros (a whole new content written in place over old bytes).
ReplacingFileStream::Failure ReplacingFileStream::FillGaps(std::uint64_t end, bool zeros) {
  static const std::vector<char> kZeros(std::size_t{64} << 10, '\0');
  std::uint64_t at = 0;
  for (auto it = written_.begin(); at < end; ++it) {
    const std::uint64_t gap_end = it == written_.end() ? end : std::min(it->first, end);
    for (std::uint64_t from = at; from < gap_end;) {
      const std::uint64_t n = zeros ? std::min<std::uint64_t>(gap_end - from, kZeros.size()) : gap_end - from;
      const int error = zeros ? tv::platform::WriteFileAt(sidecar_, kZeros.data(), static_cast<std::size_t>(n), from)
                              : tv::platform::CopyFileRange(target_, sidecar_, from, n);
      if (error != 0) return {"WriteFile", error};
      from += n;
    }
    if (it == written_.end()) break;
    at = std::max(at, it->second);
  }
  return {};
}

// Completes a file written in place: a whole new content reads zeros in
// its gaps and loses the older tail past its end; then the file is flushed.
// The descriptor is the target's, closed with it.
ReplacingFileStream::Failure ReplacingFileStream::FinishInPlace() {
  Failure failure = FlushBuffer();
  if (failure.call == nullptr && start_ == Start::kEmpty) {
    failure = FillGaps(std::min<std::uint64_t>(end_, tv::platform::FileSize(target_)), true);
    if (failure.call == nullptr) {
      if (const int error = tv::platform::ResizeFile(target_, end_)) failure = {"WriteFile", error};
    }
  }
  if (failure.call == nullptr) {
    if (const int error = tv::platform::SyncFile(target_)) failure = {"FlushFileBuffers()", error};
  }
  sidecar_ = tv::platform::kNoFile;
  writes_in_place_ = false;
  return failure;
}

void ReplacingFileStream::Abandon() {
  if (writes_in_place_) {
    // What was written in place stays: there is no old file to go back to.
    sidecar_ = tv::platform::kNoFile;
    writes_in_place_ = false;
  } else if (sidecar_ != tv::platform::kNoFile) {
    tv::platform::RemoveFileAt(folder_, sidecar_name_.c_str());
    tv::platform::CloseFile(sidecar_);
    sidecar_ = tv::platform::kNoFile;
  }
  if (target_ != tv::platform::kNoFile) {
    tv::platform::CloseFile(target_);
    target_ = tv::platform::kNoFile;
  }
  written_.clear();
  std::vector<char>().swap(buffer_);
  buffer_length_ = 0;
  ReleaseFolder();
  open_ = false;
}

void ReplacingFileStream::ReleaseFolder() {
  if (folder_ == tv::platform::kNoFile) return;
  tv::platform::CloseDirectory(folder_);
  folder_ = tv::platform::kNoFile;
}

void ReplacingFileStream::close() {
  try {
    if (!open_) return;
    if (const Failure failure = Finish(); failure.call != nullptr) Raise(failure);
  } catch (...) {
    RethrowWithTrail("qor::zo::ReplacingFileStream::close");
  }
}

void ReplacingFileStream::Raise(Failure failure) const {
  if (failure.error == tv::platform::kErrorDiskFull && std::strcmp(failure.call, "WriteFile") == 0) {
    throw Exception(error::kFileAccess, "not enough disk space.");
  }
  const std::string text = std::string(failure.call) + " error.(" + path_ + " code=" + std::to_string(failure.error) +
                           ")" + (failure.moved ? tv::platform::kNewContentInPlace : "");
  throw Exception(error::kFileAccess, text.c_str());
}

}  // namespace qor::zo
