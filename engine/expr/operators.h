#pragma once
// Every operator struct of the dispatch tables: the built families and the
// ones still pending.
#include "engine/expr/arithmetic.h"
#include "engine/expr/case_pad_trim.h"
#include "engine/expr/comparison.h"
#include "engine/expr/compound_key_value.h"
#include "engine/expr/like_predicate.h"
#include "engine/expr/regexp_functions.h"
#include "engine/expr/string_functions.h"
#include "engine/expr/width_functions.h"
#include "engine/expr/pending_operators.h"
#include "engine/expr/subquery_predicates.h"
