/*
 * Forwards stream calls to one LFIO object, made in the constructor and kept for the stream's
 * life; the open state is asked of it, not stored here. read and write test IsOpen themselves,
 * while seek, tell, size, flush and close leave the closed case to LFIO. Outside tell and the
 * destructor, failures pass through RethrowWithTrail, which gets the method's name.
 */
#include "engine/base/file_stream.h"

#include "common/lexception.h"
#include "common/lfio.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo {
FileStream::FileStream() : file_(std::make_unique<LFIO>()) {}

FileStream::~FileStream() {
  // No Exception is made here: its constructor would overwrite the thread's
  // trail, which may belong to an error in flight.
  try {
    file_->Close();
  } catch (LException* e) {
    // The exception arrives by pointer, so this handler has to release it.
    if (e != nullptr) e->Delete();
  } catch (...) {
  }
}

void FileStream::open(const char* path, bool create) {
  try {
    if (path == nullptr) throw Exception(error::kBadState, "path is null.");
    if (file_->IsOpen()) throw Exception(error::kBadState, "file is already open.");
    // Create is reached only when Access does not return 0, which keeps an existing file's
    // content.
    if (LFIO::Access(path) == 0) {
      file_->Open(path);
    } else if (create) {
      file_->Create(path);
    } else {
      throw Exception(error::kFailure, "file not found.");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::FileStream::open");
  }
}

std::size_t FileStream::read(void* dst, std::size_t n) {
  try {
    // Tested before the pointer, so read(nullptr, 0) returns 0 instead of throwing.
    if (!file_->IsOpen() || n == 0) return 0;
    if (dst == nullptr) throw Exception(error::kBadState, "buffer is null.");
    return file_->Read(dst, n);
  } catch (...) {
    // Must not return: no result follows it.
    RethrowWithTrail("qor::zo::FileStream::read");
  }
}

void FileStream::write(const void* src, std::size_t n) {
  try {
    if (!file_->IsOpen() || n == 0) return;
    if (src == nullptr) throw Exception(error::kBadState, "buffer is null.");
    file_->Write(src, n);
  } catch (...) {
    RethrowWithTrail("qor::zo::FileStream::write");
  }
}

void FileStream::seek(std::size_t pos) {
  try {
    file_->Seek(pos);
  } catch (...) {
    RethrowWithTrail("qor::zo::FileStream::seek");
  }
}

std::size_t FileStream::tell() { return file_->Tell(); }

std::size_t FileStream::size() {
  try {
    return file_->Size();
  } catch (...) {
    RethrowWithTrail("qor::zo::FileStream::size");
  }
}

void FileStream::flush() {
  try {
    file_->Flush();
  } catch (...) {
    RethrowWithTrail("qor::zo::FileStream::flush");
  }
}

void FileStream::close() {
  try {
    file_->Close();
  } catch (...) {
    RethrowWithTrail("qor::zo::FileStream::close");
  }
}

}  // namespace qor::zo
