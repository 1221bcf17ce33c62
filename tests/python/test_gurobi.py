"""GurobiSolver against a stand-in library: loading, model building, search
parameters, callbacks, hints and results."""
import os
import subprocess
import time

import pytest
from conftest import BIGINT, GUROBI_STANDIN, brute_force_min, run_python


@pytest.fixture
def qubo(z):
    xs = [z.var(f"g{i}") for i in range(4)]
    e = z.simplify_as_binary(5 * z.sqr(z.sum(xs) - 2) + 3 * xs[0] * xs[1] - 4 * xs[2] + xs[3] - 1)
    return xs, e


def test_missing_library_raises_and_is_retried():
    p = run_python(f"""
        import ctypes
        x = zelk.var("x")
        e = zelk.simplify_as_binary(zelk.Expr(x) + 1)
        for _ in range(2):
            try:
                zelk.GurobiSolver(e)
            except RuntimeError as err:
                print(err)
        ctypes.CDLL({str(GUROBI_STANDIN)!r}, mode=ctypes.RTLD_GLOBAL)
        print(zelk.GurobiSolver(expr=e).var_count())
    """)
    assert p.returncode == 0, p.stderr
    lines = p.stdout.splitlines()
    assert lines[0] == ("GurobiSolver: cannot load libgurobi130.so. Follow Gurobi's official setup: "
                        "set GUROBI_HOME and LD_LIBRARY_PATH=$GUROBI_HOME/lib.")
    assert lines[1] == lines[0] and lines[2] == "1"


def test_model_building(z, gurobi_log):
    x, y = z.var("ga"), z.var("gb")
    z.GurobiSolver(z.simplify_as_binary(3 * x * y - 2 * x + 7))
    log = gurobi_log()
    assert "newmodel zelk 0" in log and "addvars 2 ga:B[0,1] gb:B[0,1]" in log
    assert "setdblattrarray Obj -2 0" in log and "setdblattr ObjCon=7" in log
    assert "addqpterms 1" in log and "setintattr ModelSense=1" in log
    z.GurobiSolver(z.simplify_as_binary(3 * x + 1))
    assert not any(line.startswith("addqpterms") for line in gurobi_log())


def test_construction_failures(z, gurobi_log):
    x, y, w = z.var("c0"), z.var("c1"), z.var("c2")
    with pytest.raises(RuntimeError, match=r"GurobiSolver: max_degree=3 is not supported\. Gurobi handles QUBO "
                                           r"\(degree<=2\); reduce the HUBO to QUBO first\."):
        z.GurobiSolver(z.simplify_as_binary(z.Expr(x * y * w)))
    with pytest.raises(RuntimeError, match="GurobiSolver: expression has no variables"):
        z.GurobiSolver(z.simplify_as_binary(z.Expr(3)))
    if BIGINT:  # a coefficient beyond the range of a double
        with pytest.raises(OverflowError, match="is beyond the range of a double"):
            z.GurobiSolver(z.simplify_as_binary(z.Expr(10**400 * x)))


def test_search_finds_optimum_with_exact_energy(z, qubo, gurobi_log):
    xs, e = qubo
    r = z.GurobiSolver(e).search(topk_sols=3)
    assert r.energy == brute_force_min(e, xs) and r.comp_energy() == r.energy
    info = r.info
    assert (info["solver"], info["status"], info["var_count"], info["gurobi_version"]) == ("GurobiSolver", "OPTIMAL", "4", "13.0.2")
    assert int(info["solution_count"]) == r.sols_count() + 1 and "iter_count" not in info
    assert list(info)[:6] == ["os", "cpu", "gpu", "ram", "hostname", "version"]
    for s in r.sols:
        assert s.energy >= r.energy and s.comp_energy() == s.energy
    log = gurobi_log()
    assert "setparam PoolSearchMode=2" in log and "setparam PoolSolutions=3" in log


def test_parameters(z, qubo, gurobi_log):
    solver = z.GurobiSolver(qubo[1])
    solver.search(time_limit="abc", thread_count=2)
    log = gurobi_log()
    assert "resetparams" in log and "setparam TimeLimit=0" in log and "setparam Threads=2" in log
    solver.search()
    assert not any("TimeLimit" in line for line in gurobi_log())  # nothing carries over
    with pytest.raises(RuntimeError, match="GurobiSolver: parameter 'hint'=.* rejected: Unknown parameter 'hint'"):
        solver.search(hint=z.Sol(z.Model(qubo[1])))


