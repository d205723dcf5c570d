#pragma once
// File-system operations the common utility library needs: existence test,
// directory creation, recursive removal and the report of which processes
// hold a file open. Paths are UTF-8 byte strings with "/" separators.
#include <cstddef>
#include <string>
#include <vector>

namespace tv::platform {

// Error numbers reported where callers compare Windows codes.
inline constexpr int kErrorAlreadyExists = 183;  // ERROR_ALREADY_EXISTS
inline constexpr int kErrorMoreData = 234;       // ERROR_MORE_DATA

// Directory modes.
inline constexpr unsigned kDirectoryMode = 0755;
inline constexpr unsigned kPrivateDirectoryMode = 0700;

// 0 when the path exists, -1 otherwise (a null path does not exist).
int PathExists(const char* path);

// Creates one directory. Returns 0 on success, kErrorAlreadyExists when
// something of that name already exists, otherwise the errno value.
int MakeDirectory(const char* path, unsigned mode);

// Removes the directory and everything below it, depth first. Symbolic links
// are removed as links and never followed, at any level: the walk goes
// through directory descriptors (openat with O_NOFOLLOW | O_DIRECTORY,
// unlinkat), so a directory swapped for a link while the walk runs is not
// entered. An entry that cannot be removed stays. Returns true when the
// directory itself was removed.
bool RemoveDirectoryTree(const char* path);

struct FileHolder {
  int pid = 0;
  std::string name;  // the process name from /proc/<pid>/comm
};

enum class HolderScanStatus {
  kOk,            // holders lists every process that holds the file
  kScanFailed,    // the process table could not be read
  kLookupFailed,  // the file could not be identified
  kTooMany,       // more than the requested number of processes hold it
};

struct HolderScanResult {
  HolderScanStatus status = HolderScanStatus::kOk;
  int error = 0;  // errno, or kErrorMoreData for kTooMany
  std::vector<FileHolder> holders;  // ascending process id
};

// Finds the processes that hold the file open by scanning /proc/*/fd and
// comparing device and inode numbers. Processes whose descriptors cannot be
// read are not seen. A path that does not exist is held by nobody.
HolderScanResult FindFileHolders(const char* path, std::size_t max_holders);

}  // namespace tv::platform
