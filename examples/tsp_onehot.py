"""A shortest round trip through six cities (travelling salesman), solved with
the Molvy heuristic solver and checked against every possible tour.

The model: x[t][c] is 1 when the tour is in city c at step t. One-hot equality
constraints (each step one city, each city one step) become (sum - 1)^2
penalties; einsum adds up the distances between the cities of consecutive
steps. The solution is decoded into a tour with onehot_to_int.

Run from any folder: python3 examples/tsp_onehot.py
"""
import itertools
import sys

from zelk_module import load

zelk = load()

distance = [
    [0, 12, 29, 22, 13, 24],
    [12, 0, 19, 3, 25, 6],
    [29, 19, 0, 21, 23, 28],
    [22, 3, 21, 0, 4, 5],
    [13, 25, 23, 4, 0, 16],
    [24, 6, 28, 5, 16, 0],
]
n = len(distance)

x = zelk.var("x", n, n)
# follows[t][u] is 1 when step u comes right after step t (the trip returns to its start).
follows = zelk.array([[int(u == (t + 1) % n) for u in range(n)] for t in range(n)])
length = zelk.einsum("tc,tu,ud,cd->", x, follows, x, zelk.array(distance))

one_city_per_step = zelk.sum(x.sum(axis=1) == 1)
one_step_per_city = zelk.sum(zelk.vector_sum(x, axis=0) == 1)
# Dropping or doubling a visit breaks two constraints at once, which costs more
# than any shortcut it could make.
weight = 2 * max(map(max, distance))
energy = zelk.simplify_as_binary(length + weight * (one_city_per_step + one_step_per_city))


def tour_length(tour):
    return sum(distance[a][b] for a, b in zip(tour, tour[1:] + tour[:1]))


# Every tour from city 0, for the check; the search stops once it is as short.
shortest = min(tour_length([0, *rest]) for rest in itertools.permutations(range(1, n)))
result = zelk.Molvy(energy).search(time_limit=20.0, target_energy=shortest)

tour = list(zelk.onehot_to_int(result(x)))  # the city of each step, -1 for a broken row
print("tour:", " -> ".join(map(str, tour + tour[:1])), "length", result(length))
print("energy", result.energy, "found after", round(result.tts, 3), "s of", result.info["run_time"], "s")
if sorted(tour) != list(range(n)) or tour_length(tour) != shortest or result.energy != shortest:
    sys.exit(f"expected a tour of length {shortest}")
