"""Var and Term: products inside the module, sums through the core, texts."""
import pytest
from conftest import CAPACITY, COEFF_BITS, SCALAR_BITS, scalar, wrap


def test_var_identity_negation_and_hash(z):
    v = z.Var(5)
    assert v == z.Var(5) and not (v == ~v) and v.has(~v) and ~~v == v
    assert (~v).index == hash(~v) == 2147483653 and z.Var(2147483653) == ~v
    for bad in (2**32, -1):
        with pytest.raises(TypeError):
            z.Var(bad)


def test_products_keep_build_order(z):
    x, y, w = z.var("x"), z.var("y"), z.var("w")
    assert (x * x).degree == 2 and (x * y).var(1) == y
    for t in (y * (x * w), (x * w) * y):
        assert [t.var(i) for i in range(3)] == [x, w, y]
    assert [(3 * x).coeff, (x * 3).coeff, (-x).coeff, (-(0 * x)).coeff] == [3, 3, -1, 0]
    t = x * y * w
    if 0 < CAPACITY < 5:  # the fifth literal does not fit
        with pytest.raises(RuntimeError, match=rf"VarArray: degree exceeds MAXDEG capacity \({CAPACITY}\)"):
            t * x * y
    else:
        t5 = t * x * y  # tail grows past one pair of slots
        assert t5.degree == 5 and [t5.var(i) for i in range(5)] == [x, y, w, x, y]
    with pytest.raises(IndexError):
        t.var(3)


@pytest.mark.parametrize("build, text", [
    (lambda x, y: 2 * x * y, "2*x*y"), (lambda x, y: -x, "-x"), (lambda x, y: x * y, "x*y"),
    (lambda x, y: -3 * x, "-3*x"), (lambda x, y: 0 * x, "0*x"), (lambda x, y: x * ~y, "x*~y"),
])
def test_term_text(z, build, text):
    assert str(build(z.var("x"), z.var("y"))) == text


def test_term_constants_and_counts(z):
    x = z.var("x")
    assert (str(z.Term()), z.Term().term_count(), z.Term().coeff) == ("0", 0, 0)
    assert (str(z.Term(7)), z.Term(7).term_count(), z.Term(7).term_count(0)) == ("7", 0, 1)
    assert (x.term_count(), x.term_count(1), x.term_count(0), x.term_count(2)) == (1, 1, 0, 0)


def test_powers(z):
    x = z.var("x")
    assert (x ** 0).constant == 1 and (x ** 0).term_count() == 0
    assert (x ** 3).term_count() == 1 and (x ** 3).max_degree == 3
    cube = (2 * x) ** 3
    assert cube.term(0).coeff == 8 and cube.max_degree == 3
    assert (z.Term(0) ** 0).constant == 1 and (z.Term(0) ** 2).term_count() == 0
    for base, who in ((x, "Var"), (2 * x, "Term")):
        with pytest.raises(RuntimeError, match=f"{who} \\*\\* k: negative k not supported"):
            base ** -1


def test_sums_order_and_constants(z):
    x, y = z.var("x"), z.var("y")
    assert (x + x).term_count() == 2
    assert ((x - 5).constant, str(x - 5)) == (-5, "-5 +x")
    assert str(5 - x) == "5 -x"
    t = 3 * y
    assert str(x + t) == str(t + x) == "3*y +x"  # t first, x second both ways
    e = z.Expr(y) + 1
    assert str(x + e) == "1 +y +x" and str(x - e) == "-1 +x -y"


def test_sequence_times_var(z):
    x, y = z.var("x"), z.var("y")
    u = 2 * y
    out = [y, 2, u] * x
    assert [type(o).__name__ for o in out] == ["Term"] * 3
    assert [o.degree for o in out] == [2, 1, 2] and out[1].coeff == 2
    out = (y, z.Expr(y) + 1) * x
    assert type(out[1]).__name__ == "Expr"
    with pytest.raises((TypeError, RuntimeError)):
        ["a"] * x


def test_values_outside_model(z):
    x, y, w = z.var("x"), z.var("y"), z.var("w")
    s = z.Sol(z.Model(z.simplify_as_binary(x + y)))
    assert (w(s), (~w)(s), (1 * ~w)(s)) == (0, 1, 0)


def test_integers_cross_exactly_within_the_build_range(z):
    x = z.var("x")
    values = (2**200 + 1, -3**150, 2**64 - 1, 2**64, -(2**64), 2**63 - 1, -(2**63), 0, -1)
    for n in values:
        s = scalar(n)
        if s is not None:
            assert (n * x).coeff == wrap(s, COEFF_BITS) and z.Expr(n).constant == wrap(s)
            # Subtracting the most negative value wraps to itself, not through
            # a negation that overflows the width.
            assert (x - n).constant == wrap(-s) and (z.Term(3) - n).constant == wrap(-s)
        else:  # outside the scalar range: no overload takes it
            with pytest.raises(TypeError):
                n * x
            with pytest.raises(TypeError):
                z.Expr(n)
    if SCALAR_BITS:  # the energy width wraps around, unreported
        limit = 2 ** (SCALAR_BITS - 1)
        assert (z.Expr(limit - 1) + 1).constant == wrap(limit)
    class Decimal(int):
        pass
    assert z.Expr(Decimal(12)).constant == 12
    bads = [3.0]
    if SCALAR_BITS == 64:  # the 64-bit conversion goes through int(): bools are 0 and 1 there
        assert (z.Expr(True).constant, z.Expr(False).constant) == (1, 0)
    else:
        bads += [True, False, "12"]
    for bad in bads:
        with pytest.raises(TypeError):
            z.Expr(bad)
