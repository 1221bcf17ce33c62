"""Searches seen from other Python threads and at the limits of their
arguments: a search (QuarnSolver, GurobiSolver) running while the interpreter
exits, the callback accessors asked from another thread, time limits too
small for a float and the text form of a Molvy hint."""
import pytest
from conftest import GUROBI_STANDIN, run_python


def model_code(n):
    return f"""
xs = [zelk.var(f"x{{i}}") for i in range({n})]
e = zelk.simplify_as_binary(zelk.sqr(zelk.sum(xs) - {n // 2}) + zelk.sum((i % 5 - 2) * x for i, x in enumerate(xs)))
"""


MODEL = model_code(40)

# A search of each class that lasts minutes unless stopped: the Gurobi
# stand-in enumerates the assignments of its (at most 20) variables, with its
# polling report (which gives the timer events) every fourth one.
EXIT_SEARCHES = {
    "QuarnSolver": ("", MODEL, "time_limit=60.0"),
    "GurobiSolver": (f"import ctypes; ctypes.CDLL({str(GUROBI_STANDIN)!r}, mode=ctypes.RTLD_GLOBAL)\n",
                     model_code(20),
                     "callback_timer_interval=0.005"),
}
EXIT_CASES = {
    "plain": "solver = zelk.{cls}(e)",
    "callback": """
class Watch(zelk.{cls}):
    def callback(self):
        self.best_sol()
solver = Watch(e)
""",
    # Python code that waits inside the callback (and so gives up the
    # interpreter lock) when the interpreter begins to finalise.
    "waiting callback": """
import time
class Slow(zelk.{cls}):
    def callback(self):
        time.sleep(0.2)
solver = Slow(e)
""",
}


@pytest.mark.parametrize("cls", EXIT_SEARCHES)
@pytest.mark.parametrize("case", EXIT_CASES)
def test_interpreter_exit_during_a_search_ends_the_process_normally(cls, case):
    load, model, params = EXIT_SEARCHES[cls]
    code = load + model + EXIT_CASES[case].format(cls=cls) + f"""
import threading, time
threading.Thread(target=lambda: solver.search({params}), daemon=True).start()
time.sleep(0.4)
print("exiting")
"""
    for _ in range(2):
        p = run_python(code)
        assert "exiting" in p.stdout
        assert p.returncode == 0 and "terminate called" not in p.stderr, p.stderr[-2000:]


def test_callback_accessors_from_another_thread():
    """Another thread asks while a callback holds a solution (it sees that
    solution), and asks without pause while searches deliver their events
    (which once read a solution being destroyed)."""
    p = run_python(MODEL + """
import threading
held, release = threading.Event(), threading.Event()

class Waiting(zelk.QuarnSolver):
    def callback(self):
        if self.event() == zelk.Start and not held.is_set():
            held.set()
            release.wait(30)

q = Waiting(e)
t = threading.Thread(target=lambda: q.search(time_limit=0.1))
t.start()
assert held.wait(30)
seen, event = q.best_sol(), q.event()
release.set()
t.join()
assert event == zelk.Start and seen.energy == e.constant and seen.var_count == 40, (event, seen)

small = zelk.QuarnSolver(zelk.simplify_as_binary(zelk.sqr(zelk.sum(xs[:8]) - 3) + 3 * xs[1] * xs[2]))
done, reads = False, 0
def ask():
    global reads
    while not done:
        try:
            small.best_sol().energy
        except RuntimeError:  # no event in progress: an empty Sol
            pass
        small.event()
        small.timer(0.5)
        reads += 1
reader = threading.Thread(target=ask)
reader.start()
for _ in range(300):
    small.search(time_limit=0.001, base_time=0.0005, cpu_thread_count=1)
done = True
reader.join()
print("reads", reads)
""")
    assert p.returncode == 0, p.stderr[-2000:]
    assert "reads" in p.stdout and int(p.stdout.split()[-1]) > 0


def test_gurobi_callback_accessors_from_another_thread():
    """Another thread asks and offers hints without pause while searches
    report a new best and a node at every assignment (the node report takes
    the pending hint, which two threads once changed at the same time)."""
    p = run_python(f"""
import ctypes, threading, time
ctypes.CDLL({str(GUROBI_STANDIN)!r}, mode=ctypes.RTLD_GLOBAL)
xs = [zelk.var(f"x{{i}}") for i in range(8)]
e = zelk.simplify_as_binary(zelk.sum(-(2**i) * x for i, x in enumerate(xs)))
g = zelk.GurobiSolver(e)
zero = zelk.Sol(zelk.Model(e))  # no better than any report: offered at every node
done, reads = False, 0
def ask():
    global reads
    while not done:
        try:
            assert g.best_sol().energy <= 0
        except RuntimeError:  # before the first new best: an empty Sol
            pass
        g.event()
        assert g.bound() <= 0
        g.timer(0.5)
        g.hint(zero)
        reads += 1
reader = threading.Thread(target=ask)
reader.start()
stop = time.monotonic() + 2
while time.monotonic() < stop:
    assert g.search().energy == -255
done = True
reader.join()
print("reads", reads)
""")
    assert p.returncode == 0, p.stderr[-2000:]
    assert "reads" in p.stdout and int(p.stdout.split()[-1]) > 0


def test_a_tiny_positive_time_limit_ends_the_search_at_once():
    # 1e-50 is 0 as a float and 1e-400 as a double; 0 means no limit.
    p = run_python(MODEL + """
import time
for cls in (zelk.QuarnSolver, zelk.Molvy):
    for limit in (1e-50, "1e-400"):
        start = time.monotonic()
        r = cls(e).search(time_limit=limit)
        assert r.comp_energy() == r.energy
        assert time.monotonic() - start < 30, (cls, limit)
print("returned")
""")
    assert p.returncode == 0 and "returned" in p.stdout, p.stderr[-2000:]


def test_molvy_hint_as_text(z):
    xs = [z.var(f"t{i}") for i in range(4)]
    e = z.simplify_as_binary(z.sqr(z.sum(xs) - 1) - 2 * xs[2])
    molvy = z.Molvy(e)
    best = z.ExhaustiveSolver(e).search()
    for hint in ("0010", " 0 0 1 0 ", str(best)):
        r = molvy.search(hint=hint, time_limit=0.2)
        assert r.energy == best.energy == -2
    with pytest.raises(ValueError, match="hint must give one bit per variable"):
        molvy.search(hint="001", time_limit=0.2)
    with pytest.raises(RuntimeError, match="hint must be a Sol or its text"):
        molvy.search(hint=3)
    # The bulk search takes a Sol only.
    with pytest.raises(RuntimeError, match="hint must be a Sol, got"):
        z.QuarnSolver(e).search(hint="0010")
