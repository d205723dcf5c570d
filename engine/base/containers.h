#pragma once
// The engine's string and vector: the standard templates over qor::allocator,
// so that every container carries the heap it allocates from.
#include <string>
#include <vector>

#include "engine/base/allocator.h"

namespace qor {

template <class CharT, class Traits = std::char_traits<CharT>, class Alloc = allocator<CharT>>
using basic_string = std::basic_string<CharT, Traits, Alloc>;

template <class T, class Alloc = allocator<T>>
using vector = std::vector<T, Alloc>;

}  // namespace qor
