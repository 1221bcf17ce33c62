"""The TSP cost as one contraction of four operands against the same cost as
two contractions, and the whole TSP model built from arrays.

x[i][t] is city i at step t, d the distances, p the successor permutation
(p[t][u] = 1 when u follows t). The cost is einsum("it,ij,tu,ju->", x, d, p, x)
in one call; the two-step forms first contract p with one copy of x (the
next step's variables), then contract three operands. The model adds one-hot
rows and columns (== 1, weighted), simplifies as binary and compiles.

Prints seconds per case and thread count (the best of a few runs); each
thread count runs in a fresh interpreter, which reads ZELK_NUM_THREADS once.

    python3 bench/bench_einsum.py [--smoke] [--build DIR] [--module cppintm0] [--n 100] [--threads 1,8]
"""
import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
zelk = __import__("_zelkpy_" + sys.argv[2])
n, reps = int(sys.argv[3]), int(sys.argv[4])
A = 1000

# Distances 1 + (i * 7919 + j * 104729) mod 100 off the diagonal, symmetric.
d = zelk.array([[0 if i == j else 1 + (min(i, j) * 7919 + max(i, j) * 104729) % 100 for j in range(n)]
                for i in range(n)])
p = zelk.array([[1 if u == (t + 1) % n else 0 for u in range(n)] for t in range(n)])
x = zelk.var_array("x", n, n)

def one_call():
    return zelk.einsum("it,ij,tu,ju->", x, d, p, x)

def next_then_three():
    nxt = zelk.einsum("tu,ju->jt", p, x)
    return zelk.einsum("it,ij,jt->", x, d, nxt)

def previous_then_three():
    prev = zelk.einsum("it,tu->iu", x, p)
    return zelk.einsum("iu,ij,ju->", prev, d, x)

def model():
    e = one_call()
    rows, cols = x.sum(1) == 1, x.sum(0) == 1
    rows *= A
    cols *= A
    e += zelk.sum(rows)
    e += zelk.sum(cols)
    return zelk.Model(zelk.simplify_as_binary(e))

def best(f):
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        value = f()
        times.append(time.perf_counter() - start)
        del value
    return min(times)

# The forms agree: the same binary polynomial.
forms = [zelk.simplify_as_binary(f()) for f in (one_call, next_then_three, previous_then_three)]
if len({str(s) for s in forms}) != 1:
    raise SystemExit("the contraction forms differ")
out = {"one_call": best(one_call), "next_then_three": best(next_then_three),
       "previous_then_three": best(previous_then_three), "model": best(model)}
print(json.dumps(out))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--smoke", action="store_true", help="a tiny size, only checks that it runs")
    ap.add_argument("--build", default=os.environ.get("ZELK_BUILD_DIR",
                                                      str(Path(__file__).resolve().parents[1] / "build")))
    ap.add_argument("--module", default="cppintm0", help="type code and degree bound of the module")
    ap.add_argument("--n", type=int, default=100, help="cities")
    ap.add_argument("--threads", default="1,8", help="comma-separated thread counts")
    args = ap.parse_args()
    n, reps = (6, 1) if args.smoke else (args.n, 3)
    threads = [int(t) for t in args.threads.split(",")][:1 if args.smoke else None]
    print(f"TSP-{n} ({args.module}): seconds, best of {reps}")
    print(f"{'threads':>8}{'one call':>10}{'p,x first':>11}{'x,p first':>11}{'one/best':>10}{'model':>9}")
    for t in threads:
        env = dict(os.environ, ZELK_NUM_THREADS=str(t))
        env["ZELK_LIB_DIR"] = env.get("ZELK_LIB_DIR") or str(Path(args.build) / "lib")
        run = subprocess.run([sys.executable, "-c", CHILD, str(Path(args.build) / "python"), args.module, str(n),
                              str(reps)], capture_output=True, text=True, env=env)
        if run.returncode != 0:
            sys.exit(f"TSP-{n} at {t} threads failed:\n{run.stderr}")
        r = json.loads(run.stdout)
        two = min(r["next_then_three"], r["previous_then_three"])
        print(f"{t:>8}{r['one_call']:>10.3f}{r['next_then_three']:>11.3f}{r['previous_then_three']:>11.3f}"
              f"{r['one_call'] / two:>10.2f}{r['model']:>9.3f}", flush=True)


if __name__ == "__main__":
    main()
