"""Model building from Python: the TSP one-hot QUBO and a dense squared
constraint, built with the module's operators and functions, simplified and
compiled into a model. Prints seconds and peak memory per case; each case runs
in a fresh interpreter so that its peak is its own.

    python3 bench/bench_python_build.py [--smoke] [--build DIR]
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
start = time.perf_counter()
if kind == "tsp":
    A = 1000
    x = [[zelk.var(f"x[{i}][{t}]") for t in range(n)] for i in range(n)]
    d = [[(i * 7 + j * 13) % 97 + 1 for j in range(n)] for i in range(n)]
    e = zelk.expr()
    for i in range(n):
        e += A * zelk.sqr(zelk.sum(x[i]) - 1)
    for t in range(n):
        e += A * zelk.sqr(zelk.sum(x[i][t] for i in range(n)) - 1)
    for t in range(n):
        t1 = (t + 1) % n
        for i in range(n):
            xi = x[i][t]
            e += zelk.sum(d[i][j] * xi * x[j][t1] for j in range(n) if j != i)
else:
    xs = [zelk.var(f"y{i}") for i in range(n)]
    e = zelk.sqr(zelk.sum((i % 17 + 1) * v for i, v in enumerate(xs)) - n)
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
    cases = [("tsp", 5), ("dense", 50)] if args.smoke else [("tsp", 30), ("tsp", 60), ("tsp", 100),
                                                           ("dense", 1000), ("dense", 3000)]
    print(f"{'case':<12}{'vars':>8}{'terms':>10}{'build s':>10}{'total s':>10}{'peak MiB':>10}")
    for kind, n in cases:
        out = subprocess.run([sys.executable, "-c", CASE, str(build / "python"), kind, str(n)],
                             capture_output=True, text=True, env=env, check=True)
        r = json.loads(out.stdout)
        print(f"{kind + '-' + str(n):<12}{r['vars']:>8}{r['terms']:>10}{r['build_s']:>10.3f}"
              f"{r['total_s']:>10.3f}{r['peak_mib']:>10.1f}")


if __name__ == "__main__":
    main()