def test_default_callback_and_target(z, qubo, capfd):
    xs, e = qubo
    solver = z.GurobiSolver(e)
    solver.search(enable_default_callback=True)  # a bool crosses as "1"
    assert "energy = " in capfd.readouterr().out
    solver.search(enable_default_callback="false")
    assert capfd.readouterr().out == ""
    r = solver.search(target_energy=10**6)  # the first solution already meets it
    assert r.info["status"] == "INTERRUPTED"


def test_callbacks_events_hint_and_timer(z, qubo):
    xs, e = qubo
    best = brute_force_min(e, xs)

    class Watch(z.GurobiSolver):
        def callback(self):
            ev = self.event()
            self.events.append(ev)
            if ev == z.Start:
                self.start_bound = self.bound()
                self.timer(0.001)
            elif ev == z.BestUpdated:
                s = self.best_sol()
                self.energies.append(s.energy)
                assert s.comp_energy() == s.energy
                if len(self.energies) == 1:
                    self.hint(optimum)  # offered at the next node report

    optimum = z.ExhaustiveSolver(e).search()
    w = Watch(e)
    w.events, w.energies = [], []
    r = w.search()
    assert w.events[0] == z.Start and z.BestUpdated in w.events and z.Timer in w.events
    assert w.start_bound == float("-inf") and r.energy == best
    # the hint, offered at the node report after the first solution, is the optimum
    assert len(w.energies) == 2 and w.energies[1] == best
    assert w.best_sol().energy == best  # the last new best stays held after the search


def test_hint_from_another_model_raises(z, qubo):
    other = z.Sol(z.Model(z.simplify_as_binary(z.Expr(z.var("elsewhere")))))
    with pytest.raises(RuntimeError, match="Sol::get: variable not in model"):
        z.GurobiSolver(qubo[1]).hint(other)


def test_callback_exception_raised_from_search(z, qubo):
    class Boom(z.GurobiSolver):
        def callback(self):
            if self.event() == z.BestUpdated:
                raise ValueError("stop here")

    with pytest.raises(ValueError, match="stop here"):
        Boom(qubo[1]).search()

    class BoomAtStart(z.GurobiSolver):
        def callback(self):
            raise KeyError("at start")

    with pytest.raises(KeyError, match="at start"):
        BoomAtStart(qubo[1]).search()


def test_write(z, qubo, tmp_path):
    path = tmp_path / "model.txt"
    z.GurobiSolver(qubo[1]).write(str(path))
    assert path.read_text().startswith("model zelk vars g0 g1 g2 g3")
    with pytest.raises(RuntimeError, match="GurobiSolver: write: Unable to open file"):
        z.GurobiSolver(qubo[1]).write(str(tmp_path / "missing" / "m.txt"))
    assert z.GurobiSolver.EVENT_TIMER == 2


def test_refused_licence_message():
    p = run_python(f"""
        import ctypes
        ctypes.CDLL({str(GUROBI_STANDIN)!r}, mode=ctypes.RTLD_GLOBAL)
        try:
            zelk.GurobiSolver(zelk.simplify_as_binary(zelk.Expr(zelk.var("x"))))
        except RuntimeError as err:
            print(err)
    """, env={"GUROBI_STANDIN_FAIL": "startenv"})
    assert p.stdout.strip() == "GurobiSolver: startenv failed: No Gurobi license found", p.stderr


def test_reentrant_search_raises(z, qubo, gurobi_log):
    class Again(z.GurobiSolver):
        def callback(self):
            self.search()

    with pytest.raises(RuntimeError, match="GurobiSolver: a search of this object is already running"):
        Again(qubo[1]).search()


def test_ctrl_c_ends_a_search(z, gurobi_log):
    """SIGINT from outside, as a terminal sends it, stops the optimizer (the
    stand-in's takes minutes over 20 variables) and raises KeyboardInterrupt;
    the solver stays usable."""
    xs = [z.var(f"i{k}") for k in range(20)]
    e = z.simplify_as_binary(z.sqr(z.sum(xs) - 10) + z.sum((k % 5 - 2) * x for k, x in enumerate(xs)))
    solver = z.GurobiSolver(e)
    sender = subprocess.Popen(["/bin/sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            solver.search()
    finally:
        sender.wait()
    assert time.monotonic() - start < 20  # minutes of search, stopped (generous under load)
    r = solver.search(target_energy=10**6)  # the first solution meets it
    assert r.info["status"] == "INTERRUPTED" and r.comp_energy() == r.energy
