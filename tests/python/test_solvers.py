"""Solver classes on small models with a known optimum, search arguments,
callbacks and their failures."""
import pytest
from conftest import brute_force_min, needs_bigint


@pytest.fixture
def onehot(z):
    """One-hot choice of 4 with costs: optimum picks the cheapest (-7)."""
    xs = [z.var(f"h{i}") for i in range(4)]
    costs = [-3, -7, 2, -5]
    e = 10 * z.sqr(z.sum(xs) - 1) + z.sum(c * x for c, x in zip(costs, xs))
    return xs, z.simplify_as_binary(e)


def test_exhaustive_finds_optimum(z, onehot):
    xs, e = onehot
    best = brute_force_min(e, xs)
    r = z.ExhaustiveSolver(e).search()
    assert r.energy == best == -7 and r.comp_energy() == best
    assert isinstance(r, z.Sol) and r.var_count == 4 and [r(x) for x in xs] == [0, 1, 0, 0]
    assert r.size == r.sols_count() == len(r.sols)
    with pytest.raises(IndexError, match="sol index"):
        r.sol(r.sols_count())
    info = r.info
    assert "run_time" in info and info is not r.info


def test_molvy_energy_is_consistent(z, onehot):
    xs, e = onehot
    model = z.Model(e)
    solver = z.Molvy(model)
    assert model.var_count == solver.var_count() == 4
    r = solver.search(time_limit=0.5)
    assert r.energy >= brute_force_min(e, xs)
    assert r.comp_energy() == r.energy and r.var_count == 4
    for s in r.sols:
        assert s.var_count == 4


@pytest.mark.parametrize("cls", ["Molvy", "ExhaustiveSolver", "QuarnSolver"])
def test_constant_expression_refused(z, cls):
    with pytest.raises(RuntimeError, match=f"{cls}: expression has no variables"):
        getattr(z, cls)(z.simplify_as_binary(z.Expr(5)))


@pytest.mark.parametrize("cls, kwargs, message", [
    ("Molvy", {"Time_limit": 1}, "Molvy: Unknown parameter: Time_limit"),
    ("ExhaustiveSolver", {"time_limit": 1}, "ExhaustiveSolver: unknown parameter 'time_limit'"),
    ("QuarnSolver", {"bogus": 2}, "Unknown parameter: bogus=2"),
])
def test_unknown_parameter_raises(z, onehot, cls, kwargs, message):
    with pytest.raises(ValueError, match=message):
        getattr(z, cls)(onehot[1]).search(**kwargs)


def test_search_argument_forms(z, onehot):
    solver = z.ExhaustiveSolver(onehot[1])
    assert solver.search({"topk_sols": 2}).energy == -7
    assert solver.search(enable_default_callback=False).energy == -7  # a bool crosses as "0"
    with pytest.raises(RuntimeError):
        solver.search({1: "x"})


def test_gpu_request_without_gpu_raises(z, onehot):
    with pytest.raises(RuntimeError, match="GPU mode requested but no GPU available"):
        z.QuarnSolver(onehot[1], gpu=1)


@pytest.fixture(params=["expr", "model"])
def quarn_source(request, z, onehot):
    """What a QuarnSolver subclass is built from: both forms reach its callback."""
    e = onehot[1]
    return e if request.param == "expr" else z.Model(e)


def test_quarn_callback_events(z, onehot, quarn_source):
    xs, e = onehot

    class Watch(z.QuarnSolver):
        def __init__(self, *a):
            super().__init__(*a)
            self.events, self.kept = [], []

        def callback(self):
            self.events.append(self.event())
            if self.event() == z.BestUpdated:
                self.kept.append(self.best_sol())  # copies that outlive the callback

    q = Watch(quarn_source)
    r = q.search(time_limit=0.5)
    assert q.events and q.events[0] == z.Start and all(ev == z.BestUpdated for ev in q.events[1:])
    energies = [s.energy for s in q.kept]
    assert energies == sorted(energies, reverse=True)
    for s in q.kept:
        assert s.comp_energy() == s.energy and s.var_count == 4
    assert r.comp_energy() == r.energy >= brute_force_min(e, xs)
    with pytest.raises(RuntimeError, match="empty solution"):
        q.best_sol().energy  # nothing is held outside a callback


def test_quarn_stop_from_callback(z, quarn_source):
    class Stop(z.QuarnSolver):
        calls = 0

        def callback(self):
            self.calls += 1
            self.terminate()

    q = Stop(quarn_source)
    r = q.search(time_limit=60.0)  # returns at once, not after a minute
    assert r.comp_energy() == r.energy and q.calls >= 1


def test_quarn_callback_exception_is_raised_from_search(z, onehot, quarn_source):
    class Boom(z.QuarnSolver):
        def callback(self):
            raise KeyError("from callback")

    q = Boom(quarn_source)
    with pytest.raises(KeyError, match="from callback"):
        q.search(time_limit=5.0)
    # the object stays usable
    class Quiet(z.QuarnSolver):
        pass
    assert Quiet(onehot[1]).search(time_limit=0.2).var_count == 4


def test_quarn_reentrant_search_raises(z, quarn_source):
    class Again(z.QuarnSolver):
        def callback(self):
            self.search()

    with pytest.raises(RuntimeError, match="already running"):
        Again(quarn_source).search(time_limit=2.0)


@pytest.mark.parametrize("cls", ["QuarnSolver", "Molvy"])
def test_hint_argument(z, onehot, cls):
    xs, e = onehot
    q = getattr(z, cls)(z.Model(e))
    good = z.Sol(z.Model(e))
    assert q.search(hint=good, time_limit=0.2).var_count == 4
    other = z.Sol(z.Model(z.simplify_as_binary(z.Expr(z.var("lone")))))
    with pytest.raises(RuntimeError, match="hint var_count mismatch"):
        q.search(hint=other)
    with pytest.raises(RuntimeError):
        q.search(hint=3)


def test_events_and_class_attributes(z):
    assert z.Start is z.CallbackEvent.Start and z.Timer is z.CallbackEvent.Timer
    assert z.Start != 0 and z.CallbackEvent.Start.value == z.QuarnSolver.EVENT_START
    assert z.QuarnSolver.EVENT_TIMER == 2


@needs_bigint
def test_energies_far_beyond_64_bits(z):
    x, y = z.var("bx"), z.var("by")
    big = 2**100 + 7
    e = z.simplify_as_binary(big * x - 3 * big * y + big * x * y + 5)
    r = z.ExhaustiveSolver(e).search()
    assert r.energy == brute_force_min(e, [x, y]) == -3 * big + 5
    assert r.energy_real == float(-3 * big + 5)


def test_quarn_hint_and_timer_inside_callback(z, onehot):
    xs, e = onehot
    model = z.Model(e)

    class Hinting(z.QuarnSolver):
        def callback(self):
            if self.event() == z.Start:
                self.hint(z.Sol(model))  # handed to the running search
                self.timer(-5)  # recorded as 0; the CPU engine ignores it

    r = Hinting(model).search(time_limit=0.3)
    assert r.comp_energy() == r.energy
