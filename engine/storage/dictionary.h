#pragma once
// A column's dictionary whole: the handles Dictionary and DictionaryIterator
// with their bases (dictionary_handle.h), and the typed dictionary of each
// value type behind them (typed_dictionary.h), which the handles' typed
// reads (GetPagedArray, ValueAt) and most callers need.
#include "engine/storage/dictionary_handle.h"
#include "engine/storage/typed_dictionary.h"
#include "engine/storage/value_type.h"
