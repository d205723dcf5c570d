#pragma once
// File and directory operations of the common utility library, and
// formatting into a string. Paths are UTF-8 byte strings with "/" separators.
//
// An LFIO object is also one open file: Open or Create, then Read, Write,
// Seek, Tell, Size and Close. Failures raise LException 0x9000F401 with the
// step's name appended ("LFIO::Open(path) : " and the locking-process report,
// "LFIO::Create(path) : " and the report, "LFIO::Read", "LFIO::Write",
// "LFIO::Close", "LFIO::Seek", "LFIO::Flush", "LFIO::Rename"); a standard
// exception inside a step becomes 0x9005FFFF.
// Error texts are cut at 1007 characters. While no file is open, Read, Tell
// and Size return 0 and Write and Seek do nothing.
#include <cstddef>
#include <cstdint>

#include "common/lstring.h"

class LFIO {
 public:
  // Size of the buffer GetLockedProcess writes (text of at most 1007 bytes).
  static constexpr int kMessageSize = 1008;

  LFIO();
  // Closes a file that is still open; reports nothing.
  ~LFIO();
  LFIO(const LFIO&) = delete;
  LFIO& operator=(const LFIO&) = delete;

  // Opens an existing file for reading and writing, position 0.
  void Open(const char* path);
  // Opens the file, creating it empty when it does not exist. An existing
  // file keeps its content.
  void Create(const char* path);
  // Open and Create with their errors, except that a symbolic link at the
  // path's last part is neither followed nor created through: the open
  // fails with ELOOP. For a path whose links were resolved already, which
  // must not lead elsewhere since.
  void OpenNoFollow(const char* path);
  void CreateNoFollow(const char* path);
  // The same for the file leaf in the open folder: path names it in errors.
  void OpenNoFollowAt(int folder, const char* leaf, const char* path);
  void CreateNoFollowAt(int folder, const char* leaf, const char* path);
  // Reads up to n bytes at the position; fewer only at the end of the file.
  std::size_t Read(void* dst, std::size_t n);
  // Writes all n bytes at the position; a full disk raises "not enough disk
  // space.".
  void Write(const void* src, std::size_t n);
  // Sets the position from the start. A failure raises: left unreported,
  // the next write would land elsewhere and a wrong file pass as written.
  void Seek(std::uint64_t pos);
  // Flushes the written bytes to the disk.
  void Flush();
  std::uint64_t Tell() const;
  std::uint64_t Size() const;
  // Closes the file. The file counts as closed afterwards even when the
  // system reports an error (the descriptor is released either way).
  void Close();

  // Gives the open file up without closing it: the caller owns the returned
  // descriptor (-1 when none is open), and this object holds none.
  int Release();

  bool IsOpen() const { return handle_ >= 0; }
  // The path of the open file; empty while none is open.
  const char* GetPath() const { return path_.c_str(); }

  // 0 when the path exists, -1 otherwise.
  static int Access(const char* path);
  // Renames the file from over the file to in one step (the folder flushed
  // afterwards). A failing move leaves to as it was ("MoveFileEx()"); a
  // failing flush of the folder after it is reported as "FlushFileBuffers()"
  // with the note that the new content is in place.
  static void Rename(const char* from, const char* to);
  // Removes the file; 0 on success, -1 otherwise. Reports nothing.
  static int Remove(const char* path);
  // Creates the directory (mode 0755). Nonzero on success; 183 when it
  // already exists and errorIfExists is false; otherwise raises 0x9000F401.
  static int Mkdir(const char* path, bool errorIfExists);
  // Removes the directory and everything below it, depth first, never
  // following symbolic links (a link is removed, its target left alone).
  // Entries that cannot be removed stay. Nonzero when the directory itself
  // was removed.
  static int DeleteDirectory(const char* path);
  // out (at least kMessageSize bytes) receives a text naming the process
  // that holds the file open, or why none could be named.
  static void GetLockedProcess(const char* path, char* out);

 private:
  // At leaf in folder when folder is an open descriptor, else at path.
  void OpenFile(const char* path, bool create, bool follow_final_link, int folder = -1, const char* leaf = nullptr);

  int handle_;
  LString path_;
};

// out receives the printf-formatted text; returns 0. Raises 0x900DF000 when
// formatting fails.
int gSprintfString(LString& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
