#include "platform/settings.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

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

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Finds the key's value in the settings file; false when file, section or
// key is missing.
bool LookUp(const char* section, const char* key, std::string* value) {
  if (section == nullptr || key == nullptr) return false;
  const std::string path = FindSettingsFile();
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();

  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);  // UTF-8 mark
  bool in_section = false;
  bool section_seen = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (in_section) return false;  // only the first matching section counts
      const std::size_t close = line.find(']');
      const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      in_section = !section_seen && EqualNoCase(name, section);
      section_seen = section_seen || in_section;
      continue;
    }
    if (!in_section) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!EqualNoCase(Trim(line.substr(0, eq)), key)) continue;
    std::string_view v = Trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    value->assign(v);
    return true;
  }
  return false;
}

}  // namespace

std::string FindSettingsFile() {
  const char* env = std::getenv(kSettingsDirVariable);
  const std::string dir = (env != nullptr && env[0] != '\0') ? env : "/etc";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::string();
  std::string best;
  while (const dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, kSettingsFileName) != 0) continue;
    const std::string candidate = dir + "/" + e->d_name;
    if (!IsRegularFile(candidate)) continue;
    // Several spellings: the exact one wins, else the smallest name, so the
    // choice does not depend on the directory's order.
    const std::string name = e->d_name;
    if (best.empty() || name == kSettingsFileName ||
        (best != kSettingsFileName && name < best)) {
      best = name;
    }
  }
  closedir(d);
  return best.empty() ? std::string() : dir + "/" + best;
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

}  // namespace tv::platform
