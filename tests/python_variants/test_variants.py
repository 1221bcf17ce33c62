"""Every module build against the rules of its type and capacity codes: how
Python numbers become scalars and core values, what wraps, floating-point
behaviour, evaluation by mapping, term capacity and solving."""
import itertools
import math

import pytest
from conftest import LIB_DIR, scalar_of, wrap

# Integers at the edges of every width the builds use.
EDGE_INTS = [0, 7, -1, 2**31, -2**31 - 1, 2**32 + 7, 2**63 - 1, 2**63, -2**63, -2**63 - 1,
             2**127 - 1, 2**128 + 5, -2**127, 10**40]


@pytest.mark.parametrize("k", EDGE_INTS)
def test_integer_scalars_reach_the_core_at_the_build_width(mod, k):
    z, b = mod.z, mod.build
    s = scalar_of(b, k)
    if s is None:
        with pytest.raises(TypeError):
            z.Expr(k)
        with pytest.raises(TypeError):
            z.var("x") + k
        return
    expected = s if b.floating or b.energy_bits == 0 else wrap(s, b.energy_bits)
    c = z.Expr(k).constant
    assert c == expected and type(c) is (float if b.floating else int)
    coeff = s if b.floating or b.coeff_bits == 0 else wrap(s, b.coeff_bits)
    t = z.Term(k)
    assert t.coeff == coeff
    if not b.floating:
        assert str(t) == str(coeff)


def test_the_most_negative_128_bit_value_is_written_in_full(mod):
    if mod.scalar_bits != 128:
        pytest.skip("128-bit builds only")
    e = mod.z.Expr(-2**127)
    assert e.constant == -2**127 and str(-2**127) in str(e) and len(str(2**127)) == 39
    assert str(mod.z.Term(-2**127)) == str(-2**127)


def test_bool_is_refused_by_the_text_conversion_and_taken_by_the_64_bit_one(mod):
    z, b = mod.z, mod.build
    x = z.var("x")
    if b.scalar_bits in (0, 128):
        with pytest.raises(TypeError):
            z.Expr(True)
    else:
        assert (x + True).constant == 1


def test_core_arithmetic_wraps_at_the_energy_width(mod):
    z, b = mod.z, mod.build
    if b.floating or b.coeff_bits == 0:
        pytest.skip("fixed-width builds only")
    if b.energy_bits <= b.scalar_bits:
        top = 2**(b.energy_bits - 1) - 1
        assert (z.Expr(top) + 1).constant == -2**(b.energy_bits - 1)
    else:  # 64-bit scalars summed exactly at 128 bits
        assert (z.Expr(2**63 - 1) + (2**63 - 1)).constant == 2**64 - 2


