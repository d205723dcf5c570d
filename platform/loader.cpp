#include "platform/loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace tv::platform {
namespace {

thread_local int t_last_error = 0;

// The deliverables, spelled as their files are named.
constexpr std::string_view kDeliverables[] = {
    "TVException", "TVAllocator", "TVFPFormat", "TVFCLib", "TVDATE",
};

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The candidate paths of a module, beside the anchor's module first.
struct Candidates {
  std::string beside;  // "" when there is no anchor folder or the name is a path
  std::string plain;   // the name for the dynamic linker
};

Candidates CandidatesFor(const char* name, const void* anchor) {
  Candidates c;
  c.plain = ModuleFileName(name);
  if (c.plain.find('/') != std::string::npos) return c;
  const std::string dir = ModuleDirectory(anchor);
  if (!dir.empty()) c.beside = dir + "/" + c.plain;
  return c;
}

}  // namespace

std::string ModuleFileName(std::string_view name) {
  std::string_view base = name;
  constexpr std::string_view kDll = ".dll";
  if (base.size() > kDll.size() && EqualNoCase(base.substr(base.size() - kDll.size()), kDll)) {
    base.remove_suffix(kDll.size());
  }
  for (std::string_view d : kDeliverables) {
    if (EqualNoCase(base, d)) return "lib" + std::string(d) + ".so." TV_SOVERSION;
  }
  return std::string(name);
}

std::string ModuleDirectory(const void* anchor) {
  if (anchor == nullptr) return {};
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
  std::string path;
  if (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    path = map->l_name;
  } else {
    // The main program has no name in its link map: ask the kernel.
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    path.assign(buf, static_cast<std::size_t>(n));
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

ModuleHandle FindLoadedModule(const char* name, const void* anchor) {
  if (name == nullptr || *name == '\0') return nullptr;
  const Candidates c = CandidatesFor(name, anchor);
  if (!c.beside.empty()) {
    if (void* h = dlopen(c.beside.c_str(), RTLD_LAZY | RTLD_NOLOAD)) return h;
  }
  return dlopen(c.plain.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

ModuleHandle LoadModule(const char* name, const void* anchor) {
  if (name == nullptr || *name == '\0') {
    t_last_error = EINVAL;
    return nullptr;
  }
  const Candidates c = CandidatesFor(name, anchor);
  // dlopen itself leaves errno alone; a missing file beside the anchor
  // leaves ENOENT from access(), which is what a failure then reports.
  errno = 0;
  if (!c.beside.empty() && access(c.beside.c_str(), F_OK) == 0) {
    if (void* h = dlopen(c.beside.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      t_last_error = 0;
      return h;
    }
  }
  void* h = dlopen(c.plain.c_str(), RTLD_NOW | RTLD_LOCAL);
  t_last_error = h != nullptr ? 0 : errno;
  return h;
}

void* FindEntryPoint(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

int LastError() { return t_last_error; }

}  // namespace tv::platform
