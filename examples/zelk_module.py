"""Imports the zelk Python module (_zelkpy_cppintm0) for the examples.

ZELK_BUILD_DIR names a build folder: its module (<build>/python) is imported,
and the core and the solver plug-ins come from <build>/lib unless ZELK_LIB_DIR
names another folder. Without it, the build/ or build-example/ folder of this
clone is used when it holds the module, else the installed one (found through
PYTHONPATH, or in the system's dist-packages after scripts/install).
"""
import importlib
import os
import sys
from pathlib import Path

CLONE = Path(__file__).resolve().parents[1]


def load():
    build = os.environ.get("ZELK_BUILD_DIR")
    if not build:
        built = [b for b in (CLONE / "build", CLONE / "build-example") if (b / "python").is_dir()]
        build = built[0] if built else None
    if build:
        sys.path.insert(0, str(Path(build) / "python"))
        # The core is opened on the first call that needs it, so this still counts.
        os.environ.setdefault("ZELK_LIB_DIR", str(Path(build) / "lib"))
    return importlib.import_module("_zelkpy_cppintm0")
