#include "platform/settings.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

namespace tv::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The keys of one section, in file order; a key given twice keeps its first
// value.
struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
};

// The sections of a file's text; a section given twice keeps its first body.
std::vector<Section> Parse(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 mark
  std::vector<Section> sections;
  Section* current = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      current = nullptr;
      bool seen = false;
      for (const Section& s : sections) seen = seen || EqualNoCase(s.name, name);
      if (!seen) current = &sections.emplace_back(Section{std::string(name), {}});
      continue;
    }
    if (current == nullptr) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    bool seen = false;
    for (const auto& k : current->keys) seen = seen || EqualNoCase(k.first, key);
    if (seen) continue;
    std::string_view v = Trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    current->keys.emplace_back(std::string(key), std::string(v));
  }
  return sections;
}

const char* FolderSetting() {
  const char* env = std::getenv(kSettingsDirVariable);
  return (env != nullptr && env[0] != '\0') ? env : "/etc";
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name of the settings file in dir, or the empty string.
std::string ScanFolder(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::string();
  std::string best;
  while (const dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, kSettingsFileName) != 0) continue;
    if (!IsRegularFile(dir + "/" + e->d_name)) continue;
    // Several spellings: the exact one wins, else the smallest name, so the
    // choice does not depend on the directory's order.
    const std::string name = e->d_name;
    if (best.empty() || name == kSettingsFileName || (best != kSettingsFileName && name < best)) best = name;
  }
  closedir(d);
  return best;
}

// What the file system tells of a file or folder's identity and changes.
struct Stamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const Stamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

Stamp StampOf(const std::string& path) {
  struct stat st {};
  Stamp s;
  if (stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modified = st.st_mtim;
  s.changed = st.st_ctim;
  return s;
}

bool ReadAll(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

int64_t Nanoseconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

constexpr int64_t kRecheckNs = 1'000'000;  // looks are at least a tick apart
constexpr time_t kSettleSeconds = 2;      // time stamps coarser than this are not expected

// The kept keys and what they were read from, guarded by g_lock.
struct Kept {
  bool looked = false;  // state below belongs to folder
  std::string folder;
  Stamp folder_stamp;
  std::string file_name;  // the file's spelling, empty when there is none
  Stamp file_stamp;
  bool unsettled = false;  // changed too recently for its stamps to tell
  std::string text;
  std::vector<Section> sections;
  int64_t looked_at = 0;  // coarse monotonic time of the last look
};

// Made on first use (lookups run from other libraries' load-time set-up)
// and never destroyed (nor at exit, when they may still run).
Kept& KeptKeys() {
  static Kept* kept = new Kept;
  return *kept;
}

constinit std::mutex g_lock;
// Written under g_lock; read without it by SettingsGeneration.
constinit std::atomic<uint64_t> g_generation{1};

// Brings the kept keys up to date for folder, looking at the file system
// when the folder changed or the last look is at least kRecheckNs old.
// Holds g_lock.
void Refresh(const char* folder, int64_t now) {
  Kept& k = KeptKeys();
  if (!k.looked || k.folder != folder) {
    k = Kept{};
    k.looked = true;
    k.folder = folder;
    g_generation.fetch_add(1, std::memory_order_release);
  } else if (now - k.looked_at < kRecheckNs) {
    return;
  }
  const Stamp folder_stamp = StampOf(k.folder);
  std::string name = k.file_name;
  if (!(folder_stamp == k.folder_stamp) || k.looked_at == 0) name = ScanFolder(k.folder);
  k.folder_stamp = folder_stamp;
  const std::string path = k.folder + "/" + name;
  const Stamp file_stamp = name.empty() ? Stamp{} : StampOf(path);
  if (name != k.file_name || !(file_stamp == k.file_stamp) || k.unsettled || k.looked_at == 0) {
    std::string text;
    if (name.empty() || !ReadAll(path, &text)) text.clear();
    const time_t wall = static_cast<time_t>(Nanoseconds(CLOCK_REALTIME_COARSE) / 1'000'000'000);
    // The change time, which follows every write and which no program sets
    // back (a modification time may be set to any time).
    k.unsettled = file_stamp.exists && file_stamp.changed.tv_sec >= wall - kSettleSeconds;
    if (text != k.text) {
      k.text = std::move(text);
      k.sections = Parse(k.text);
      g_generation.fetch_add(1, std::memory_order_release);
    }
  }
  k.file_name = name;
  k.file_stamp = file_stamp;
  k.looked_at = now != 0 ? now : 1;
}

// Finds the key's value in the kept keys; false when file, section or key
// is missing.
bool LookUp(const char* section, const char* key, std::string* value) {
  if (section == nullptr || key == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_lock);
  Refresh(FolderSetting(), Nanoseconds(CLOCK_MONOTONIC_COARSE));
  for (const Section& s : KeptKeys().sections) {
    if (!EqualNoCase(s.name, section)) continue;
    for (const auto& [k, v] : s.keys) {
      if (EqualNoCase(k, key)) {
        value->assign(v);
        return true;
      }
    }
    return false;
  }
  return false;
}

}  // namespace

std::string FindSettingsFile() {
  const std::string dir = FolderSetting();
  const std::string name = ScanFolder(dir);
  return name.empty() ? std::string() : dir + "/" + name;
}

std::size_t ReadProfileString(const char* section, const char* key,
                              const char* default_value, char* buffer,
                              std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string value;
  if (!LookUp(section, key, &value)) {
    std::string_view def = default_value != nullptr ? default_value : "";
    while (!def.empty() && (def.back() == ' ' || def.back() == '\t')) def.remove_suffix(1);
    value.assign(def);
  }
  const std::size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n;
}

int ReadProfileInt(const char* section, const char* key, int default_value) {
  std::string value;
  if (!LookUp(section, key, &value) || value.empty()) return default_value;
  std::size_t i = 0;
  bool negative = false;
  if (value[i] == '+' || value[i] == '-') negative = value[i++] == '-';
  uint32_t result = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    result = result * 10u + static_cast<uint32_t>(value[i] - '0');
  }
  if (negative) result = 0u - result;
  return static_cast<int>(result);
}

uint64_t SettingsGeneration() {
  // Each thread keeps the generation it last saw, and the folder setting it
  // was for, until the next look is due; a lookup or reload in any thread
  // that changed the keys meanwhile shows in g_generation at once, and so
  // does another folder setting in the comparison with the thread's copy.
  struct View {
    uint64_t generation = 0;
    int64_t until = 0;
    std::string folder;
  };
  thread_local View view;
  const char* folder = FolderSetting();
  const int64_t now = Nanoseconds(CLOCK_MONOTONIC_COARSE);
  if (now < view.until && view.generation == g_generation.load(std::memory_order_acquire) &&
      view.folder == folder) {
    return view.generation;
  }
  std::lock_guard<std::mutex> lock(g_lock);
  Refresh(folder, now);
  view.generation = g_generation.load(std::memory_order_relaxed);
  view.until = KeptKeys().looked_at + kRecheckNs;
  view.folder = folder;
  return view.generation;
}

void ReloadSettings() {
  std::lock_guard<std::mutex> lock(g_lock);
  KeptKeys() = Kept{};
  g_generation.fetch_add(1, std::memory_order_release);
}

}  // namespace tv::platform
