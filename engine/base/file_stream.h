#pragma once
// The stream over a file on disk, through the common library's LFIO. Paths
// are UTF-8 and may be of any length.
//
// The file is opened for reading and writing and never truncated: an
// existing file keeps its content and writes overwrite from position 0.
// While no file is open, read, tell and size return 0 and write and seek do
// nothing. A short write is completed or fails; reads and writes of any size
// are split into pieces the system takes.
//
// Errors leave as qor::zo::Exception with the trail names
// "qor::zo::FileStream::open", "...::read", "...::write", "...::seek",
// "...::size", "...::flush", "...::close": a missing file without create is
// 0x9005FFFF "file not found."; failures of the file layer, a failing seek
// among them, are 0x9000F401 with the layer's texts. The destructor closes a
// file still open and never throws, so a failing close there is dropped: a
// writer that must know its bytes are on the disk calls flush and close.
#include <cstddef>
#include <memory>

#include "engine/base/stream.h"

class LFIO;

namespace qor::zo {

class FileStream : public Stream {
 public:
  FileStream();
  ~FileStream() override;

  // Opens path, creating an empty file when it does not exist and create is
  // set. A stream opens one file in its life: a second open fails with
  // 0x9020FFFF "file is already open.".
  void open(const char* path, bool create);

  std::size_t read(void* dst, std::size_t n) override;
  void write(const void* src, std::size_t n) override;
  // Beyond the end is allowed: a later write extends the file.
  void seek(std::size_t pos) override;
  std::size_t tell() override;
  std::size_t size() override;

  // Flushes the written bytes to the disk; nothing while no file is open.
  void flush();
  // Closes the file, reporting a failing close; the stream counts as closed
  // afterwards either way. Nothing while no file is open.
  void close() override;

 private:
  std::unique_ptr<LFIO> file_;
};

}  // namespace qor::zo
