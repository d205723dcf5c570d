#!/usr/bin/env python3
"""Formula execution beside Python's eval of the same expressions.

Runs, RUNS times and formula by formula, Python's eval of four expressions
over rows held as one dict each (the host lookups of the formulas) and
right after it fcl_bench's "Row/" formula, which executes the same
expression in number mode 0 over the same rows through the host callback;
prints per run and formula the nanoseconds per execution of both (each the
median of its repetitions) and Python's time over the formula's, then the
spread of that ratio over the runs, with the load average. The decimal
mode's times of the same formulas are printed too.

Usage: bench/fcl_python_peer.py [path/to/fcl_bench] [runs]
"""

import json
import math
import os
import subprocess
import sys
import tempfile
import time

ROWS = 1024
PY_EXECUTIONS = 200_000
PY_REPETITIONS = 5

# (fcl_bench's short name, Python expression); the formulas are in
# bench/fcl_bench.cpp (kPeerFormulas).
FORMULAS = [
    ("a*1.08+b", "a * 1.08 + b"),
    ("IF(a>b,..)", "(a - b) if a > b else round(b / 3, -2)"),
    ("AND/OR", "a >= 10 and b < 100 or a == b"),
    ("LEFT+STR", "s[:3] + '%f' % a"),
]


def make_rows():
    names = ["Tanaka", "Suzuki", "Sato", "Ito"]
    # The same values as MakePeerRows in bench/fcl_bench.cpp.
    return [{"a": (i % 200) * 0.75 - 20.0, "b": 50.0 + (i * 7 % 120) * 0.5, "s": names[i % 4]} for i in range(ROWS)]


def python_ns(expression, rows):
    """The median of PY_REPETITIONS timings, as fcl_bench takes its medians."""
    code = compile(expression, "<formula>", "eval")
    scope = {"round": round}
    mask = ROWS - 1
    ev = eval
    times = []
    for _ in range(PY_REPETITIONS):
        start = time.perf_counter()
        for i in range(PY_EXECUTIONS):
            ev(code, scope, rows[i & mask])
        times.append((time.perf_counter() - start) / PY_EXECUTIONS * 1e9)
    return sorted(times)[len(times) // 2]


def escape(name):
    for c in "\\+*().":
        name = name.replace(c, "\\" + c)
    return name


def fcl_ns(binary, name):
    """The medians of fcl_bench's Row/<name>/mode0 and /decimal, in ns."""
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    try:
        subprocess.run([binary, f"--benchmark_filter=^Row/{escape(name)}/", f"--benchmark_out={path}",
                        "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(path) as f:
            data = json.load(f)
    finally:
        os.unlink(path)
    times = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        times[b["run_name"].split("/repeats")[0]] = b["real_time"] * scale
    return times.get(f"Row/{name}/mode0", math.nan), times.get(f"Row/{name}/decimal", math.nan)


def load():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "bin", "fcl_bench")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    rows = make_rows()
    print(f"{os.cpu_count()} processors, {load()}")
    ratios = {name: [] for name, _ in FORMULAS}
    for run in range(1, runs + 1):
        print(f"run {run} ({load()}):")
        for name, expr in FORMULAS:
            # The two sides of a formula one right after the other.
            py = python_ns(expr, rows)
            mode0, decimal = fcl_ns(binary, name)
            ratios[name].append(py / mode0)
            print(f"  {name:12} python {py:8.1f} ns   formula mode 0 {mode0:8.1f} ns   "
                  f"python / formula {py / mode0:5.2f}   (decimal mode {decimal:8.1f} ns)")
    print(f"python / formula over {runs} runs (min / median / max), {load()}:")
    for name, _ in FORMULAS:
        r = sorted(ratios[name])
        print(f"  {name:12} {r[0]:5.2f} / {r[len(r) // 2]:5.2f} / {r[-1]:5.2f}")


if __name__ == "__main__":
    main()
