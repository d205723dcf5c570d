#pragma once
// Character and length functions (codes 32 to 38): Chr, Length, LengthB,
// Instr, Concat, Replace, Mid.
//
// Every string function follows one frame: the operand count is checked
// before any operand is read, the operands its form reads are tested for
// null in order (the first null one gives null), then converted (texts
// under the call's format, numbers through ToInt64), and the stage Call
// computes the result. Errors of Call get "...::<Name>::Call" appended,
// every error leaving operator() "...::<Name>::operator()".
//
// Positions are 1-based characters, negative ones count from the end.
// Instr hands the common library copies up to the first NUL byte; Length,
// LengthB, Concat, Replace and Mid work on the whole text. The start and
// occurrence of Instr must lie in the 32-bit range.
#include <cstdint>

#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

struct Chr : BaseOperator {
  using BaseOperator::BaseOperator;
  Object operator()() const;
  int GetResultType(const TypeList& types) const;
  Object Call(std::int64_t code) const;
};

struct Length : BaseOperator {
  using BaseOperator::BaseOperator;
  Object operator()() const;
  int GetResultType(const TypeList& types) const;
  Object Call(const Object::String& text) const;
};

struct LengthB : BaseOperator {
  using BaseOperator::BaseOperator;
  Object operator()() const;
  int GetResultType(const TypeList& types) const;
};

struct Instr : BaseOperator {
  using BaseOperator::BaseOperator;
  Object operator()() const;
  int GetResultType(const TypeList& types) const;
  Object Call(const Object::String& text, const Object::String& search, std::int32_t start,
              std::int32_t occurrence) const;
};

struct Concat : BaseOperator {
  using BaseOperator::BaseOperator;
  Object operator()() const;
  int GetResultType(const TypeList& types) const;
  Object Call(const Object::String& left, const Object::String& right) const;
};

struct Replace : BaseOperator {
  using BaseOperator::BaseOperator;
  Object operator()() const;
  int GetResultType(const TypeList& types) const;
  Object Call(const Object::String& text, const Object::String& search, const Object::String& replacement) const;
};

struct Mid : BaseOperator {
  using BaseOperator::BaseOperator;
  Object operator()() const;
  int GetResultType(const TypeList& types) const;
  Object Call(const Object::String& text, std::int64_t start) const;
  Object Call(const Object::String& text, std::int64_t start, std::int64_t length) const;
};

}  // namespace qor::zo::engine::expr
