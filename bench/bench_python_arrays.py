"""Model building from Python with array operations: the TSP one-hot QUBO and
a dense assignment problem written with var_array, sums along axes, equality
constraints and einsum, simplified and compiled into a model. Prints seconds
and peak memory per case and thread count; each run is a fresh interpreter so
that its peak is its own.

    python3 bench/bench_python_arrays.py [--smoke] [--build DIR]
"""
from python_bench_cases import run

BUILD = r"""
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
"""

if __name__ == "__main__":
    run(BUILD, [("tsp", 100), ("tsp", 200), ("assign", 100), ("assign", 200)],
        [("tsp", 5), ("assign", 6)], [1, 8])
