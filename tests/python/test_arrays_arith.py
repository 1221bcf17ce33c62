"""Array arithmetic of every operand pairing against element-by-element
scalar arithmetic, evaluated on every assignment of small cases."""
import operator
import re

import pytest

from array_reference import flat, same_values
from conftest import SCALAR_BITS

OPS = {"+": operator.add, "-": operator.sub, "*": operator.mul}


@pytest.fixture
def case(z):
    """Two 2x2 variable arrays, an ExprArr mixing them, scalars of every kind."""
    x = z.var("ax", 2, 2)
    y = z.var("ay", 2, 2)
    s = z.var("as")
    elems = [3 + 2 * a * b - c for a, b, c in zip(flat(x), flat(y), reversed(flat(y)))]
    e = z._make_expr_array(elems, [2, 2])
    scalars = {"int": -3, "Var": s, "Term": 5 * s, "Expr": s + 2 * flat(x)[0] - 4}
    variables = flat(x) + flat(y) + [s]
    return x, y, e, scalars, variables


def scalar_expr(z, v):
    return z.Expr() + v


@pytest.mark.parametrize("op", ["+", "-", "*"])
@pytest.mark.parametrize("kind", ["int", "Var", "Term", "Expr"])
def test_array_with_scalar(z, case, op, kind):
    x, y, e, scalars, variables = case
    k = scalars[kind]
    f = OPS[op]
    for arr in (e, x, x[0:2], ~y):
        want = [f(scalar_expr(z, a), k) for a in flat(arr)]
        same_values(flat(f(arr, k)), want, variables)
    if kind == "int":
        for arr in (e, x):
            want = [f(k, scalar_expr(z, a)) for a in flat(arr)]
            same_values(flat(f(k, arr)), want, variables)


@pytest.mark.parametrize("op", ["+", "-", "*"])
def test_array_with_array(z, case, op):
    x, y, e, _, variables = case
    f = OPS[op]
    c = z.array([[2, 0], [-1, 7]])
    pairs = [(x, y), (x, c), (c, x), (e, x), (e, c), (x[1], y[0]), (e, y)]
    if op != "*":
        pairs.append((e, e))
    for a, b in pairs:
        want = [f(scalar_expr(z, p), q) for p, q in zip(flat(a), flat(b))]
        same_values(flat(f(a, b)), want, variables)
    with pytest.raises(TypeError):
        e * e
    for cls, dims in (("VarArr1D", [(3,), (4,)]), ("VarArr2D", [(2, 3), (3, 2)]), ("VarArrND", [(1,) * 5, (1,) * 6])):
        p, q = z.var("p", *dims[0]), z.var("q", *dims[1])
        kind = "length" if cls == "VarArr1D" else "shape"
        with pytest.raises(RuntimeError, match=f"{cls} \\{op} {cls}: {kind} mismatch"):
            f(p, q)


def test_in_place_and_unary(z, case):
    x, y, e, scalars, variables = case
    before = [scalar_expr(z, a) for a in flat(e)]
    keep = e
    view = e[0]
    e += 1
    e -= scalars["Var"]
    e *= scalars["Term"]
    e += x
    e -= y
    assert e is keep
    want = [(b + 1 - scalars["Var"]) * scalars["Term"] + p - q for b, p, q in zip(before, flat(x), flat(y))]
    same_values(flat(e), want, variables)
    same_values(flat(view), want[:2], variables)
    same_values(flat(-e), [-w for w in want], variables)
    same_values(flat(+e), want, variables)
    same_values(flat(5 - e), [5 - w for w in want], variables)


@pytest.mark.parametrize("expr, text", [
    (lambda z, v, x: v * 2, "ExprArr * int: sub-view not supported"),
    (lambda z, v, x: 2 * v, "int * ExprArr: sub-view not supported"),
    (lambda z, v, x: 2 - v, "sub-view"),
    (lambda z, v, x: v + z.var("vv"), "sub-view"),
    (lambda z, v, x: -v, "ExprArr.__neg__: sub-view not supported"),
    (lambda z, v, x: v - v, "ExprArr - ExprArr: sub-view not supported"),
    (lambda z, v, x: v + x, "sub-view"),
])
def test_views_refused(z, expr, text):
    a = z.expr(2, 3)
    with pytest.raises(RuntimeError, match=re.escape(text)):
        expr(z, a[0], z.var("vx", 3))


def test_refusals_of_in_place_operands(z):
    a = z.expr(3)
    y = z.var("ry", 2, 3)
    with pytest.raises(RuntimeError, match="ExprArr.__iadd__: var sub-view not supported"):
        a += y[0]
    with pytest.raises(RuntimeError, match="ExprArr.__isub__: sub-view not supported"):
        a -= y[0]
    a2 = z.expr(2, 2)
    with pytest.raises(RuntimeError, match="ExprArr.__iadd__: sub-view not supported"):
        a2 += z.var("w3", 2, 2, 2)[0]
    b = z.expr(2, 3)
    with pytest.raises(RuntimeError, match="ExprArr.__iadd__: sub-view not supported"):
        row = b[0]
        row += 1
    with pytest.raises(RuntimeError, match="shape mismatch"):
        z.expr(2, 3) + z.expr(3, 2)
    with pytest.raises(RuntimeError, match="shape mismatch"):
        z._make_expr_array([z.Expr()], []) + z.expr(1)
    for bad in (lambda: a * a, lambda: a + 1.5):
        with pytest.raises(TypeError):
            bad()
    x1 = z.var("x1", 3)
    if SCALAR_BITS == 64:  # the 64-bit conversion takes True as 1 when converting
        same_values(flat(x1 + True), [v + 1 for v in flat(x1)], flat(x1))
    else:
        with pytest.raises(TypeError):
            x1 + True


def test_short_operands_are_refused(z):
    """An operand with fewer elements than the array would be read past its end."""
    a = z.expr(2, 3)
    with pytest.raises(RuntimeError, match="fewer elements"):
        a + z.var("short", 4)
    with pytest.raises(RuntimeError, match="fewer elements"):
        a * z.array([1, 2])
    with pytest.raises(RuntimeError, match="element count mismatch"):
        z.var("sv", 3) + z.array([1, 2])


def test_sub_array_operands_are_copied(z):
    """A sub-array of an integer array acts as the elements it shows, not as its root."""
    x = z.var("sc", 3)
    c = z.array([[1, 2, 3], [4, 5, 6]])
    got = flat(x + c[1])
    want = [z.Expr() + v + k for v, k in zip(flat(x), [4, 5, 6])]
    same_values(got, want, flat(x))


def test_sequence_products(z):
    w = z.var("sw", 4)
    y = z.var("sy")
    t = 3 * z.var("st")
    e = y + 1
    got = w * [y, 2, t, e]
    assert [type(g).__name__ for g in got] == ["Term", "Term", "Term", "Expr"]
    same_values(got, [w[0] * y, 2 * w[1], t * w[2], e * w[3]], flat(w) + [y, t.var(0)])
    assert len(w * [1, 2]) == 2 and len(z.var("s3", 3) * [1, 2, 3, 4]) == 3 and w * [] == []
    with pytest.raises(RuntimeError):
        w * ["a"]
