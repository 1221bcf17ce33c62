"""Model building from Python with array operations: the TSP one-hot QUBO and
a dense assignment problem written with var_array, sums along axes, equality
constraints and einsum, simplified and compiled into a model. Prints seconds
and peak memory per case and thread count; each run is a fresh interpreter so
that its peak is its own.

    python3 bench/bench_python_arrays.py [--smoke] [--build DIR]
"""
import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

CASE = r"""
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
import _zelkpy_cppintm0 as zelk
kind, n = sys.argv[2], int(sys.argv[3])
A = 1000
start = time.perf_counter()
if kind == "tsp":
    # y[t][i]: city i is visited at step t; the next step's rows come from a join.
    y = zelk.var_array("y", n, n)
    d = zelk.array([[0 if i == j else (i * 7 + j * 13) % 97 + 1 for j in range(n)] for i in range(n)])
    nxt = zelk.concat(y[1:n], y[0:1])
    rows, cols = y.sum(1) == 1, y.sum(0) == 1
    rows *= A
    cols *= A
    e = zelk.einsum("ti,ij,tj->", y, d, nxt)
    e += zelk.sum(rows)
    e += zelk.sum(cols)
else:
    # x[i][j]: worker i takes task j at cost c[i][j].
    x = zelk.var_array("x", n, n)
    c = zelk.array([[(i * 31 + j * 17) % 89 + 1 for j in range(n)] for i in range(n)])
    rows, cols = x.sum(1) == 1, x.sum(0) == 1
    rows *= A
    cols *= A
    e = zelk.einsum("ij,ij->", x, c)
    e += zelk.sum(rows)
    e += zelk.sum(cols)
built = time.perf_counter()
m = zelk.Model(zelk.simplify_as_binary(e))
done = time.perf_counter()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps({"build_s": built - start, "total_s": done - start, "peak_mib": peak,
                  "vars": m.var_count, "terms": m.term_count()}))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--smoke", action="store_true", help="tiny sizes, only checks that it runs")
    ap.add_argument("--build", default=os.environ.get("ZELK_BUILD_DIR",
                                                      str(Path(__file__).resolve().parents[1] / "build")))
    args = ap.parse_args()
    build = Path(args.build)
    env = dict(os.environ, ZELK_LIB_DIR=os.environ.get("ZELK_LIB_DIR") or str(build / "lib"))
    cases = [("tsp", 5), ("assign", 6)] if args.smoke else [("tsp", 100), ("tsp", 200), ("assign", 100),
                                                             ("assign", 200)]
    threads = [1] if args.smoke else [1, 8]
    print(f"{'case':<12}{'threads':>8}{'vars':>8}{'terms':>10}{'build s':>10}{'total s':>10}{'peak MiB':>10}")
    for kind, n in cases:
        for t in threads:
            out = subprocess.run([sys.executable, "-c", CASE, str(build / "python"), kind, str(n)],
                                 capture_output=True, text=True, env=dict(env, ZELK_NUM_THREADS=str(t)), check=True)
            r = json.loads(out.stdout)
            print(f"{kind + '-' + str(n):<12}{t:>8}{r['vars']:>8}{r['terms']:>10}{r['build_s']:>10.3f}"
                  f"{r['total_s']:>10.3f}{r['peak_mib']:>10.1f}", flush=True)


if __name__ == "__main__":
    main()
