#pragma once
// memgauge's table description, read from its JSON input.
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "engine/storage/table_estimate.h"

namespace picojson {
class value;
}

struct EstimatorParameter {
  std::uint64_t num_rows = 0;
  std::uint64_t num_data_nodes = 0;
  bool dist_all = false;  // distribution style "all": every node holds every row
  std::vector<qor::zo::engine::ColumnParameter> columns;
};

// Fills the parameters from the parsed JSON root. A missing or mistyped
// member fails with the JSON library's own type-check error.
EstimatorParameter ReadEstimatorParameter(const picojson::value& root);

// The verbose dump: counts, then one block per column.
std::ostream& operator<<(std::ostream& out, const EstimatorParameter& parameter);
