/*
 * Checks the module loader against real shared objects: how DLL-style names map to library files,
 * which folder an address belongs to, and how modules and their entry points are loaded and found.
 * An address inside this executable usually serves as the anchor, so the libraries must lie beside
 * the test binary. No handle is closed here, so a library loaded by one test stays mapped for
 * later tests in the same process.
 */
#include "platform/loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

fs::path ExecutableDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Asks the dynamic linker which path it mapped the handle from. A null handle or a failed query
// gives an empty string, so callers can compare the result without checking the handle first.
std::string LoadedPath(ModuleHandle h) {
  link_map* map = nullptr;
  if (h == nullptr || dlinfo(h, RTLD_DI_LINKMAP, &map) != 0) return {};
  return map->l_name;
}

// Only its address matters: it lies in the main executable and so anchors lookups to that folder.
void InThisExecutable() {}

TEST(PlatformLoader, MapsModuleNamesToDeliverables) {
  // Deliverables by the name of their SONAME (major version 1).
  const std::pair<const char*, const char*> cases[] = {
      {"TVFCLIB.DLL", "libTVFCLib.so.1"},     {"tvfclib.dll", "libTVFCLib.so.1"},
      {"TvFcLib.Dll", "libTVFCLib.so.1"},     {"TVFCLIB", "libTVFCLib.so.1"},
      {"TVDATE.DLL", "libTVDATE.so.1"},       {"TVEXCEPTION.DLL", "libTVException.so.1"},
      {"TVALLOCATOR.DLL", "libTVAllocator.so.1"}, {"TVFPFORMAT.DLL", "libTVFPFormat.so.1"},
      {"TVFCLIBX.DLL", "TVFCLIBX.DLL"},       {"OTHER.DLL", "OTHER.DLL"},
      {"libm.so.6", "libm.so.6"},             {".DLL", ".DLL"},
      {"", ""},
  };
  // Known names match in any case, with or without the suffix, and as a whole: TVFCLIBX is no
  // match for TVFCLIB and comes back unchanged, as other unknown names do.
  for (const auto& [name, file] : cases) EXPECT_EQ(ModuleFileName(name), file) << name;
}

TEST(PlatformLoader, ModuleDirectoryOfExecutableAndLibrary) {
  EXPECT_EQ(fs::path(ModuleDirectory(reinterpret_cast<const void*>(&InThisExecutable))),
            ExecutableDir());
  // A shared object: the C library.
  const void* in_libc = dlsym(RTLD_DEFAULT, "gnu_get_libc_version");
  ASSERT_NE(in_libc, nullptr);
  const fs::path libc_dir = ModuleDirectory(in_libc);
  EXPECT_TRUE(fs::exists(libc_dir / "libc.so.6")) << libc_dir;
  EXPECT_EQ(ModuleDirectory(nullptr), "");
  // A stack address is non-null yet lies in no loaded module, so the answer is empty as for null.
  int on_stack = 0;
  EXPECT_EQ(ModuleDirectory(&on_stack), "");
}

TEST(PlatformLoader, LoadsBesideTheAnchorAndFindsEntries) {
  const void* anchor = reinterpret_cast<const void*>(&InThisExecutable);
  ModuleHandle h = LoadModule("TVFCLIB.DLL", anchor);
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(fs::path(LoadedPath(h)), ExecutableDir() / "libTVFCLib.so.1");
  EXPECT_EQ(FindLoadedModule("tvfclib.dll", anchor), h);
  // Without an anchor the module is still found, because the load above has already mapped it.
  EXPECT_EQ(FindLoadedModule("TVFCLIB.DLL", nullptr), h);
  EXPECT_NE(FindEntryPoint(h, "NumAdd"), nullptr);
  EXPECT_EQ(FindEntryPoint(h, "FCLDEBUG"), nullptr);
  EXPECT_EQ(FindEntryPoint(nullptr, "NumAdd"), nullptr);
  EXPECT_EQ(FindEntryPoint(h, nullptr), nullptr);
}

// The folder of the anchor's module wins over the dynamic linker's search:
// a copy of the library in another folder (a moved install holds only the
// versioned files), anchored there, is found there. An unversioned file
// beside the anchor is not taken for the deliverable.
TEST(PlatformLoader, BesideLookupFollowsTheAnchorModule) {
  char pattern[] = "/tmp/loader_beside_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  for (const char* name : {"libTVFCLib.so.1", "libTVFPFormat.so.1"}) {
    fs::copy_file(ExecutableDir() / name, dir / name);
  }
  const fs::path copy = dir / "libTVFCLib.so.1";
  // Opened by full path, the copy is a separate file and gets its own mapping, even if the
  // original is loaded too. RTLD_LOCAL keeps its symbols out of the global scope, so the anchor is
  // looked up through the handle.
  ModuleHandle h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  const void* anchor = dlsym(h, "NumAdd");
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(fs::path(ModuleDirectory(anchor)), dir);
  EXPECT_EQ(FindLoadedModule("TVFCLIB.DLL", anchor), h);
  EXPECT_EQ(LoadModule("TVFCLIB.DLL", anchor), h);

  // The contents are a real library, so only the unversioned name can be the reason it is passed
  // over.
  fs::copy_file(ExecutableDir() / "libTVFPFormat.so.1", dir / "libTVException.so");
  EXPECT_EQ(FindLoadedModule("TVEXCEPTION.DLL", anchor), nullptr);
  ModuleHandle other = LoadModule("TVEXCEPTION.DLL", anchor);
  // Holds whether the load found a library elsewhere or failed, since a null handle gives an empty
  // path.
  EXPECT_NE(LoadedPath(other), (dir / "libTVException.so").string());
  fs::remove_all(dir);
}

TEST(PlatformLoader, MissingModule) {
  const void* anchor = reinterpret_cast<const void*>(&InThisExecutable);
  EXPECT_EQ(FindLoadedModule("NOSUCHMODULE.DLL", anchor), nullptr);
  EXPECT_EQ(LoadModule("NOSUCHMODULE.DLL", anchor), nullptr);
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_EQ(LoadModule(nullptr, anchor), nullptr);
  EXPECT_EQ(LastError(), EINVAL);
  EXPECT_EQ(FindLoadedModule(nullptr, anchor), nullptr);
  EXPECT_EQ(FindLoadedModule("", anchor), nullptr);
  // A later success clears the error.
  EXPECT_NE(LoadModule("TVFCLIB.DLL", anchor), nullptr);
  EXPECT_EQ(LastError(), 0);
}

}  // namespace
}  // namespace tv::platform
