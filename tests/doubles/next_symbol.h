#pragma once
// The next definition of a symbol after the test program's own: the
// library's, where the program defines the symbol over it. A symbol with
// no such definition ends the program, naming it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace tv_test {

template <class F>
F NextSymbol(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) {
    std::fprintf(stderr, "%s is not found\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(f);
}

}  // namespace tv_test
