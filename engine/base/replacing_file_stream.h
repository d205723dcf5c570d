#pragma once
// The stream over a file on disk that the default file callbacks hand out:
// what it writes reaches the file whole or not at all.
//
// Over an existing regular file (opened for reading and writing, so a file
// the caller may not write is refused as before) nothing is written in
// place: the first write creates a new file beside the target, exclusively,
// at a name no one can predict (platform/sidecar.h), with the target's
// owner, group and mode; a close without error gives it every byte of the
// old file that was not written, gives it the target's mode again (a write
// by the owner without privilege clears the set-id bits), flushes it,
// renames it over the target and flushes the folder. As a file opened in
// place, the new file keeps every old byte not written over and ends at the
// old end or past the furthest byte written: a header patched at position 0
// keeps the body behind it, a write at the end appends (a kEmpty start has
// no old bytes). A stream that wrote nothing leaves the file as it was.
// Reads see the old bytes with the writes laid over them. Writes are
// buffered, so a save of many small pieces makes a few large writes; each
// piece of a megabyte or more starts on its way to the disk as soon as it
// is written, so that the flush at close waits less. The old file, once
// replaced, is let go when the stream is destroyed, on a thread of its own:
// freeing its blocks can wait for the disk (a discard) and hold up the
// flushes of a save's other files, and is no part of the save. That close
// is not reported (the file was only read).
//
// Symbolic links in every part of the path are followed and the file they
// lead to is rewritten in that file's folder, where the kernel's protection
// of links in shared folders would follow them (platform/sidecar.h): in a
// sticky world-writable folder a link of another user than the writer and
// the folder's owner is refused ("CreateFile()", code EACCES), and a link
// at the last part to no file creates nothing (code ENOENT; "file not
// found." without create). The folder reached is held open from open() to
// the rename: the file, its sidecar and the rename stay in it whatever
// takes its name meanwhile. In such a folder an old file of another user
// than those two is not the writer's to replace either: it can be read,
// and the first write fails with "CreateFile()" and code EACCES. A second
// hard link of the file keeps the old content: the cost of a rewrite that
// is never seen half-done. A target that is no regular file (a device, a
// pipe) is written in place, as a FileStream writes it.
//
// A writer that may write the old file but cannot give a new one its owner
// or group (no privilege to, EPERM) writes the file in place instead of
// changing its owner: the writes go to the file itself, so owner, group,
// mode (less the set-id bits the system clears at such a write) and hard
// links stay, and close() flushes it (for kEmpty it first gives the gaps
// zeros and cuts an older tail). Such a save is not whole-or-nothing: a
// crash or a failing write leaves the bytes written so far over the old
// content, as a FileStream would, and an abandoned stream leaves them too.
//
// close() finishes the file and reports a failing write, flush, close or
// rename (0x9000F401 with the file layer's texts); the stream is closed
// afterwards either way. A failure before the rename ("MoveFileEx()" for
// the rename itself) leaves the old file whole. One after it, the folder's
// flush ("FlushFileBuffers()") or the new file's close ("CloseHandle()"),
// leaves the new file in place and the stream replaced, and its text ends
// with "; the new content is in place.", so that a caller does not roll
// back a save that took effect. The destructor finishes a stream that was
// not closed and drops a failure, unless it runs while an exception unwinds
// (or a write already failed): then the new file is removed and the old one
// stays, so a save that failed half-way never replaces it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/file_stream.h"
#include "engine/base/stream.h"

namespace qor::zo {

class ReplacingFileStream : public Stream {
 public:
  // Where the content starts: the file's bytes, or nothing (a rewrite of
  // the whole file, whose new text then replaces it even when empty).
  enum class Start { kFileContent, kEmpty };

  ReplacingFileStream();
  ~ReplacingFileStream() override;

  // Opens path. A missing file fails with 0x9005FFFF "file not found."
  // unless create is set; then kFileContent creates it empty now, and
  // kEmpty lets it appear first when the stream is closed.
  void open(const char* path, bool create, Start start);

  std::size_t read(void* dst, std::size_t n) override;
  void write(const void* src, std::size_t n) override;
  // Beyond the end is allowed: a later write extends the file.
  void seek(std::size_t pos) override;
  std::size_t tell() override;
  std::size_t size() override;
  void close() override;

 private:
  struct Failure {
    const char* call = nullptr;  // nullptr: no failure
    int error = 0;
    bool moved = false;  // after the new file took the old one's name
  };

  Failure Begin();
  Failure FlushBuffer();
  Failure Finish();
  Failure FillGaps(std::uint64_t end, bool zeros);
  Failure FinishInPlace();
  void Abandon();
  void ReleaseFolder();
  void Mark(std::uint64_t from, std::uint64_t to);
  void Written(std::uint64_t at, std::uint64_t n);
  std::size_t ReadWritten(char* dst, std::size_t n);
  [[noreturn]] void Raise(Failure failure) const;

  std::unique_ptr<FileStream> in_place_;  // a target that is no regular file
  bool open_ = false;
  std::string path_;  // the file replaced, links at its last part followed
  int folder_ = -1;   // the folder holding it, open from open to the rename
  std::string leaf_;  // its name there
  int target_ = -1;   // the old file, or -1
  int sidecar_ = -1;  // the new file once something is written (target_ in place)
  bool writes_in_place_ = false;  // the writes go to the old file itself
  Start start_ = Start::kFileContent;
  int replaced_ = -1;  // the old file once replaced, closed with the stream
  std::string sidecar_name_;  // in the folder
  std::uint64_t old_size_ = 0;
  std::uint64_t end_ = 0;  // the new file's length
  std::uint64_t position_ = 0;
  std::map<std::uint64_t, std::uint64_t> written_;  // ranges in the new file
  std::vector<char> buffer_;
  std::uint64_t buffer_at_ = 0;
  std::size_t buffer_length_ = 0;
  Failure failed_;  // a write that failed: the stream only closes
  int exceptions_at_open_ = 0;
};

}  // namespace qor::zo
