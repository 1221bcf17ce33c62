"""help() tells what each class and function does and names its parameters;
search() lists the solver's parameters with their defaults."""
import re

import pytest
from conftest import zelk

PLACEHOLDER = re.compile(r"\barg\d*:")  # the binding library's name for an unnamed parameter


def described(doc):
    """Whether a docstring holds a line of text besides its signatures."""
    return any(line.strip() and not re.match(r"^\w+\(.*\) -> ", line) for line in (doc or "").splitlines())


def public():
    for name in sorted(dir(zelk)):
        if not name.startswith("__"):
            yield name, getattr(zelk, name)


def test_every_class_and_function_says_what_it_does_and_names_its_parameters():
    missing = []
    for name, o in public():
        if isinstance(o, type):
            if not (o.__doc__ or "").strip():
                missing.append(f"class {name}")
            for attr, member in vars(o).items():
                if attr.startswith("__") and attr not in ("__init__", "__call__", "__getitem__", "__le__", "__ge__"):
                    continue
                doc = member.__doc__ if isinstance(member, property) else getattr(member, "__doc__", None)
                if not callable(member) and not isinstance(member, property):
                    continue
                if not described(doc) or PLACEHOLDER.search(doc or ""):
                    missing.append(f"{name}.{attr}")
        elif callable(o) and (not described(o.__doc__) or PLACEHOLDER.search(o.__doc__)):
            missing.append(name)
    assert not missing


@pytest.mark.parametrize("cls, names", [
    ("Molvy", ["time_limit", "target_energy", "topk_sols", "best_energy_sols", "hint", "thread_count"]),
    ("ExhaustiveSolver", ["target_energy", "topk_sols", "best_energy_sols", "all_sols"]),
    ("QuarnSolver", ["time_limit", "target_energy", "topk_sols", "best_energy_sols", "hint", "cpu_thread_count"]),
])
def test_search_lists_its_parameters(cls, names):
    doc = getattr(zelk, cls).search.__doc__
    for name in names:
        assert re.search(rf"\b{name}\b", doc), name
    assert "default 10.0" in doc or cls == "ExhaustiveSolver"
    if cls != "ExhaustiveSolver":
        assert "not a proof of the k best" in doc