def test_front_end_term_products_wrap_at_the_coefficient_width(mod):
    z, b = mod.z, mod.build
    if b.floating or b.coeff_bits == 0:
        pytest.skip("fixed-width builds only")
    x, y = z.var("x"), z.var("y")
    half = 2**(b.coeff_bits // 2)
    assert ((x * half) * half).coeff == 0
    assert ((x * half) * (y * half)).coeff == 0
    assert (x * (2**(b.coeff_bits - 1) - 1) * 2).coeff == -2


# ------------------------------------------------------------------ evaluation by mapping

def test_mapping_forms_agree_and_the_last_value_wins(mod):
    z, b = mod.z, mod.build
    x, y = z.var("x"), z.var("y")
    e = 3 * x + 2 * x * y + 5
    if b.type_code == "cppint":
        with pytest.raises(TypeError):
            e({x: 1, y: 0})
        return
    assert e({x: 1, y: 0}) == e([(x, 1), (y, 0)]) == 8
    assert e([(x, 0), (y, 1), (x, 1)]) == 10
    assert z.Expr(4)({}) == 4 and e(((x, 0), (y, 0), (x, 0))) == 5
    assert type(e({x: 1, y: 1})) is (float if b.floating else int)


@pytest.mark.parametrize("call, error, text", [
    (lambda e, x, y: e([[x, 1], (y, 0)]), RuntimeError, ""),
    (lambda e, x, y: e([(1, 1), (y, 0)]), RuntimeError, ""),
    (lambda e, x, y: e({x: 1}), KeyError, "eval: variable not found in mapping"),
    (lambda e, x, y: e({}), KeyError, "eval: variable not found in mapping"),
    (lambda e, x, y: e({~x: 1, y: 0}), ValueError, "negated literal"),
    (lambda e, x, y: e([(x,), (y, 0)]), ValueError, "needs a variable and a value"),
], ids=["list-item", "non-var-key", "missing-var", "empty", "negated-key", "short-tuple"])
def test_bad_mappings_raise_in_python(mod, call, error, text):
    z = mod.z
    if mod.type_code == "cppint":
        pytest.skip("no mapping evaluation in the arbitrary-precision builds")
    x, y = z.var("x"), z.var("y")
    with pytest.raises(error, match=text):
        call(3 * x + 2 * x * y + 5, x, y)


def test_mapping_values_follow_the_energy_width(mod):
    z, b = mod.z, mod.build
    if b.type_code == "cppint":
        pytest.skip("no mapping evaluation in the arbitrary-precision builds")
    x = z.var("x")
    if b.floating:
        assert (2 * x + 0)({x: 0.5}) == 1.0
    else:
        with pytest.raises(RuntimeError):
            (2 * x + 0)({x: 1.5})
    if b.energy_bits == 32:
        assert (3 * x + 0)({x: 2**32 + 1}) == 3
    if not b.floating and b.energy_bits == 128:
        assert (x * 2**62 + 0)({x: 4}) == 2**64


# ------------------------------------------------------------------ floating point

def test_float_scalars_only_in_the_floating_point_builds(mod):
    z, b = mod.z, mod.build
    x = z.var("x")
    if not b.floating:
        with pytest.raises(TypeError):
            x * 1.5
        return
    name = str(x)
    assert (x * 1.5).coeff == (1.5 * x).coeff == 1.5 and str(x * 1.5) == "1.5*" + name
    assert str(x * 0.1) == "0.1*" + name and str(x * -1.0) == "-" + name
    c = (x * 3).coeff
    assert c == 3.0 and type(c) is float
    with pytest.raises(TypeError):
        x * 10**400
    assert str(z.Term(1 / 3)) == repr(1 / 3)[:18] and float(str(z.Term(1 / 3))) == 1 / 3
    assert [str(z.Term(v)) for v in (1.0, 1e20, 123456789.0, -2.5)] == ["1", "1e+20", "123456789", "-2.5"]


@pytest.mark.parametrize("value, result", [
    (2.75, 2), (-2.75, -2), (float("nan"), ValueError), (1e300, OverflowError), (-1e19, OverflowError),
])
def test_int_of_a_floating_constant_is_checked_and_truncated(mod, value, result):
    if not mod.floating:
        pytest.skip("floating-point builds only")
    e = mod.z.Expr(value)
    if isinstance(result, int):
        assert int(e) == result
    else:
        with pytest.raises(result):
            int(e)


def test_int_of_an_expression_with_variables_is_refused(mod):
    z = mod.z
    with pytest.raises(RuntimeError, match="Cannot convert Expr with variables to int"):
        int(z.var("x") + 1)


# ------------------------------------------------------------------ term capacity

def test_products_formed_in_the_module_respect_the_capacity(mod):
    z, cap = mod.z, mod.capacity
    xs = [z.var(f"c{i}") for i in range(8)]
    if cap == 0:
        t = xs[0] * xs[1] * xs[2] * xs[3] * xs[4] * xs[5] * xs[6]
        assert len(t.vars if hasattr(t, "vars") else str(t).split("*")) == 7
        return
    t = xs[0]
    for v in xs[1:cap]:
        t = t * v
    with pytest.raises(RuntimeError, match=rf"^VarArray: degree exceeds MAXDEG capacity \({cap}\)$"):
        t * xs[cap]
    one = 1 * xs[0]
    full = xs[1] * xs[2]
    for v in xs[3:cap + 1]:
        full = full * v  # cap literals: joined with one, one too many
    with pytest.raises(RuntimeError, match="^VarArray::append: degree exceeds MAXDEG capacity$"):
        one * full


# ------------------------------------------------------------------ solving

def brute_force(z, expr, variables):
    model = z.Model(expr)
    best = None
    for bits in itertools.product((0, 1), repeat=len(variables)):
        s = z.Sol(model)
        for v, bit in zip(variables, bits):
            s.set(v, bit)
        best = s.comp_energy() if best is None else min(best, s.comp_energy())
    return best


def test_a_model_is_built_and_solved_with_the_builds_solvers(mod):
    z, b = mod.z, mod.build
    xs = [z.var(f"h{i}") for i in range(4)]
    costs = [-3, -7, 2, -5]
    e = z.simplify_as_binary(10 * z.sqr(z.sum(xs) - 1) + z.sum(c * x for c, x in zip(costs, xs)))
    best = brute_force(z, e, xs)
    assert best == -7 and type(best) is (float if b.floating else int)
    solved = 0
    if (LIB_DIR / f"exhaustive_{b.plugin_code}.so").exists():
        r = z.ExhaustiveSolver(e).search()
        assert r.energy == best and [r(x) for x in xs] == [0, 1, 0, 0]
        solved += 1
    # The heuristic plug-in reads its texts through the m0 core of its type code.
    if (LIB_DIR / f"molvy_{b.plugin_code}.so").exists() and (LIB_DIR / f"zelk_{b.plugin_code}m0.so").exists():
        r = z.Molvy(z.Model(e)).search(time_limit=0.2)
        assert r.energy >= best and r.comp_energy() == r.energy
        solved += 1
    if not solved:
        pytest.skip(f"no solver plug-in of {b.plugin_code} in {LIB_DIR}")


def test_solution_energies_in_the_floating_point_builds(mod):
    z = mod.z
    if not mod.floating:
        pytest.skip("floating-point builds only")
    x = z.var("x")
    s = z.Sol(z.Model(z.simplify_as_binary(x * 3 - 2.0)))
    s.set(x, 0)
    energy = s.comp_energy()
    assert type(energy) is float and energy == -2.0 and s.energy_int == -2
    assert math.isclose(s.energy, energy)



def test_gurobi_energies_are_those_of_the_solution_bits(mod, gurobi_standin):
    """The optimizer reports its objective with an error of 0.75: rounding it
    would give -6, taking it as it is -6.25; the energy of the bits is -7."""
    z, b = mod.z, mod.build
    xs = [z.var(f"g{i}") for i in range(4)]
    costs = [-3, -7, 2, -5]
    e = z.simplify_as_binary(10 * z.sqr(z.sum(xs) - 1) + z.sum(c * x for c, x in zip(costs, xs)))
    gurobi_standin.gurobi_standin_objective_offset(0.75)
    try:
        r = z.GurobiSolver(e).search(topk_sols=3)
    finally:
        gurobi_standin.gurobi_standin_objective_offset(0.0)
    assert r.energy == -7 and type(r.energy) is (float if b.floating else int)
    assert [r(x) for x in xs] == [0, 1, 0, 0] and float(r.info["objective"]) == -6.25
    assert r.sols and all(s.energy == s.comp_energy() for s in r.sols)
