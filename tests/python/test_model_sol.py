"""Model, Sol and SolverSol."""
import pytest
from conftest import ENERGY_BITS, SCALAR_BITS, needs_bigint


@pytest.fixture
def xy(z):
    x, y = z.var("x"), z.var("y")
    model = z.Model(z.simplify_as_binary(3 * x * y - 2 * x + 5))
    return x, y, model


def test_model_text_and_counts(z, xy):
    x, y, model = xy
    assert str(model) == "Model(vars=2, max_deg=2, const=5)"
    assert model.term_count() == model.term_count(1) + model.term_count(2) and model.term_count(0) == 0
    assert str(z.Model(z.simplify_as_binary(z.Expr(5)))) == "Model(vars=0, max_deg=0, const=5)"
    copy = z.Model(z.simplify_as_binary(z.Expr(x) + y))
    s = z.Sol(copy)
    del copy
    assert s.var_count == 2
    with pytest.raises(IndexError):
        model.var(2)


@pytest.mark.parametrize("build, message", [
    (lambda z, x, y: z.Expr(y) + x * x, "unsorted/duplicate vars"),
    (lambda z, x, y: z.Expr(~x) + 0, "negated literal in degree 1-2 term"),
    (lambda z, x, y: z.Expr(x * y) + x, "terms not ordered by degree"),
])
def test_unsimplified_model_raises(z, build, message):
    with pytest.raises(RuntimeError, match=message):
        z.Model(build(z, z.var("x"), z.var("y")))


def test_sol_text_energy_and_set(z, xy):
    x, y, model = xy
    s = z.Sol(model)
    assert (s.energy, s.tts, str(s), repr(s)) == (5, -1.0, "5:{{x,0},{y,0}}", "5:{{x,0},{y,0}}")
    assert s.set(x, True) is s
    with pytest.raises(RuntimeError, match="energy is invalid"):
        s.energy
    with pytest.raises(RuntimeError, match="energy_int\\(\\): energy is invalid"):
        s.energy_int
    assert s.comp_energy() == 3 == s.energy
    s.set(~x, 1)
    assert (s(x), s(~x)) == (0, 1)
    s.set({~x: 0})
    assert s(x) == 1
    s.set({x: -2}).set(y, 2)
    assert (s(x), s(y)) == (1, 1)
    s.set([(x, 0), (y, 0)])
    assert s.comp_energy() == 5
    bads = [([[x, 1]], (TypeError, RuntimeError)), ({x: 1.0}, (TypeError, RuntimeError)), ([(x,)], ValueError)]
    if SCALAR_BITS == 64:  # the 64-bit conversion takes True as 1 when converting
        assert s.set({x: True})(x) == 1
    else:
        bads.append(({x: True}, (TypeError, RuntimeError)))
    for bad, exc in bads:
        with pytest.raises(exc):
            s.set(bad)
    with pytest.raises(RuntimeError, match="Sol.set: unsupported key type"):
        s.set({x + y: 1})


def test_variable_outside_model(z, xy):
    x, y, model = xy
    w = z.var("w")
    s = z.Sol(model)
    assert (s(w), s(~w), s.has(w), s.eval(z.Expr(~w))) == (0, 1, False, 0)
    with pytest.raises(KeyError, match="Sol::get: variable not in model"):
        s.get(w)
    with pytest.raises(KeyError, match="Sol::set: variable not in model"):
        s.set(w, 1)


def test_empty_sol_raises_for_every_member(z, xy):
    x, y, model = xy
    s = z.Sol()
    calls = [lambda: s.energy, lambda: s.tts, lambda: s.var_count, lambda: s.get(x), lambda: s.set(x, 1),
             lambda: s(x), lambda: s.eval(z.Expr(x)), lambda: str(s), lambda: s.comp_energy(),
             lambda: s.has(x), lambda: x(s), lambda: z.Sol(model).set(s)]
    for call in calls:
        with pytest.raises(RuntimeError, match="empty solution"):
            call()


@pytest.mark.skipif(0 < ENERGY_BITS < 64, reason="energies beyond 2**53 need 64-bit energies")
def test_energy_real_rounds_to_nearest_even(z):
    for value, real in ((2**53 + 1, 2.0**53), (2**53 + 3, 2.0**53 + 4)):
        s = z.Sol(z.Model(z.simplify_as_binary(z.Expr(value))))
        assert s.energy_real == real and s.energy_int == value


@needs_bigint
@pytest.mark.parametrize("value, real", [
    (2**1024, float("inf")), (-2**1100, float("-inf")), (2**1024 - 1, float("inf")),
    (2**1024 - 2**971, 1.7976931348623157e308), (-(2**1023 + 2**970), -2.0**1023),
])
def test_energy_real_beyond_the_doubles_is_infinite(z, value, real):
    s = z.Sol(z.Model(z.simplify_as_binary(z.Expr(value))))
    assert s.energy_real == real and s.energy == value
