"""The module builds under test: every _zelkpy_<T>m<N> found in <build>/python.

ZELK_BUILD_DIR names the build (default: <repo>/build); the cores and solver
plug-ins come from <build>/lib unless ZELK_LIB_DIR is set. Each test takes the
`mod` fixture and runs once per module; a module that was not built is skipped
with its name, so a partial build (ZELK_CORES) still runs what it made.
"""
import ctypes
import importlib
import os
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ZELK_BUILD_DIR", ROOT / "build"))
MODULE_DIR = BUILD / "python"
os.environ.setdefault("ZELK_LIB_DIR", str(BUILD / "lib"))
LIB_DIR = Path(os.environ["ZELK_LIB_DIR"])
sys.path.insert(0, str(MODULE_DIR))


@dataclass(frozen=True)
class Build:
    type_code: str
    capacity: int
    coeff_bits: int    # 0: arbitrary precision
    energy_bits: int
    floating: bool = False

    @property
    def name(self):
        return f"_zelkpy_{self.type_code}m{self.capacity}"

    @property
    def plugin_code(self):
        return self.type_code[1:] if self.floating else self.type_code

    @property
    def scalar_bits(self):
        """Width of the Python-facing integer scalar (0: unbounded, None: double)."""
        if self.floating:
            return None
        return 0 if self.coeff_bits == 0 else (128 if self.coeff_bits == 128 else 64)


BUILDS = [
    Build("cppint", 0, 0, 0), Build("cppint", 6, 0, 0),
    Build("c128e128", 4, 128, 128),
    Build("c64e128", 0, 64, 128), Build("c64e128", 6, 64, 128),
    Build("c32e64", 0, 32, 64), Build("c32e64", 6, 32, 64),
    Build("c64e64", 0, 64, 64), Build("c64e64", 2, 64, 64), Build("c64e64", 4, 64, 64),
    Build("c32e32", 0, 32, 32),
    Build("dc64e64", 4, 64, 64, True), Build("dc64e64", 6, 64, 64, True),
    Build("dc128e128", 0, 128, 128, True), Build("dc128e128", 6, 128, 128, True),
]


class Module:
    """A loaded module and its build's properties."""

    def __init__(self, build, z):
        self.build, self.z = build, z

    def __getattr__(self, name):
        return getattr(self.build, name)


@pytest.fixture(params=BUILDS, ids=lambda b: b.name)
def mod(request):
    b = request.param
    if not any(MODULE_DIR.glob(b.name + ".*.so")):
        pytest.skip(f"{b.name} not built")
    return Module(b, importlib.import_module(b.name))


def wrap(v, bits):
    """v as a signed two's-complement integer of the given width."""
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v


def scalar_of(b, k):
    """What the build's scalar conversion makes of the int k; None if refused."""
    if b.floating:
        return float(k)
    if b.scalar_bits == 0:
        return k
    if b.scalar_bits == 128:
        return wrap(k, 128)
    return k if -2**63 <= k < 2**63 else None


GUROBI_STANDIN = BUILD / "tests" / "python" / "gurobi" / "libgurobi130.so"


@pytest.fixture(scope="session")
def gurobi_standin():
    """The stand-in Gurobi library of the module tests, loaded so that the
    bridge finds it by its name."""
    if not GUROBI_STANDIN.exists():
        pytest.skip(f"no stand-in Gurobi library at {GUROBI_STANDIN}")
    lib = ctypes.CDLL(str(GUROBI_STANDIN), mode=ctypes.RTLD_GLOBAL)
    lib.gurobi_standin_objective_offset.argtypes = [ctypes.c_double]
    return lib
