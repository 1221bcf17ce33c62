"""Values that the energy width holds and the coefficient width does not, read
back through every way the module returns an energy or the value of an
expression, in the builds whose energies are wider than their coefficients
(c32e64, c64e128): at the energy width's limits, exactly."""
import itertools

import pytest
from conftest import LIB_DIR


def wide(b):
    return not b.floating and 0 < b.coeff_bits < b.energy_bits


def energy_const(z, v):
    """An Expr of constant v, built from pieces the module's ints take (a
    constant may pass the 64 bits of the module's scalar)."""
    if -2**63 <= v < 2**63:
        return z.Expr(v)
    return energy_const(z, v >> 32) * 2**32 + (v & 0xFFFFFFFF)


def limit_case(mod, side):
    """An expression K + s*c*x + s*c*y (c the largest coefficient) whose value
    at x = y = 1 is the lowest or the highest energy, and its value on each
    assignment; no value fits the coefficient width."""
    z, b = mod.z, mod.build
    if not wide(b):
        pytest.skip("energies as wide as the coefficients")
    c = 2**(b.coeff_bits - 1) - 1
    sign = -1 if side == "lowest" else 1
    limit = -2**(b.energy_bits - 1) if side == "lowest" else 2**(b.energy_bits - 1) - 1
    k = limit - sign * 2 * c
    x, y = z.var(f"w{side}x"), z.var(f"w{side}y")
    e = z.simplify_as_binary(energy_const(z, k) + sign * c * x + sign * c * y)
    values = {bits: k + sign * c * sum(bits) for bits in itertools.product((0, 1), repeat=2)}
    return z, e, (x, y), values, limit


SIDES = ["lowest", "highest"]


@pytest.mark.parametrize("side", SIDES)
def test_every_reading_of_a_value_is_exact(mod, side):
    z, e, (x, y), values, limit = limit_case(mod, side)
    arr = z.expr(1)
    arr[0] = e
    model = z.Model(e)
    assert model.constant == e.constant == values[0, 0]
    assert (e.neg_sum, e.pos_sum) == (min(values.values()), max(values.values()))
    assert limit in (e.neg_sum, e.pos_sum)
    for (bx, by), value in values.items():
        s = z.Sol(model).set(x, bx).set(y, by)
        readings = {
            "comp_energy": s.comp_energy(), "energy": s.energy, "energy_int": s.energy_int,
            "Sol(expr)": s(e), "Sol.eval": s.eval(e), "Sol[expr]": s[e], "Expr(sol)": e(s), "Sol(ref)": s(arr[0]),
            "Expr(dict)": e({x: bx, y: by}), "Expr(pairs)": e([(x, bx), (y, by)]),
        }
        assert readings == dict.fromkeys(readings, value), (bx, by)
        # An int array holds coefficients: the value is refused, not cut.
        with pytest.raises(OverflowError, match=r"Sol\(ExprArr\): the value of element 0, " + str(value)):
            s(arr)


def test_array_evaluation_at_the_coefficient_limits(mod):
    z, b = mod.z, mod.build
    if not wide(b):
        pytest.skip("energies as wide as the coefficients")
    low, high = -2**(b.coeff_bits - 1), 2**(b.coeff_bits - 1) - 1
    x = z.var("wa")
    arr = z.expr(3)
    arr[0], arr[1], arr[2] = energy_const(z, low), energy_const(z, high - 1) + x, z.Expr(x)
    s = z.Sol(z.Model(z.simplify_as_binary(z.Expr(x)))).set(x, 1)
    values = s(arr)
    assert [values[i] for i in range(3)] == [low, high, 1]
    for beyond in (low - 1, high + 1):
        arr[0] = energy_const(z, beyond)
        with pytest.raises(OverflowError, match="does not fit the %d-bit elements" % b.coeff_bits):
            s(arr)


@pytest.mark.parametrize("side", SIDES)
def test_search_results_and_callbacks_are_exact(mod, side):
    z, e, _, values, _ = limit_case(mod, side)
    code = mod.build.plugin_code
    ranked = sorted(values.values())
    if (LIB_DIR / f"exhaustive_{code}.so").exists():
        r = z.ExhaustiveSolver(e).search(topk_sols=4)
        assert (r.energy, r(e), r.eval(e)) == (ranked[0],) * 3
        assert [t.energy for t in r.sols] == [t(e) for t in r.sols] == ranked
    if (LIB_DIR / f"molvy_{code}.so").exists():
        r = z.Molvy(e).search(time_limit=0.2)
        assert (r.energy, r(e)) == (ranked[0],) * 2
    if (LIB_DIR / f"quarn_{code}.so").exists():
        seen = []

        class Watch(z.QuarnSolver):
            def callback(self):  # Start (all zero) and every new best
                best = self.best_sol()
                seen.append((best.energy, best(e)))

        r = Watch(e).search(time_limit=0.2)
        assert (r.energy, r(e)) == (ranked[0],) * 2
        assert seen and all(energy == value and energy in ranked for energy, value in seen)
