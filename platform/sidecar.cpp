#include "platform/sidecar.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/files.h"

namespace tv::platform {
namespace {

constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;
constexpr std::size_t kRandomDigits = 16;
constexpr const char* kMark = ".~";

std::mutex names_mutex;
std::function<std::uint64_t()> test_names;

// The random part of a name into *value. Returns 0 or the errno value of
// a random source that fails other than by an interruption.
int RandomPart(std::uint64_t* value) {
  {
    const std::lock_guard<std::mutex> hold(names_mutex);
    if (test_names) {
      *value = test_names();
      return 0;
    }
  }
  auto* bytes = reinterpret_cast<unsigned char*>(value);
  std::size_t got = 0;
  while (got < sizeof *value) {
    const ssize_t n = getrandom(bytes + got, sizeof *value - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return errno;
    } else if (n == 0) {
      return EIO;
    }
  }
  return 0;
}

// The folder of a path ("." for a bare name) and its last part.
void Split(const std::string& path, std::string* folder, std::string* leaf) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *leaf = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *leaf = path.substr(slash + 1);
  }
}

bool IsSidecarOf(const char* name, const std::string& leaf) {
  const std::size_t mark = std::strlen(kMark);
  if (std::strlen(name) != leaf.size() + mark + kRandomDigits) return false;
  if (std::memcmp(name, leaf.data(), leaf.size()) != 0 || std::memcmp(name + leaf.size(), kMark, mark) != 0) {
    return false;
  }
  for (const char* p = name + leaf.size() + mark; *p != '\0'; ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  }
  return true;
}

// The user the system checks this thread's file access for: the effective
// user unless it was set apart (an invalid id changes nothing and returns
// the current one).
uid_t FileSystemUser() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }

bool IsSharedFolder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// Whether a file owned by owner in that folder is the writer's to follow
// (a link) or to replace (a file): anywhere but in a shared folder; there
// only when the writer or the folder's owner owns it.
bool OwnedAsShared(const struct stat& folder, uid_t owner) {
  return !IsSharedFolder(folder) || owner == FileSystemUser() || owner == folder.st_uid;
}

// Gives the new file the owner, group and mode of like. The owner goes
// first: a change of owner clears the set-id bits that the mode then sets.
int TakeAttributes(int fd, int like) {
  struct stat want {};
  struct stat have {};
  if (fstat(like, &want) != 0 || fstat(fd, &have) != 0) return errno;
  if ((want.st_uid != have.st_uid || want.st_gid != have.st_gid) && fchown(fd, want.st_uid, want.st_gid) != 0) {
    return errno;
  }
  if (fchmod(fd, want.st_mode & 07777) != 0) return errno;
  return 0;
}

// The parts of a path between its slashes ("" ones dropped).
void PushParts(const std::string& path, std::deque<std::string>* parts) {
  std::deque<std::string> mine;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) mine.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  parts->insert(parts->begin(), mine.begin(), mine.end());
}

// An open descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int ResolveTarget(const char* path, Target* out) {
  if (path == nullptr || out == nullptr) return EINVAL;
  if (*path == '\0') return ENOENT;
  std::string text = path;  // the path as given, with the last part's links followed
  std::deque<std::string> parts;
  PushParts(text, &parts);
  // The folder reached so far: only searched, never read, on the way.
  Fd dir(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  std::string leaf = ".";
  int links = 0;
  bool through_link = false;  // the last part came from a link there
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    struct stat st {};
    if (fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // A new file at the last part; a link to no file creates nothing.
      if (last && errno == ENOENT && !through_link) {
        leaf = part;
        break;
      }
      return errno;
    }
    if (S_ISLNK(st.st_mode)) {
      if (links++ == kMaxLinks) return ELOOP;
      struct stat holder {};
      if (fstat(dir.get(), &holder) != 0) return errno;
      if (!OwnedAsShared(holder, st.st_uid)) return EACCES;
      std::string target(PATH_MAX, '\0');
      const ssize_t n = readlinkat(dir.get(), part.c_str(), target.data(), target.size());
      if (n < 0) return errno;
      if (static_cast<std::size_t>(n) >= target.size()) return ENAMETOOLONG;
      target.resize(static_cast<std::size_t>(n));
      if (target.empty()) return ENOENT;
      if (last) {
        through_link = true;
        std::string folder, name;
        Split(text, &folder, &name);
        text = target[0] == '/' ? target : folder + "/" + target;
      }
      if (target[0] == '/') {
        dir.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) return errno;
      }
      PushParts(target, &parts);
      continue;
    }
    if (last) {
      leaf = part;
      break;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // ".." is no link: it goes up from the folder reached.
    const int next = openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return errno;
    dir.Reset(next);
  }
  const int folder = openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  out->folder = folder;
  out->leaf = leaf;
  out->path = text;
  return 0;
}

int CreateSidecar(int dir, const std::string& leaf, int like, Sidecar* out) {
  if (dir < 0 || out == nullptr) return EINVAL;
  int error = 0;
  if (like >= 0) {
    struct stat holder {};
    struct stat old {};
    if (fstat(dir, &holder) != 0 || fstat(like, &old) != 0) {
      error = errno;
    } else if (!OwnedAsShared(holder, old.st_uid)) {
      error = EACCES;
    }
    if (error != 0) return error;
  }
  const unsigned mode = like >= 0 ? 0600 : 0666;
  error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
    std::uint64_t random = 0;
    if (const int failed = RandomPart(&random)) {
      error = failed;
      break;
    }
    char digits[kRandomDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
    const std::string name = leaf + kMark + digits;
    const int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      error = errno == EINTR ? EEXIST : errno;
      continue;
    }
    // Locked before anything is written. A remover that opened the new name
    // first takes it away: another name is tried.
    struct stat mine {};
    struct stat named {};
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool named_so = fstat(fd, &mine) == 0 && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          mine.st_ino == named.st_ino && mine.st_dev == named.st_dev;
    error = EEXIST;
    if (locked && named_so) {
      error = like >= 0 ? TakeAttributes(fd, like) : 0;
      if (error == 0) {
        out->fd = fd;
        out->name = name;
        return 0;
      }
      unlinkat(dir, name.c_str(), 0);
    }
    close(fd);
  }
  return error;
}

int RestoreMode(int fd, int like) {
  struct stat want {};
  struct stat have {};
  if (fstat(like, &want) != 0 || fstat(fd, &have) != 0) return errno;
  if ((have.st_mode & 07777) == (want.st_mode & 07777)) return 0;
  return fchmod(fd, want.st_mode & 07777) == 0 ? 0 : errno;
}

void RemoveStaleSidecars(int dir, const std::string& leaf, int mine) {
  struct stat own {};
  if (dir < 0 || fstat(mine, &own) != 0) return;
  const uid_t owner = own.st_uid;
  const uid_t writer = FileSystemUser();
  const int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
  if (entries == nullptr) {
    if (listing >= 0) close(listing);
    return;
  }
  while (dirent* entry = readdir(entries)) {
    if (!IsSidecarOf(entry->d_name, leaf)) continue;
    const int fd = openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    struct stat named {};
    // Gone writers hold no lock; the name must still lead to the file locked.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_uid == owner || st.st_uid == writer) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == st.st_ino && named.st_dev == st.st_dev) {
      unlinkat(dir, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(entries);
}

void SetSidecarNamesForTesting(std::function<std::uint64_t()> next) {
  const std::lock_guard<std::mutex> hold(names_mutex);
  test_names = std::move(next);
}

}  // namespace tv::platform
