/*
 * Builds, compares and streams the descriptor of one window function. Save and Load mirror each
 * other field by field, so a change of order or width on one side has to be made on the other too,
 * or later bytes are read as the wrong field. Errors on either path are rethrown with that path's
 * name added to the trail.
 */
#include "engine/window/window_agg_param.h"

#include <utility>

#include "engine/base/serialization.h"
#include "engine/base/trail.h"

namespace qor::zo::engine {

// Indexed by func_type, so a name's position is also its code in the stream: index 5 is "Avg" and
// index 24 "Lag". Moving or inserting a name shifts the meaning of the codes behind it.
const char* const kWindowFunctionNames[kNumWindowFunctions] = {
    "Sum",      "Count",          "Max",            "Min",       "First",     "Avg",        "Sumsq",
    "VarSamp",  "VarPop",         "StddevSamp",     "StddevPop", "Mode",      "PercentileCont",
    "PercentileDisc", "RowNumber", "Rank",          "DenseRank", "PercentRank", "Ntile",    "CumeDist",
    "FirstValue", "LastValue",    "NthValue",       "Lead",      "Lag",
};

// The other fields take their initializers from the class: no argument columns, function code 0,
// nulls not passed over.
WindowAggParam::WindowAggParam() : result_column(ColumnDefinition::String(), 0) {}

WindowAggParam::WindowAggParam(ColumnDefinition result, std::uint16_t arg1, std::uint16_t arg2, std::uint16_t arg3,
                               std::uint8_t func, std::uint8_t kind, bool ignore, Object param,
                               qor::vector<std::uint16_t> partition, OrderParams order)
    : result_column(std::move(result)),
      arg1_column(arg1),
      arg2_column(arg2),
      arg3_column(arg3),
      func_type(func),
      agg_kind(kind),
      ignore_nulls(ignore),
      parameter(std::move(param)),
      partition_columns(std::move(partition)),
      order_params(std::move(order)) {}

bool WindowAggParam::operator==(const WindowAggParam& o) const {
  return result_column == o.result_column && arg1_column == o.arg1_column && arg2_column == o.arg2_column &&
         arg3_column == o.arg3_column && func_type == o.func_type && agg_kind == o.agg_kind &&
         ignore_nulls == o.ignore_nulls && parameter == o.parameter && partition_columns == o.partition_columns &&
         order_params == o.order_params;
}

}  // namespace qor::zo::engine

namespace qor::zo::serialization {

void Save(const engine::WindowAggParam& value, Stream* stream) {
  try {
    value.result_column.Save(stream);
    Save(value.arg1_column, stream);
    Save(value.arg2_column, stream);
    Save(value.arg3_column, stream);
    Save(value.func_type, stream);
    Save(value.agg_kind, stream);
    Save(value.ignore_nulls, stream);
    Save(value.parameter, stream);
    Save(value.partition_columns, stream);
    Save(value.order_params, stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

template <>
engine::WindowAggParam Load<engine::WindowAggParam>(Stream* stream) {
  try {
    detail::CheckStream(stream);
    // Fields are read into locals one statement at a time, because C++ leaves the evaluation order
    // of constructor arguments open and reads placed there could take the stream's bytes out of
    // turn.
    engine::ColumnDefinition result = Load<engine::ColumnDefinition>(stream);
    const auto arg1 = Load<std::uint16_t>(stream);
    const auto arg2 = Load<std::uint16_t>(stream);
    const auto arg3 = Load<std::uint16_t>(stream);
    const auto func = Load<std::uint8_t>(stream);
    // Code 24 passes and 25 is the first one refused, which keeps an index into
    // kWindowFunctionNames in bounds.
    if (func >= engine::kNumWindowFunctions) detail::ThrowBadStream("invalid window function.");
    const auto kind = Load<std::uint8_t>(stream);
    const bool ignore = Load<bool>(stream);
    engine::Object parameter = Load<engine::Object>(stream);
    auto partition = Load<qor::vector<std::uint16_t>>(stream);
    auto order = Load<engine::OrderParams>(stream);
    engine::CheckOrderTypes(order);
    return engine::WindowAggParam(std::move(result), arg1, arg2, arg3, func, kind, ignore, std::move(parameter),
                                  std::move(partition), std::move(order));
  } catch (...) {
    RethrowWithTrail(detail::kLoadName);
  }
}

}  // namespace qor::zo::serialization
