/*
 * Wraps the Linux file calls in functions that mostly return 0 or an errno value, with a few
 * conditions mapped to the layer's own codes. Most functions that take a path first resolve it
 * through Anchor, which yields a directory descriptor and a short remaining path for the *at
 * calls; the others work on a descriptor the caller owns. Writes, seeks, closes, syncs and renames
 * pass through InjectedError, whose process-wide atomic counters let a test count them, make one
 * fail or kill the process at one. FindFileHolders instead walks /proc to find which processes
 * have a file open.
 */
#include "platform/files.h"

#include "platform/thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tv::platform {
namespace {

// O_NOFOLLOW makes the open fail on a symbolic link, so emptying a tree never wanders into a
// directory that a link points to.
constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::size_t kMaxIoChunk = std::size_t{1} << 30;

// The directory that holds the last part of a path, so that paths longer
// than PATH_MAX can be used through the *at calls: a short path is used as
// it stands (relative to the working directory); a long one is opened
// directory by directory, each step shorter than PATH_MAX.
class Anchor {
 public:
  // leaf_ points into the caller's text, so path must outlive the Anchor. Callers check error()
  // before they use dir() and leaf(), which are not meaningful after a failed step.
  explicit Anchor(const char* path) : leaf_(path) {
    if (std::strlen(path) < PATH_MAX) return;
    const char* rest = path;
    while (std::strlen(rest) >= PATH_MAX) {
      // The last "/" that leaves a step shorter than PATH_MAX.
      const char* cut = nullptr;
      for (const char* p = rest; p < rest + PATH_MAX - 1; ++p) {
        if (*p == '/') cut = p;
      }
      // A single name too long for one step cannot be split any further.
      if (cut == nullptr) {
        error_ = ENAMETOOLONG;
        return;
      }
      // The cut is at the start only for a leading "/" with no later one in reach; the step is
      // then the root itself, since an empty name would not open.
      const std::string step = cut == rest ? std::string("/") : std::string(rest, cut);
      // O_PATH needs no read permission on the directory, only the right to pass through it, as an
      // ordinary path lookup does.
      const int fd = openat(dir_, step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        error_ = errno;
        return;
      }
      // The previous directory is closed only now because the openat above was relative to it.
      // AT_FDCWD is a marker, not a descriptor to close.
      if (dir_ != AT_FDCWD) close(dir_);
      dir_ = fd;
      rest = cut;
      while (*rest == '/') ++rest;
    }
    // Nothing is left when the path ended in slashes right after the last step; "." then names the
    // directory just opened.
    leaf_ = *rest != '\0' ? rest : ".";
  }
  ~Anchor() {
    if (dir_ != AT_FDCWD) close(dir_);
  }
  Anchor(const Anchor&) = delete;
  Anchor& operator=(const Anchor&) = delete;

  int error() const { return error_; }  // errno of a failed step, else 0
  int dir() const { return dir_; }
  const char* leaf() const { return leaf_; }

