"""Model building from Python: the TSP one-hot QUBO and a dense squared
constraint, built with the module's operators and functions, simplified and
compiled into a model. Prints seconds and peak memory per case; each case runs
in a fresh interpreter so that its peak is its own.

    python3 bench/bench_python_build.py [--smoke] [--build DIR]
"""
from python_bench_cases import run

BUILD = r"""
if kind == "tsp":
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
"""

if __name__ == "__main__":
    run(BUILD, [("tsp", 30), ("tsp", 60), ("tsp", 100), ("dense", 1000), ("dense", 3000)],
        [("tsp", 5), ("dense", 50)], [None])
