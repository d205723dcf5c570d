#pragma once
// File and directory operations of the common utility library, and
// formatting into a string. Paths are UTF-8 byte strings with "/" separators.
#include "common/lstring.h"

class LFIO {
 public:
  // Size of the buffer GetLockedProcess writes (text of at most 1007 bytes).
  static constexpr int kMessageSize = 1008;

  // 0 when the path exists, -1 otherwise.
  static int Access(const char* path);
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
};

// out receives the printf-formatted text; returns 0. Raises 0x900DF000 when
// formatting fails.
int gSprintfString(LString& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
