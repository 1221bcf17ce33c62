"""Finds the module under test and the stand-in plug-ins.

ZELK_BUILD_DIR names the build (default: <repo>/build). ZELK_PY_MODULE names
the module build under test (default: _zelkpy_cppintm0). Any integer build
such as _zelkpy_c64e64m0 runs the same suites: where its integers or its term
capacity behave otherwise the tests check its own result (refusal, residue,
wrap-around, capacity error) or are skipped; the m2 builds refuse too many of
the products used here to run them. Unless ZELK_LIB_DIR is already
set, the core and solver plug-ins come from <build>/lib when the three
plug-ins of the module's type code are built there, else from the stand-in
folder the C++ tests build. The tests hold for both: optima are checked by
brute force.
"""
import importlib
import itertools
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ZELK_BUILD_DIR", ROOT / "build"))
MODULE_DIR = BUILD / "python"
MODULE_NAME = os.environ.get("ZELK_PY_MODULE") or "_zelkpy_cppintm0"
_build = re.fullmatch(r"_zelkpy_((?:cppint)|c(\d+)e(\d+))m(\d)", MODULE_NAME)
if not _build:
    raise pytest.UsageError(f"ZELK_PY_MODULE={MODULE_NAME}: not an integer module build")
TYPE_CODE = _build.group(1)
CAPACITY = int(_build.group(4))                    # literals per term, 0: growable
CORE_FILE = f"zelk_{TYPE_CODE}m{CAPACITY}.so"
BIGINT = TYPE_CODE == "cppint"                     # arbitrary-precision integers
COEFF_BITS = 0 if BIGINT else int(_build.group(2))
ENERGY_BITS = 0 if BIGINT else int(_build.group(3))
SCALAR_BITS = 0 if BIGINT else (128 if COEFF_BITS == 128 else 64)   # Python-facing int range

STANDINS = BUILD / "tests" / "solvers" / "standins" / "good"
PLUGINS = tuple(f"{p}_{TYPE_CODE}.so" for p in ("exhaustive", "molvy", "quarn"))
if not os.environ.get("ZELK_LIB_DIR"):
    real = all((BUILD / "lib" / p).exists() for p in PLUGINS)
    os.environ["ZELK_LIB_DIR"] = str(BUILD / "lib" if real else STANDINS)
LIB_DIR = Path(os.environ["ZELK_LIB_DIR"])  # the core and plug-ins under test
sys.path.insert(0, str(MODULE_DIR))

zelk = importlib.import_module(MODULE_NAME)

# Marks of the tests whose subject only the arbitrary-precision build has.
needs_bigint = pytest.mark.skipif(not BIGINT, reason=f"integers beyond {SCALAR_BITS} bits: {MODULE_NAME}")


def scalar(v):
    """What the module's conversion of an int argument makes of v: the value
    itself, its residue modulo 2**128 in the 128-bit builds, or None where the
    64-bit builds refuse it."""
    if SCALAR_BITS == 128:
        return wrap(v, 128)
    if SCALAR_BITS == 64 and not -2**63 <= v < 2**63:
        return None
    return v


def wrap(v, bits=None):
    """v as the build keeps it: unchanged in the arbitrary-precision build,
    else as a signed two's-complement integer of the width (default: energy)."""
    bits = bits or ENERGY_BITS
    if not bits:
        return v
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v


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
    prologue = f"import sys; sys.path.insert(0, {str(MODULE_DIR)!r})\nimport {MODULE_NAME} as zelk\n"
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
    core = ctypes.CDLL(str(LIB_DIR / CORE_FILE))
    return hasattr(core, name)


# Integer variables and penalty elements come from the constraint functions of
# the core; tests of them wait for a core that has them.
needs_penalties = pytest.mark.skipif(not core_exports("zelk_exprexprelem_create"),
                                     reason="core without integer-variable and penalty elements")
