/*
 * Gives the number tests one loaded copy of the library as a table of function pointers, plus
 * helpers that build, compare and print NUMBER values. LibWithoutSettings creates the client on
 * first use: it sets the settings folder, then runs Load, which opens the library and sends each
 * export through Bind. Failures are collected as text in the client and not thrown, so a caller
 * must check the handle and the error text before it calls through a pointer. The number mode
 * lives in the library, so tests that share this client also share that mode.
 */
#pragma once
// Test-side client of libTVFCLib.so: loads the library beside the test
// executable with dlopen and binds its exports by name, as a client does.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>

#include "fclib/number.h"

namespace fclib_test {

struct FclibClient {
  void* handle = nullptr;
  void (*NumSetup)(int) = nullptr;
  int (*NumType)() = nullptr;
  int (*NumSize)() = nullptr;
  void (*NumFromStr)(NUMBER*, const char*) = nullptr;
  void (*NumFromInt)(NUMBER*, int) = nullptr;
  void (*NumFromDbl)(NUMBER*, double) = nullptr;
  char* (*NumToStr)(const NUMBER*, char*, int, int) = nullptr;
  int (*NumComp)(const NUMBER*, const NUMBER*) = nullptr;
  int (*NumCompInt)(const NUMBER*, int) = nullptr;
  int (*NumIsZero)(const NUMBER*) = nullptr;
  void (*NumZero)(NUMBER*) = nullptr;
  void (*NumMin)(NUMBER*) = nullptr;
  void (*NumMax)(NUMBER*) = nullptr;
  void (*NumNeg)(NUMBER*) = nullptr;
  void (*NumInt)(NUMBER*) = nullptr;
  void (*NumFrac)(NUMBER*) = nullptr;
  void (*NumAdd)(NUMBER*, const NUMBER*) = nullptr;
  void (*NumSub)(NUMBER*, const NUMBER*) = nullptr;
  void (*NumMul)(NUMBER*, const NUMBER*) = nullptr;
  void (*NumDiv)(NUMBER*, const NUMBER*) = nullptr;
  void (*NumInc)(NUMBER*, int) = nullptr;
  void (*NumDec)(NUMBER*, int) = nullptr;
  void (*NumCopy)(NUMBER*, const NUMBER*) = nullptr;
  int (*LoadMPL32)() = nullptr;
  void (*FreeMPL32)() = nullptr;
  int (*FCLMODE)() = nullptr;
  void (*FCLSETMODE)(int) = nullptr;
  int (*FCLINIT)(void*, const int*) = nullptr;
  std::string error;

  // Folder of the running test executable (the build's bin folder).
  static std::string ExeDir() {
    char path[PATH_MAX];
    // readlink adds no closing zero, so one byte of the buffer is kept free for it.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string s(path);
    return s.substr(0, s.rfind('/'));
  }

  // dlsym returns a bare address, so nothing checks the signature: the type of each field must
  // match its export exactly. Missing names are added up, so one failed Load reports them all.
  template <typename F>
  void Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    if (f == nullptr) error += std::string("missing ") + name + "; ";
  }

  bool Load() {
    const std::string path = ExeDir() + "/libTVFCLib.so";
    // RTLD_NOW makes unresolved function symbols fail here instead of at a later call, and
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      error = dlerror();
      return false;
    }
    Bind(NumSetup, "NumSetup");
    Bind(NumType, "NumType");
    Bind(NumSize, "NumSize");
    Bind(NumFromStr, "NumFromStr");
    Bind(NumFromInt, "NumFromInt");
    Bind(NumFromDbl, "NumFromDbl");
    Bind(NumToStr, "NumToStr");
    Bind(NumComp, "NumComp");
    Bind(NumCompInt, "NumCompInt");
    Bind(NumIsZero, "NumIsZero");
    Bind(NumZero, "NumZero");
    Bind(NumMin, "NumMin");
    Bind(NumMax, "NumMax");
    Bind(NumNeg, "NumNeg");
    Bind(NumInt, "NumInt");
    Bind(NumFrac, "NumFrac");
    Bind(NumAdd, "NumAdd");
    Bind(NumSub, "NumSub");
    Bind(NumMul, "NumMul");
    Bind(NumDiv, "NumDiv");
    Bind(NumInc, "NumInc");
    Bind(NumDec, "NumDec");
    Bind(NumCopy, "NumCopy");
    Bind(LoadMPL32, "LoadMPL32");
    Bind(FreeMPL32, "FreeMPL32");
    Bind(FCLMODE, "FCLMODE");
    Bind(FCLSETMODE, "FCLSETMODE");
    Bind(FCLINIT, "FCLINIT");
    return error.empty();
  }
};

// A NUMBER from its fields, words least significant first.
inline NUMBER Make(int sign, int exponent, std::initializer_list<uint32_t> words, int state = 0) {
  NUMBER n;
  // Clearing the whole struct matters because SameBytes also compares the words beyond count. Each
  // word counts in base 100000000 and exponent is the place of the lowest one: Make(0, -1,
  // {45000000, 123}) is 123.45. The list must fit the word array, as its length is not checked.
  std::memset(&n, 0, sizeof n);
  n.sign = static_cast<uint8_t>(sign);
  n.exponent = static_cast<int8_t>(exponent);
  n.state = static_cast<uint8_t>(state);
  for (uint32_t w : words) n.word[n.count++] = w;
  return n;
}

// Stricter than equality of value: {1} at exponent 0 and {0, 1} at exponent -1 are both 1 but
// differ here.
inline bool SameBytes(const NUMBER& a, const NUMBER& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline std::string Describe(const NUMBER& n) {
  std::string s = "{count " + std::to_string(n.count) + ", sign " + std::to_string(n.sign) +
                  ", exp " + std::to_string(n.exponent) + ", state " + std::to_string(n.state) +
                  ", words";
  // Prints the unused words too, so that leftovers which make SameBytes fail can be seen.
  for (uint32_t w : n.word) s += " " + std::to_string(w);
  return s + "}";
}

// A fresh temporary folder (removed by RemoveDir).
inline std::string MakeTempDir() {
  // mkdtemp writes the final name into this array, so it has to be writable.
  char tmpl[] = "/tmp/tvfclib_test_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d != nullptr ? d : "";
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline void RemoveDir(const std::string& dir) {
  // MakeTempDir returns an empty text on failure, which leaves nothing to remove.
  if (dir.empty()) return;
  const std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) return;
}

// The library loaded once per process, with the settings folder pointing at
// an empty directory so that no settings file is found.
inline FclibClient& LibWithoutSettings() {
  // The client is never deleted, so its pointers stay usable until the process ends. The result of
  // Load is dropped here; the fixtures look at handle and error instead.
  static FclibClient* lib = [] {
    static const std::string empty = MakeTempDir();
    setenv("TVFCLIB_WINDIR", empty.c_str(), 1);
    auto* c = new FclibClient;
    c->Load();
    return c;
  }();
  return *lib;
}

}  // namespace fclib_test
