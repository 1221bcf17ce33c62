"""Finds the module of the build under test and the stand-in plug-ins.

ZELK_BUILD_DIR names the build (default: <repo>/build). Unless ZELK_LIB_DIR is
already set, the core and solver plug-ins come from <build>/lib when the three
plug-ins are built there, else from the stand-in folder the C++ tests build.
The tests hold for both: optima are checked by brute force.
"""
import itertools
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ZELK_BUILD_DIR", ROOT / "build"))
MODULE_DIR = BUILD / "python"
STANDINS = BUILD / "tests" / "solvers" / "standins" / "good"
PLUGINS = ("exhaustive_cppint.so", "molvy_cppint.so", "quarn_cppint.so")
if not os.environ.get("ZELK_LIB_DIR"):
    real = all((BUILD / "lib" / p).exists() for p in PLUGINS)
    os.environ["ZELK_LIB_DIR"] = str(BUILD / "lib" if real else STANDINS)
LIB_DIR = Path(os.environ["ZELK_LIB_DIR"])  # the core and plug-ins under test
sys.path.insert(0, str(MODULE_DIR))

import _zelkpy_cppintm0 as zelk  # noqa: E402


@pytest.fixture
def z():
    return zelk


def brute_force_min(expr, variables):
    """Least value of expr over every assignment of the variables."""
    best = None
    model = zelk.Model(zelk.simplify_as_binary(expr))
    for bits in itertools.product((0, 1), repeat=len(variables)):
        s = zelk.Sol(model)
        for v, b in zip(variables, bits):
            if model.has(v):
                s.set(v, b)
        value = s.comp_energy()
        best = value if best is None else min(best, value)
    return best


def run_python(code, env=None):
    """Runs code in a fresh interpreter with the module importable; returns the process."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    prologue = f"import sys; sys.path.insert(0, {str(MODULE_DIR)!r})\nimport _zelkpy_cppintm0 as zelk\n"
    return subprocess.run([sys.executable, "-c", prologue + textwrap.dedent(code)],
                          capture_output=True, text=True, env=full_env, timeout=120)


GUROBI_STANDIN = BUILD / "tests" / "python" / "gurobi" / "libgurobi130.so"


@pytest.fixture(scope="session")
def gurobi_log():
    """Loads the stand-in Gurobi library (the bridge then finds it by its
    name) and returns a function that reads and clears its call log."""
    import ctypes
    lib = ctypes.CDLL(str(GUROBI_STANDIN), mode=ctypes.RTLD_GLOBAL)
    lib.gurobi_standin_log.restype = ctypes.c_char_p

    def read():
        text = lib.gurobi_standin_log().decode()
        lib.gurobi_standin_clear()
        return text.splitlines()
    read()
    return read


def core_exports(name):
    """Whether the core library under test exports a C function."""
    import ctypes
    core = ctypes.CDLL(str(Path(os.environ["ZELK_LIB_DIR"]) / "zelk_cppintm0.so"))
    return hasattr(core, name)


# Integer variables and penalty elements come from the constraint functions of
# the core; tests of them wait for a core that has them.
needs_penalties = pytest.mark.skipif(not core_exports("zelk_exprexprelem_create"),
                                     reason="core without integer-variable and penalty elements")
