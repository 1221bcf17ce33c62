"""Degree reduction and division at the limits of every module build's widths:
a reduced model keeps the original's minimum over its new variables, or
reduce raises OverflowError before the core would end the process; the most
negative energy divides exactly what it divides in the core."""
import itertools

import pytest


def widths(b):
    """(coefficient bits, energy bits) the cases are built for; the
    arbitrary-precision builds take those of a 64-bit build."""
    return (64, 64) if b.coeff_bits == 0 else (b.coeff_bits, b.energy_bits)


def top(bits):
    return 2**(bits - 1) - 1


def cases(b):
    """(name, terms as (coefficient, literal indices, ~i as -1 - i), fits)."""
    cb, eb = widths(b)
    mixed = cb < eb
    exact = b.coeff_bits == 0
    third, q = top(eb) // 3, top(cb) // 3
    return [
        # c*x*y*z reaches 3c once reduced (literals 1, the new variable 0).
        ("positive cubic at the limit", [(top(cb) if mixed else third, [0, 1, 2]), (-1, [3])], True),
        ("positive cubic past the limit", [(top(cb) if mixed else third + 1, [0, 1, 2]), (-1, [3])], mixed or exact),
        ("3 * 2^(w-4) x0 x1 x2 - x3", [(3 * 2**(cb - 4), [0, 1, 2]), (-1, [3])], mixed or exact),
        # A negative c gives the new variable -2c and reaches |c|*2.
        ("-2^(w-2) x0 x1 x2 - x3", [(-2**(cb - 2), [0, 1, 2]), (-1, [3])], exact),
        ("(-2^(w-2) + 1) x0 x1 x2 - x3", [(-2**(cb - 2) + 1, [0, 1, 2]), (-1, [3])], True),
        ("negated literal, negative c", [(-2**(cb - 2) + 1, [-1, 1, 2])], True),
        ("pieces merging on one pair", [(q, [0, 1]), (q, [0, 1, 2]), (q, [0, 1, 3])], mixed or exact),
        ("pieces merging past the coefficient width", [(q + 1, [0, 1]), (q + 1, [0, 1, 2]), (q + 1, [0, 1, 3])],
         exact),
        ("quadratic with wrapping bounds: nothing to reduce", [(top(cb), [0, 1]), (top(cb), [2])], True),
    ]


def build(z, xs, terms):
    e = z.Expr(0)
    for c, lits in terms:
        t = z.Term(c)
        for i in lits:
            t = t * (xs[i] if i >= 0 else ~xs[-1 - i])
        e += t
    return e


def expect_same_minima(z, xs, e, reduced):
    """For every assignment of e's variables, the least value of the reduced
    model over its new variables (the build's own evaluation) is e's value."""
    sol = z.Sol(z.Model(reduced))
    own = [str(x) for x in xs]
    model_vars = [sol.model_var(i) for i in range(sol.var_count)]
    aux = [v for v in model_vars if str(v) not in own]
    assert len(aux) <= 6
    original = z.Sol(z.Model(z.simplify_as_binary(e)))
    for bits in itertools.product((0, 1), repeat=len(xs)):
        for s in (sol, original):
            for x, bit in zip(xs, bits):
                if s.has(x):
                    s.set(x, bit)
        values = []
        for more in itertools.product((0, 1), repeat=len(aux)):
            for v, bit in zip(aux, more):
                sol.set(v, bit)
            values.append(sol.comp_energy())
        assert min(values) == original.comp_energy(), bits


@pytest.fixture
def fixed(mod):
    if mod.floating:
        pytest.skip("floating-point coefficients do not wrap")
    if mod.capacity == 2:
        pytest.skip("a cubic term needs degree 3")
    return mod


def test_reduce_is_exact_or_refused(fixed):
    z = fixed.z
    xs = [z.var(f"rf{i}") for i in range(4)]
    for name, terms, fits in cases(fixed.build):
        e = build(z, xs, terms)
        if fits:
            expect_same_minima(z, xs, e, z.reduce(e))
            continue
        with pytest.raises(OverflowError, match=r"reduce\(\): the degree-2 form .* would wrap around"):
            z.reduce(e)
        # The method refuses alike and leaves its expression as it was.
        text = str(e)
        with pytest.raises(OverflowError):
            e.reduce()
        assert str(e) == text, name


def test_the_most_negative_energy_divides_zero_and_itself(mod):
    z, b = mod.z, mod.build
    if b.floating or b.coeff_bits == 0 or b.energy_bits > 64 and b.coeff_bits < 128:
        pytest.skip("fixed widths whose most negative energy a Python int reaches")
    low = -2**(b.energy_bits - 1)
    x = z.var("dm")
    assert (z.Expr(low) // low).constant == 1
    assert (z.Expr(0) // low).constant == 0
    if b.coeff_bits == b.energy_bits:
        q = z.simplify(z.Term(low) * x + low) // low
        assert q.constant == 1 and q.term(0).coeff == 1
    for e, message in ((z.Expr(low + 2), "constant"), (z.Expr(x * 2) + low, "term")):
        with pytest.raises(ValueError, match=f"Indivisible division in Expr {message}"):
            e // low