 private:
  int dir_ = AT_FDCWD;
  const char* leaf_;
  int error_ = 0;
};

// The faults a test installed, one per kind of call: the calls left before
// the failing one (0: none) and its errno value.
struct InjectedFault {
  std::atomic<unsigned> countdown{0};
  std::atomic<int> error{0};
};
// Indexed by the value of FileCall, as is call_counts, so kRename must stay the highest value of
// that enum.
InjectedFault injected_faults[static_cast<int>(FileCall::kRename) + 1];

std::atomic<unsigned long> call_counts[static_cast<int>(FileCall::kRename) + 1];
std::atomic<unsigned> calls_before_stop{0};

// The errno value this call fails with, or 0 when it runs.
int InjectedError(FileCall call) {
  call_counts[static_cast<int>(call)].fetch_add(1, std::memory_order_relaxed);
  // This countdown is shared by all kinds of call. The exchange gives each number to one thread
  // only, and the thread that takes 1 kills the process before its file call runs.
  unsigned stop = calls_before_stop.load(std::memory_order_acquire);
  while (stop != 0) {
    if (calls_before_stop.compare_exchange_weak(stop, stop - 1, std::memory_order_acq_rel)) {
      if (stop == 1) kill(getpid(), SIGKILL);
      break;
    }
  }
  InjectedFault& fault = injected_faults[static_cast<int>(call)];
  // Works like the countdown above, but for one kind of call. From 3, two calls run and the third
  // gets the error; the count then rests at 0, so the fault strikes once.
  unsigned left = fault.countdown.load(std::memory_order_acquire);
  while (left != 0) {
    if (fault.countdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
      return left == 1 ? fault.error.load(std::memory_order_relaxed) : 0;
    }
  }
  return 0;
}

// A full disk and an exhausted quota become one code, so callers have a single case to test for.
int WriteError(int error) { return error == ENOSPC || error == EDQUOT ? kErrorDiskFull : error; }

// Reads or writes n bytes at pos (kAtPosition: at the descriptor's
// position), looping over short transfers.
constexpr std::int64_t kAtPosition = -1;

// Returns 0 at the end of the file as well, so a caller learns of a short read only from done.
// done is set after an error too, to the bytes read before it.
int ReadLoop(int fd, void* dst, std::size_t n, std::int64_t pos, std::size_t* done) {
  std::size_t total = 0;
  int error = 0;
  char* bytes = static_cast<char*>(dst);
  while (total < n) {
    const std::size_t chunk = std::min(n - total, kMaxIoChunk);
    const ssize_t got = pos == kAtPosition ? read(fd, bytes + total, chunk)
                                           : pread(fd, bytes + total, chunk, static_cast<off_t>(pos + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;  // end of file
    total += static_cast<std::size_t>(got);
  }
  if (done != nullptr) *done = total;
  return error;
}

int WriteLoop(int fd, const void* src, std::size_t n, std::int64_t pos) {
  // Asked once for the whole transfer, not for each chunk, so a test's count does not depend on
  // how the kernel splits the data.
  if (const int injected = InjectedError(FileCall::kWrite)) return WriteError(injected);
  const char* bytes = static_cast<const char*>(src);
  std::size_t total = 0;
  while (total < n) {
    const std::size_t chunk = std::min(n - total, kMaxIoChunk);
    const ssize_t put = pos == kAtPosition ? write(fd, bytes + total, chunk)
                                           : pwrite(fd, bytes + total, chunk, static_cast<off_t>(pos + total));
    if (put < 0) {
      if (errno == EINTR) continue;
      return WriteError(errno);
    }
    // Without this exit, a call that keeps writing nothing would loop forever.
    if (put == 0) return EIO;
    total += static_cast<std::size_t>(put);
  }
  return 0;
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the directory open at dir_fd, which it takes over and closes.
void EmptyDirectory(int dir_fd) {
  // From here the stream owns dir_fd, and closedir closes it. The *at calls below still use the
  // number while the stream is open.
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return;
  }
  // Removing entries while reading can make readdir skip some; read until a
  // pass removes nothing new.
  bool removed_any = true;
  while (removed_any) {
    removed_any = false;
    rewinddir(dir);
    while (dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (IsDotOrDotDot(name)) continue;
      bool is_dir = entry->d_type == DT_DIR;
      // Some file systems do not report the type in the entry, so it is looked up, without
      // following a link.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        is_dir = S_ISDIR(st.st_mode);
      }
      if (is_dir) {
        const int child = openat(dir_fd, name, kDirOpenFlags);
        if (child >= 0) {
          EmptyDirectory(child);
          // Fails while anything is left inside the child. Only a removal that worked asks for
          // another pass, so an entry that cannot be removed does not keep the loop going.
          if (unlinkat(dir_fd, name, AT_REMOVEDIR) == 0) removed_any = true;
          continue;
        }
        // Replaced by something that is not a directory: remove it as such.
        if (errno != ELOOP && errno != ENOTDIR) continue;
      }
      if (unlinkat(dir_fd, name, 0) == 0) removed_any = true;
    }
  }
  closedir(dir);
}

bool IsNumber(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// The process may end at any moment during the scan; its name is then empty, which is not treated
// as an error.
std::string ProcessName(int proc_fd, const char* pid) {
  const std::string rel = std::string(pid) + "/comm";
  const int fd = openat(proc_fd, rel.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return {};
  std::string name(buf, static_cast<std::size_t>(n));
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name;
}

// Whether one of the process's descriptors refers to the file (dev, ino).
bool HoldsFile(int proc_fd, const char* pid, dev_t dev, ino_t ino) {
  const std::string rel = std::string(pid) + "/fd";
  const int fd_dir_fd = openat(proc_fd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A process that has ended, or whose descriptors the caller may not read, counts as not holding
  // the file.
  if (fd_dir_fd < 0) return false;
  DIR* fds = fdopendir(fd_dir_fd);
  if (fds == nullptr) {
    close(fd_dir_fd);
    return false;
  }
  bool holds = false;
  while (dirent* entry = readdir(fds)) {
    if (!IsNumber(entry->d_name)) continue;
    struct stat st {};
    // Following the descriptor link gives the open file itself.
    if (fstatat(fd_dir_fd, entry->d_name, &st, 0) != 0) continue;
    // Inode numbers are unique only within one file system, so the device must match too. The file
    // is found whichever of its names the process opened.
    if (st.st_dev == dev && st.st_ino == ino) {
      holds = true;
      break;
    }
  }
  closedir(fds);
  return holds;
}

}  // namespace

// Follows a final symbolic link, so a link whose target is missing counts as absent; PathExistsAt,
// which looks at the link itself, counts it as present.
int PathExists(const char* path) {
  if (path == nullptr) return -1;
  const Anchor at(path);
  if (at.error() != 0) return -1;
  return faccessat(at.dir(), at.leaf(), F_OK, 0) == 0 ? 0 : -1;
}

int OpenFile(const char* path, bool create, int* error, bool follow_final_link) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  if (path == nullptr) {
    *error = EINVAL;
    return kNoFile;
  }
  const Anchor at(path);
  if (at.error() != 0) {
    *error = at.error();
    return kNoFile;
  }
  // Without O_EXCL, create also accepts a file that exists and leaves its content alone. Unless
  // follow_final_link is set, a symbolic link as the last part fails with ELOOP.
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0) | (follow_final_link ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = openat(at.dir(), at.leaf(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  *error = fd < 0 ? errno : 0;
  return fd < 0 ? kNoFile : fd;
}

// The counterpart of OpenFile for a directory already open: leaf goes to openat as it stands,
// without Anchor, and a final link is never followed.
int OpenFileAt(int dir, const char* leaf, bool create, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  if (leaf == nullptr) {
    *error = EINVAL;
    return kNoFile;
  }
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd;
  do {
    fd = openat(dir, leaf, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  *error = fd < 0 ? errno : 0;
  return fd < 0 ? kNoFile : fd;
}

int ReadFile(int fd, void* dst, std::size_t n, std::size_t* done) { return ReadLoop(fd, dst, n, kAtPosition, done); }

int WriteFile(int fd, const void* src, std::size_t n) { return WriteLoop(fd, src, n, kAtPosition); }

int ReadFileAt(int fd, void* dst, std::size_t n, std::uint64_t pos, std::size_t* done) {
  return ReadLoop(fd, dst, n, static_cast<std::int64_t>(pos), done);
}

int WriteFileAt(int fd, const void* src, std::size_t n, std::uint64_t pos) {
  return WriteLoop(fd, src, n, static_cast<std::int64_t>(pos));
}

// Copies the range to the same offset in the other file. The kernel advances in and out itself,
// and neither descriptor's own position moves. To tests it counts as a write.
int CopyFileRange(int from, int to, std::uint64_t pos, std::uint64_t n) {
  if (const int injected = InjectedError(FileCall::kWrite)) return WriteError(injected);
  auto in = static_cast<loff_t>(pos);
  auto out = static_cast<loff_t>(pos);
  std::uint64_t left = n;
  while (left != 0) {
    const ssize_t moved = copy_file_range(from, &in, to, &out, std::min<std::uint64_t>(left, kMaxIoChunk), 0);
    if (moved < 0) {
      if (errno == EINTR) continue;
      return WriteError(errno);
    }
    if (moved == 0) return EIO;  // the source ended early
    left -= static_cast<std::uint64_t>(moved);
  }
  return 0;
}

// Only asks the kernel to begin writing the range out and drops the result. The data counts as
// stored only after SyncFile succeeds.
void StartWriteBack(int fd, std::uint64_t pos, std::uint64_t n) {
  sync_file_range(fd, static_cast<off64_t>(pos), static_cast<off64_t>(n), SYNC_FILE_RANGE_WRITE);
}

// Unlike in OpenFile, path and error must not be null: the path is measured and the outcome is
// stored without a check.
int OpenDirectory(const char* path, int* error) {
  const Anchor at(path);
  if (at.error() != 0) {
    *error = at.error();
    return kNoFile;
  }
  const int fd = openat(at.dir(), at.leaf(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  *error = fd < 0 ? errno : 0;
  return fd < 0 ? kNoFile : fd;
}

int PathExistsAt(int dir, const char* name) {
  struct stat st {};
  return name != nullptr && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

void CloseDirectory(int fd) {
  if (fd >= 0) close(fd);
}

bool SeekFile(int fd, std::uint64_t pos, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = InjectedError(FileCall::kSeek);
  // A larger value would turn negative in off_t, so it is refused before lseek sees it.
  if (*error == 0 && pos > static_cast<std::uint64_t>(INT64_MAX)) *error = EINVAL;
  if (*error == 0 && lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0) *error = errno;
  return *error == 0;
}

std::uint64_t FilePosition(int fd) {
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  return pos < 0 ? 0 : static_cast<std::uint64_t>(pos);
}

bool IsRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// A failed query gives 0 as well, so 0 does not prove that the file is empty.
std::uint64_t FileSize(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

int CloseFile(int fd) {
  // Linux releases the descriptor even when close fails (EINTR included),
  // so it is never retried.
  const int injected = InjectedError(FileCall::kClose);
  // Runs even when a fault is injected, so a test of a failing close does not leak the descriptor.
  const int error = close(fd) == 0 ? 0 : errno;
  return injected != 0 ? injected : error;
}

// Spares the caller the wait for a slow close. The result is lost, and the call is neither counted
// nor open to injected faults, as it bypasses CloseFile.
void CloseFileInBackground(int fd) {
  if (fd < 0) return;
  if (InForkedChild()) {
    close(fd);
    return;
  }
  try {
    std::thread([fd] { close(fd); }).detach();
  } catch (...) {
    // The thread's constructor throws when no thread can be started; the lambda has then not run,
    // so the descriptor is still closed just once.
    close(fd);
  }
}

int SyncFile(int fd) {
  if (const int injected = InjectedError(FileCall::kSync)) return injected;
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

namespace {

// The rename's folder flush: a directory entry reaches the disk only when
// its directory is flushed. File systems that cannot flush a directory
// answer EINVAL.
int SyncFolder(int dir) {
  // Goes through SyncFile, so a fault set for kSync can also strike here, after the rename has
  // been done.
  const int error = SyncFile(dir);
  return error == EINVAL ? 0 : error;
}

}  // namespace

// The rename swaps the new file in as one step, so a reader of the target name sees the old file
// or the new one. An error with moved set means the new name is in place but its folder could not
// be opened or flushed.
int ReplaceFile(const char* from, const char* to, bool* moved) {
  bool ignored = false;
  if (moved == nullptr) moved = &ignored;
  *moved = false;
  if (from == nullptr || to == nullptr) return EINVAL;
  if (const int injected = InjectedError(FileCall::kRename)) return injected;
  const Anchor source(from);
  if (source.error() != 0) return source.error();
  const Anchor target(to);
  if (target.error() != 0) return target.error();
  if (renameat(source.dir(), source.leaf(), target.dir(), target.leaf()) != 0) return errno;
  *moved = true;
  const std::string leaf = target.leaf();
  const std::size_t slash = leaf.rfind('/');
  // The folder is relative to target.dir(): "b" gives ".", "/b" gives "/", and "a/b" gives "a".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : leaf.substr(0, slash);
  const int dir = openat(target.dir(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const int error = SyncFolder(dir);
  close(dir);
  return error;
}

// Does the same within one open directory, which serves for both names and for the flush, so no
// folder has to be worked out.
int ReplaceFileAt(int dir, const char* from, const char* to, bool* moved) {
  bool ignored = false;
  if (moved == nullptr) moved = &ignored;
  *moved = false;
  if (from == nullptr || to == nullptr) return EINVAL;
  if (const int injected = InjectedError(FileCall::kRename)) return injected;
  if (renameat(dir, from, dir, to) != 0) return errno;
  *moved = true;
  return SyncFolder(dir);
}

// Growing a file fills the new part with zero bytes. The descriptor's position does not move, even
// when it ends up past the new end.
int ResizeFile(int fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
  int result;
  do {
    result = ftruncate(fd, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// Removes a symbolic link itself, not its target, and refuses a directory because the flags are 0.
int RemoveFileAt(int dir, const char* name) {
  if (name == nullptr) return EINVAL;
  return unlinkat(dir, name, 0) == 0 ? 0 : errno;
}

int RemoveFile(const char* path) {
  if (path == nullptr) return EINVAL;
  const Anchor at(path);
  if (at.error() != 0) return at.error();
  return unlinkat(at.dir(), at.leaf(), 0) == 0 ? 0 : errno;
}

void FailFileCallForTesting(FileCall call, unsigned nth, int error) {
  InjectedFault& fault = injected_faults[static_cast<int>(call)];
  // Stored before the countdown, whose release pairs with the acquire in InjectedError: a thread
  // that sees the new count also sees this error. An nth of 1 hits the next call, and 0 clears the
  // fault.
  fault.error.store(error, std::memory_order_relaxed);
  fault.countdown.store(nth, std::memory_order_release);
}

unsigned long FileCallsForTesting(FileCall call) {
  return call_counts[static_cast<int>(call)].load(std::memory_order_relaxed);
}

void StopAtFileCallForTesting(unsigned nth) { calls_before_stop.store(nth, std::memory_order_release); }

int MakeDirectory(const char* path, unsigned mode) {
  if (path == nullptr) return EINVAL;
  if (mkdir(path, static_cast<mode_t>(mode)) == 0) return 0;
  // EEXIST says only that the name is taken, perhaps by something that is not a directory.
  return errno == EEXIST ? kErrorAlreadyExists : errno;
}

bool RemoveDirectoryTree(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  const int fd = open(path, kDirOpenFlags);
  if (fd < 0) return false;  // not a directory, or a link to one
  // Reports nothing about entries it could not remove; one left behind makes the rmdir below fail,
  // and the result is then false.
  EmptyDirectory(fd);
  // rmdir never follows a final symbolic link.
  return rmdir(path) == 0;
}

// A result of 0 means that the directory was opened and swept, not that everything in it could be
// removed.
int EmptyDirectoryTree(const char* path) {
  if (path == nullptr || *path == '\0') return ENOENT;
  const int fd = open(path, kDirOpenFlags);
  if (fd < 0) return errno;
  EmptyDirectory(fd);
  return 0;
}

// The return value tells whether the query worked, and ntfs holds the answer. Both outputs are
// written on every path, so neither may be null.
bool IsNtfsVolume(const char* path, bool* ntfs, int* error) {
  constexpr unsigned long kNtfsMagic = 0x5346544E;   // the ntfs driver
  constexpr unsigned long kNtfs3Magic = 0x7366746E;  // the ntfs3 driver
  *ntfs = false;
  *error = 0;
  struct statfs fs {};
  if (path == nullptr || statfs(path, &fs) != 0) {
    *error = path == nullptr ? EINVAL : errno;
    return false;
  }
  const auto type = static_cast<unsigned long>(fs.f_type);
  *ntfs = type == kNtfsMagic || type == kNtfs3Magic;
  return true;
}

HolderScanResult FindFileHolders(const char* path, std::size_t max_holders) {
  HolderScanResult result;
  if (path == nullptr) return result;
  struct stat target {};
  const Anchor at(path);
  // Follows a final link, so the holders are those of the file it leads to. The file is not
  // opened, so the scan does not add itself as a holder.
  const int error = at.error() != 0 ? at.error() : fstatat(at.dir(), at.leaf(), &target, 0) != 0 ? errno : 0;
  if (error != 0) {
    // A file that does not exist has no holders, so this case returns the untouched result instead
    // of a failure.
    if (error != ENOENT && error != ENOTDIR) {
      result.status = HolderScanStatus::kLookupFailed;
      result.error = error;
    }
    return result;
  }
  const int proc_fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* proc = proc_fd >= 0 ? fdopendir(proc_fd) : nullptr;
  if (proc == nullptr) {
    result.status = HolderScanStatus::kScanFailed;
    // Read before the close below, which could overwrite errno.
    result.error = errno;
    if (proc_fd >= 0) close(proc_fd);
    return result;
  }
  while (dirent* entry = readdir(proc)) {
    if (!IsNumber(entry->d_name)) continue;
    if (!HoldsFile(proc_fd, entry->d_name, target.st_dev, target.st_ino)) continue;
    // The calling process is listed too when it has the file open itself.
    result.holders.push_back({std::atoi(entry->d_name), ProcessName(proc_fd, entry->d_name)});
  }
  // Also closes proc_fd, which the stream took over, so the lookups through it must all be
  // finished by now.
  closedir(proc);
  std::sort(result.holders.begin(), result.holders.end(),
            [](const FileHolder& a, const FileHolder& b) { return a.pid < b.pid; });
  // Too many holders give an empty list, not a shortened one. With max_holders at 2, two are
  // returned, and three give kTooMany and none.
  if (result.holders.size() > max_holders) {
    result.status = HolderScanStatus::kTooMany;
    result.error = kErrorMoreData;
    result.holders.clear();
  }
  return result;
}

}  // namespace tv::platform
