#!/usr/bin/env bash
# Runs the queries benchmark of the engine (bench/queries, from a Release
# build) and the same queries in DuckDB (bench/peers/duckdb) one after the
# other on this machine, and prints per query the engine's and DuckDB's
# median in milliseconds and the ratio DuckDB / engine (above 1: the engine
# is faster). Either side failing (a wrong answer included) fails the script
# after the table, in which that side's failed queries read "n/a". Below it,
# for the ungrouped exact sums s3 and s4, the engine's time over its time of
# d1 (SUM(m) over 10^7 distinct values, each row's value read through the
# dictionary) in the same run, beside their ratio DuckDB / engine. A second
# table gives the engine's plain-loop models of a1, a2 and a6 and the sort
# models of the window queries (q10.sort: the query's ORDER BY without its
# WindowOrder node; q10.window: the query's WindowOrder node over that ORDER
# BY, without what the query puts over them), timed in the same process as
# the queries, the query's time over the model's and the share of the
# query's time beyond the model's (for a sort model: that of the WindowOrder
# node and what lies over it). A third table gives the WindowOrder node
# alone (window model less sort model) and its share of the query. Below
# them, each side's peak resident memory over its whole run (the table's
# load included), as /usr/bin/time measures it, and the memory the
# engine's row-order copies of column values took (made by the first run
# of a sum over a column of many distinct values and read by the later
# ones) beside the table's size. The sums over such columns (a11, a12, d1
# to d3, s1 to s4 and s1u to s4u, the last over u, a value of its own per
# row in random row order) print their first run in the process too, as
# "<query>.first" among the models: its time, and the later runs' median
# over it.
#
#   bench/compare-duckdb.sh [N] [threads]      (defaults 50000000 and 8)
#
# QUERIES_ONLY (e.g. "a12") runs the named queries alone on both sides, so
# that QUERIES_ONLY=a12 bench/compare-duckdb.sh 100000000 measures a plain
# SUM over 10^7 distinct int64 values in 10^8 rows.
#
# BUILD_DIR names the build tree (default: build). The DuckDB package is
# installed with `npm ci` when it is not there yet.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rows=${1:-50000000}
threads=${2:-8}
build=${BUILD_DIR:-$root/build}
peer=$root/bench/peers/duckdb

if [[ ! -x $build/bin/queries ]]; then
  echo "no $build/bin/queries: build it first (cmake --build $build --target queries)" >&2
  exit 2
fi
if [[ ! -d $peer/node_modules/@duckdb/node-api ]]; then
  (cd "$peer" && npm ci --no-audit --no-fund >&2)
fi

engine_out=$(mktemp)
engine_err=$(mktemp)
duckdb_out=$(mktemp)
engine_rss=$(mktemp)
duckdb_rss=$(mktemp)
trap 'rm -f "$engine_out" "$engine_err" "$duckdb_out" "$engine_rss" "$duckdb_rss"' EXIT

# Each side under /usr/bin/time, when there is one, for its peak resident
# memory over the whole run (kilobytes).
measure() {
  local rss=$1
  shift
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -f '%M' -o "$rss" "$@"
  else
    "$@"
  fi
}

engine_status=0
duckdb_status=0
measure "$engine_rss" "$build/bin/queries" "$rows" "$threads" >"$engine_out" 2> >(tee "$engine_err" >&2) ||
  engine_status=$?
(cd "$peer" && measure "$duckdb_rss" node queries.mjs "$rows" "$threads") >"$duckdb_out" || duckdb_status=$?

echo "rows $rows, threads $threads, cores $(nproc)"
awk -F'\t' '
  NR == FNR { duckdb[$1] = $2; next }
  # A model line ("a1.read") names its query before the dot.
  $1 ~ /\./ { models[++m] = $1; model_ms[$1] = $2; next }
  {
    engine[$1] = $2
    ratio = "n/a"
    if ($2 != "n/a" && duckdb[$1] != "" && duckdb[$1] != "n/a" && $2 + 0 > 0)
      ratio = sprintf("%.2f", duckdb[$1] / $2)
    printf "%s\t%s\t%s\t%s\n", $1, $2, (duckdb[$1] == "" ? "n/a" : duckdb[$1]), ratio
  }
  BEGIN { printf "query\tengine ms\tDuckDB ms\tratio\n" }
  END {
    # s3 and s4 over d1, the floor of an ungrouped sum over 10^7 distinct
    # values (the goal: at most 1.5).
    if (("s3" in engine) || ("s4" in engine)) {
      printf "\nsum\tengine ms\td1 ms\tengine ms / d1 ms\tratio DuckDB / engine\n"
      split("s3 s4", sums, " ")
      for (i = 1; i <= 2; ++i) {
        q = sums[i]
        if (!(q in engine)) continue
        over = "n/a"
        ratio = "n/a"
        if (engine[q] != "n/a" && engine["d1"] != "" && engine["d1"] != "n/a" && engine["d1"] + 0 > 0)
          over = sprintf("%.2f", engine[q] / engine["d1"])
        if (engine[q] != "n/a" && engine[q] + 0 > 0 && duckdb[q] != "" && duckdb[q] != "n/a")
          ratio = sprintf("%.2f", duckdb[q] / engine[q])
        printf "%s\t%s\t%s\t%s\t%s\n", q, engine[q], (engine["d1"] == "" ? "n/a" : engine["d1"]), over, ratio
      }
    }
    if (m == 0) exit
    printf "\nmodel\tmodel ms\tquery ms / model ms\t(query ms - model ms) / query ms\n"
    for (i = 1; i <= m; ++i) {
      name = models[i]
      split(name, parts, ".")
      q = engine[parts[1]]
      over = "n/a"
      beyond = "n/a"
      if (q != "" && q != "n/a" && model_ms[name] + 0 > 0) {
        over = sprintf("%.2f", q / model_ms[name])
        beyond = sprintf("%.2f", (q - model_ms[name]) / q)
      }
      printf "%s\t%s\t%s\t%s\n", name, model_ms[name], over, beyond
    }
    # The WindowOrder node alone: its window model less its sort model.
    header = 0
    for (i = 1; i <= m; ++i) {
      name = models[i]
      split(name, parts, ".")
      if (parts[2] != "window" || !((parts[1] ".sort") in model_ms)) continue
      if (!header) printf "\nnode\tnode ms (window ms - sort ms)\tnode ms / query ms\n"
      header = 1
      q = engine[parts[1]]
      sort = model_ms[parts[1] ".sort"]
      node = "n/a"
      share = "n/a"
      if (model_ms[name] != "n/a" && sort != "n/a") {
        node = sprintf("%.1f", model_ms[name] - sort)
        if (q != "" && q != "n/a" && q + 0 > 0) share = sprintf("%.2f", node / q)
      }
      printf "%s\t%s\t%s\n", parts[1], node, share
    }
  }
' "$duckdb_out" "$engine_out"
peak() { [[ -s $1 ]] && awk 'END { printf "%.0f MiB", $1 / 1024 }' "$1" || echo "n/a"; }
echo "peak resident memory: engine $(peak "$engine_rss"), DuckDB $(peak "$duckdb_rss")"
sed -n 's/^queries: \(row-order copies .*\)$/engine \1/p' "$engine_err"

if ((engine_status != 0 || duckdb_status != 0)); then
  echo "failed: engine exit status $engine_status, DuckDB exit status $duckdb_status" >&2
  exit 1
fi
