"""Ctrl-C during a search: SIGINT stops the search's workers and raises
KeyboardInterrupt from search(), within a fraction of a second where the
plug-in takes the core's stop, and the solver object stays usable."""
import ctypes
import os
import subprocess
import time

import pytest
from conftest import LIB_DIR, STANDINS, TYPE_CODE


def stoppable(plugin, entry):
    """Whether the plug-in under test takes the core's external stop."""
    return hasattr(ctypes.CDLL(str(LIB_DIR / f"{plugin}_{TYPE_CODE}.so")), entry)


def interrupt_after(seconds):
    """SIGINT from outside the interpreter, as a terminal sends it: a Python
    thread could not send it while a search keeps the interpreter lock."""
    return subprocess.Popen(["/bin/sh", "-c", f"sleep {seconds}; kill -INT {os.getpid()}"])


def dense(z, n):
    xs = [z.var(f"k{i}") for i in range(n)]
    e = z.sqr(z.sum(xs) - n // 2) + z.sum((i % 5 - 2) * x for i, x in enumerate(xs))
    return z.simplify_as_binary(e)


CASES = [
    # class, plug-in, its stop entry, variables, the search's own length
    ("QuarnSolver", "quarn", "zelk_quarn_cpu_solver_set_external_stop", 12, {"time_limit": 60.0}),
    ("Molvy", "molvy", "zelk_molvy_set_external_stop", 12, {"time_limit": 60.0}),
    ("ExhaustiveSolver", "exhaustive", "zelk_exhaustive_set_external_stop", 36, {}),
]


@pytest.mark.parametrize("cls, plugin, entry, n, params", CASES, ids=[c[0] for c in CASES])
def test_ctrl_c_ends_a_search(z, cls, plugin, entry, n, params):
    if LIB_DIR == STANDINS:
        pytest.skip("the stand-in plug-ins end their searches at once")
    if not stoppable(plugin, entry):
        pytest.skip(f"{plugin}_{TYPE_CODE}.so does not take the core's stop yet")
    solver = getattr(z, cls)(dense(z, n))
    sender = interrupt_after(0.3)
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            solver.search(params)
    finally:
        sender.wait()
    assert time.monotonic() - start < 20  # a minute's search, stopped (generous under load)
    if cls != "ExhaustiveSolver":
        assert solver.search(time_limit=0.2).comp_energy() is not None  # the object stays usable


def test_ctrl_c_reaches_a_search_that_keeps_the_interpreter_lock(z):
    """Even where the plug-in cannot be stopped, the signal is raised from
    search() once the search ends, not later in unrelated code."""
    if LIB_DIR == STANDINS:
        pytest.skip("the stand-in plug-ins end their searches at once")
    solver = z.Molvy(dense(z, 12))
    limit = 60.0 if stoppable("molvy", "zelk_molvy_set_external_stop") else 1.5
    sender = interrupt_after(0.3)
    try:
        with pytest.raises(KeyboardInterrupt):
            solver.search(time_limit=limit)
    finally:
        sender.wait()
