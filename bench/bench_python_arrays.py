"""Model building from Python with array operations: the TSP one-hot QUBO of
the hand-written reference program (its distances and its variables x[i][t]),
written with var_array, sums along axes, equality constraints and einsum, in
two ways, and a dense assignment problem; each is simplified and compiled
into a model. Prints, per case and thread count, seconds and bytes of peak
memory per final term for each stage; each run is a fresh interpreter so that
its peak is its own.

    python3 bench/bench_python_arrays.py [--smoke] [--build DIR]
    python3 bench/bench_python_arrays.py --case tsp 100 [--check]

--check adds the reference program's check line of the compiled model (used
by compare_model_build.py to prove the QUBOs equal).
"""
from python_bench_cases import run

BUILD = r"""
if kind == "tsp":
    # y[t][i]: city i is visited at step t; the next step's rows come from a
    # join. The reference numbers x[i][t] = y[t][i] city-major.
    y = onehot = zelk.var_array("y", n, n)
    first = y[0, 0].index
    canonical = lambda index: (index - first) % n * n + (index - first) // n
    d = zelk.array(reference_distances(n))
    nxt = zelk.concat(y[1:n], y[0:1])
    e = zelk.einsum("ti,ij,tj->", y, d, nxt)
elif kind == "tsp2":
    # x[i][t] city-major; the next step x[j][t + 1] is a contraction with the
    # sparse cyclic shift matrix, an expression array the distance term then
    # contracts again.
    x = onehot = zelk.var_array("x", n, n)
    d = zelk.array(reference_distances(n))
    shift = zelk.array([[1 if s == (t + 1) % n else 0 for s in range(n)] for t in range(n)])
    nxt = zelk.einsum("js,ts->jt", x, shift)
    e = zelk.einsum("it,ij,jt->", x, d, nxt)
else:
    # x[i][j]: worker i takes task j at cost c[i][j].
    x = onehot = zelk.var_array("x", n, n)
    c = zelk.array([[(i * 31 + j * 17) % 89 + 1 for j in range(n)] for i in range(n)])
    e = zelk.einsum("ij,ij->", x, c)
# One-hot rows and columns.
rows, cols = onehot.sum(1) == 1, onehot.sum(0) == 1
rows *= A
cols *= A
e += zelk.sum(rows)
e += zelk.sum(cols)
"""

if __name__ == "__main__":
    run(BUILD, [("tsp", 50), ("tsp", 100), ("tsp2", 100), ("tsp", 200), ("assign", 100), ("assign", 200)],
        [("tsp", 5), ("tsp2", 5), ("assign", 6)], [1, 8])
