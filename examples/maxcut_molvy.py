"""Max-cut of a small graph, solved with the Molvy heuristic solver.

Run from any folder: python3 examples/maxcut_molvy.py (zelk_module.py says
which build or installed module it uses).
"""
from zelk_module import load

zelk = load()

# A ring of six nodes with two chords.
edges = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 0), (0, 2), (1, 4)]
x = [zelk.var(f"x{i}") for i in range(6)]

# An edge is cut when its ends differ: x_i + x_j - 2 x_i x_j is 1 exactly then.
# Minimising the negated count maximises the cut.
cut = zelk.sum(x[i] + x[j] - 2 * x[i] * x[j] for i, j in edges)
energy = zelk.simplify_as_binary(-cut)

result = zelk.Molvy(energy).search(time_limit=1.0)
side = [result(v) for v in x]
print("solution:", result)
print("sides:", "".join(str(b) for b in side))
print("cut edges:", -result.energy, "of", len(edges))
