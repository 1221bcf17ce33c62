"""A knapsack with an integer variable and a range constraint, solved with the
Molvy heuristic solver and checked against every packing.

Items are taken or left (one binary variable each); water bottles come in any
number from 0 to 3 (an integer variable, encoded by binary ones). The range
constraint 0 <= weight <= capacity becomes a penalty that is 0 exactly when the
packing fits.

Run from any folder: python3 examples/knapsack_varint.py
"""
import itertools
import sys

from zelk_module import load

zelk = load()

items = {"tent": (5, 10), "stove": (3, 6), "book": (2, 3), "camera": (4, 9), "rope": (1, 2)}  # weight, value
bottle_weight, bottle_value, max_bottles = 2, 4, 3
capacity = 12

take = zelk.var("take", len(items))
bottles = zelk._make_varint("bottles", 0, max_bottles)
weights = zelk.array([w for w, _ in items.values()])
values = zelk.array([v for _, v in items.values()])
weight = zelk.einsum("i,i->", take, weights) + bottle_weight * bottles
value = zelk.einsum("i,i->", take, values) + bottle_value * bottles

fits = zelk._between(weight, 0, capacity)
# Any packing that does not fit then costs more than every value together.
penalty = sum(v for _, v in items.values()) + bottle_value * max_bottles
energy = zelk.simplify_as_binary(-value + penalty * fits)

# The best value of every packing, for the check; the search stops once it has it.
best = max(
    sum(v for (_, v), t in zip(items.values(), chosen) if t) + bottle_value * b
    for chosen in itertools.product((0, 1), repeat=len(items))
    for b in range(max_bottles + 1)
    if sum(w for (w, _), t in zip(items.values(), chosen) if t) + bottle_weight * b <= capacity
)
result = zelk.Molvy(energy).search(time_limit=20.0, target_energy=-best)

packed = [name for i, name in enumerate(items) if result(take[i])]
print("packed:", ", ".join(packed), "| bottles:", result(bottles))
print("weight", result(weight), "of", capacity, "value", result(value))
if result(weight) > capacity or result(value) != best:
    sys.exit(f"expected a packing of value {best} within {capacity}")
