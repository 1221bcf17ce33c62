"""What models and the core's whole-expression functions make of the values a
user gives, in every module build: constant terms, divisors and reductions at
the top of the build's widths."""
import pytest
from conftest import LIB_DIR


def top_power(b):
    """The exponent of the largest power of two a coefficient of the build holds."""
    return 62 if b.floating or b.coeff_bits == 0 else b.coeff_bits - 2


def test_terms_without_variables_count_in_models_and_solvers(mod):
    z, b = mod.z, mod.build
    x = z.var("cx")
    for e in (z.Term(3) + x, z.sum([z.Term(2), z.Term(1), x])):
        assert z.Sol(e).energy == 3
        m = z.Model(e)
        assert m.constant == 3 and z.Sol(m).energy == 3
        if (LIB_DIR / f"exhaustive_{b.plugin_code}.so").exists():
            assert z.ExhaustiveSolver(e).search().energy == 3


def test_gcd_is_never_negative(mod):
    z, b = mod.z, mod.build
    x = z.var("gx")
    if b.floating or b.coeff_bits == 0:
        assert z.gcd(z.Expr(-2**62)) == 2**62 and z.gcd(-2**62) == 2**62
        return
    low = -2**(b.energy_bits - 1) if b.energy_bits <= b.scalar_bits else -2**63
    # 2^(bits-1) does not fit the signed width; the largest power of two that
    # divides it and fits stands in.
    whole = 2**(b.energy_bits - 2) if b.energy_bits <= b.scalar_bits else 2**63
    for value, gcd in ((z.gcd(z.Expr(low)), whole), (z.gcd(low), whole), (z.gcd(6 * x + low), 2),
                       (z.gcd(z.Expr(x * 3) + low), 1)):
        assert value == gcd and value >= 0


def test_reduction_of_a_coefficient_at_the_top_of_the_width(mod):
    z, b = mod.z, mod.build
    if b.capacity == 2:
        pytest.skip("a cubic term needs degree 3")
    x, y, w = z.var("rx"), z.var("ry"), z.var("rw")
    c = 2**top_power(b)

    def coefficients(e):
        return [e.term(i).coeff for i in range(e.term_count())], e.constant

    unit, unit_constant = coefficients(z.reduce(x * y * w))
    scaled, scaled_constant = coefficients(z.reduce(c * x * y * w))
    assert scaled == [c * k for k in unit] and scaled_constant == c * unit_constant
