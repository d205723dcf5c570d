#pragma once
// File-system operations the common utility library needs: existence test,
// directory creation, recursive removal, the report of which processes hold
// a file open, reading, writing and flushing files by descriptor, replacing
// one file by another, and a seam that makes file calls fail for tests.
// Paths are UTF-8 byte strings with "/" separators; paths longer than
// PATH_MAX are reached directory by directory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tv::platform {

// Error numbers reported where callers compare Windows codes.
inline constexpr int kErrorAlreadyExists = 183;  // ERROR_ALREADY_EXISTS
inline constexpr int kErrorMoreData = 234;       // ERROR_MORE_DATA
inline constexpr int kErrorDiskFull = 112;       // ERROR_DISK_FULL

// The descriptor value of a file that is not open.
inline constexpr int kNoFile = -1;

// Directory modes.
inline constexpr unsigned kDirectoryMode = 0755;
inline constexpr unsigned kPrivateDirectoryMode = 0700;

// 0 when the path exists, -1 otherwise (a null path does not exist).
int PathExists(const char* path);
// PathExists of the name in the open folder dir, a link not followed.
int PathExistsAt(int dir, const char* name);

// Opens the file for reading and writing (close-on-exec), creating it with
// mode 0666 less the umask when create is set and it does not exist. An
// existing file is never truncated; the position is 0. Without
// follow_final_link a symbolic link at the path's last part is neither
// followed nor created through: the open fails with ELOOP. Returns the
// descriptor, or kNoFile with *error set to the errno value.
int OpenFile(const char* path, bool create, int* error, bool follow_final_link = true);
// OpenFile of the name leaf in the open folder dir, never through a link.
int OpenFileAt(int dir, const char* leaf, bool create, int* error);

// Reads from the position until n bytes are read or the end of the file;
// *done receives the count. Returns 0 or the errno value. Each call to the
// system moves at most 1 GiB.
int ReadFile(int fd, void* dst, std::size_t n, std::size_t* done);

// Writes all n bytes at the position, looping over short writes. Returns 0,
// kErrorDiskFull when the disk or quota is full, or the errno value (EIO for
// a write that makes no progress).
int WriteFile(int fd, const void* src, std::size_t n);

// Sets the position from the start of the file; false when it failed, with
// *error (when given) set to the errno value.
bool SeekFile(int fd, std::uint64_t pos, int* error = nullptr);
// The position, or 0 when it cannot be read.
std::uint64_t FilePosition(int fd);
// Whether the descriptor is a regular file (not a device, pipe or folder).
bool IsRegularFile(int fd);
// The size, or 0 when it cannot be read.
std::uint64_t FileSize(int fd);
// Closes the descriptor. Returns 0 or the errno value; the descriptor is
// released either way and must not be closed again.
int CloseFile(int fd);
// Flushes the file's data and metadata to the device (fsync). Returns 0 or
// the errno value.
int SyncFile(int fd);

// Closes the descriptor of a file that lost its last name (replaced by a
// rename) on a short thread of its own and returns at once: the system frees
// such a file's blocks and cached pages when its last descriptor goes, which
// takes milliseconds a writer need not wait for (a file system that
// discards freed blocks waits for the disk, holding up other flushes). For
// descriptors that were only read: the close's result is dropped, and it is
// not seen by the test seam. Closes here when no thread can be started and
// in the child of a fork (which starts no threads).
void CloseFileInBackground(int fd);

// Positional forms: they neither use nor move the descriptor's position.
// ReadFileAt reads until n bytes or the end of the file (*done the count);
// WriteFileAt writes all n bytes, reporting as WriteFile does.
int ReadFileAt(int fd, void* dst, std::size_t n, std::uint64_t pos, std::size_t* done);
int WriteFileAt(int fd, const void* src, std::size_t n, std::uint64_t pos);
// Copies n bytes at pos of from into to at the same position, in the
// kernel. Reports as WriteFile does (counted as a write by the test seam);
// a source shorter than pos + n is EIO.
int CopyFileRange(int from, int to, std::uint64_t pos, std::uint64_t n);

// Starts writing the range's dirty pages to the device without waiting, so
// that a later SyncFile has less to wait for. Failures are left for
// SyncFile to report.
void StartWriteBack(int fd, std::uint64_t pos, std::uint64_t n);

// Opens the directory for reading (close-on-exec), for the *at calls and a
// flush. Returns the descriptor, or kNoFile with *error set.
int OpenDirectory(const char* path, int* error);
// Closes a directory descriptor (not seen by the test seam).
void CloseDirectory(int fd);

// Renames the file from over the path to in one step (a reader sees the old
// file or the new one, never neither), then flushes the directory that
// holds to, so that the new name survives a crash. Both paths must lie in
// one file system. Returns 0 or the errno value. *moved (when given) tells
// whether the rename was done: a failing rename leaves to as it was, while
// an error with *moved set is the folder's (its open or flush) and to
// already holds the new file. A failed flush is not retried: the system
// reports a write-back error once, so a second flush would pass falsely.
int ReplaceFile(const char* from, const char* to, bool* moved = nullptr);
// ReplaceFile of two names in the open folder dir, which it flushes.
int ReplaceFileAt(int dir, const char* from, const char* to, bool* moved = nullptr);

// Added to the text of an error that comes after the rename of a
// replacement, which callers must not take for a failed move.
inline constexpr const char* kNewContentInPlace = "; the new content is in place.";
// Removes the file (never a directory). Returns 0 or the errno value.
int RemoveFile(const char* path);
// RemoveFile of the name in the open folder dir.
int RemoveFileAt(int dir, const char* name);
// Sets the file's length (cutting it or adding zeros). Returns 0 or the
// errno value.
int ResizeFile(int fd, std::uint64_t size);

// The calls a test can make fail.
enum class FileCall { kWrite, kSeek, kSync, kClose, kRename };
// Makes the nth call of that kind from now on (1: the next one, counted over
// all threads) fail with the errno value error, once: it does none of its
// work, except that a failing close still releases the descriptor, and a
// write reports error as WriteFile reports that errno. nth 0 removes the
// fault. Each kind holds one fault at a time.
void FailFileCallForTesting(FileCall call, unsigned nth, int error);

// How many calls of that kind were made since the process started (over
// all threads), failing ones included.
unsigned long FileCallsForTesting(FileCall call);
// Kills the process (SIGKILL) at the nth call of any of those kinds from now
// on, before the call does its work; 0 removes the stop. For a forked child
// that must die half-way through a file operation.
void StopAtFileCallForTesting(unsigned nth);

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

// Removes everything inside the directory, depth first, the way
// RemoveDirectoryTree does (links removed as links, never followed); the
// directory itself stays. Returns 0, or the errno value when the directory
// cannot be opened (a symbolic link to a directory is not opened either).
int EmptyDirectoryTree(const char* path);

// Whether the file system holding the path is NTFS (by its statfs type:
// the ntfs and ntfs3 drivers). Returns false with *error set to the errno
// value when the file system cannot be asked.
bool IsNtfsVolume(const char* path, bool* ntfs, int* error);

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
