#pragma once
// LString: the text type of the date library's interface (and of the common
// library inside it): a std::basic_string of char, UTF-8 bytes, whose
// memory comes from TBB's tbb_allocator (the scalable allocator when
// libtbbmalloc is present, else malloc). A client passes and receives
// LStrings by reference; one the library fills may be kept, copied, changed
// and destroyed by the client as any string, since both sides allocate
// through the same TBB library. That allocator's functions live in libtbb,
// which is why a client of TVDATE links TBB (the CMake package and the .pc
// file add it).
#include <string>
#include <tbb/tbb_allocator.h>
using LString = std::basic_string<char, std::char_traits<char>, tbb::tbb_allocator<char>>;
