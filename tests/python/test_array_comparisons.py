"""Comparisons of every array class, in either order and against every kind
of bound, build arrays of penalties that are 0 exactly where the comparison
holds; no comparison of an array or an array element answers with a bool,
which would drop the constraint from the model unannounced."""
import operator

import pytest

from array_reference import flat
from test_arrays_functions import penalty_zero_exactly_when

SHAPES = {"_VarArr1D": (4,), "_VarArr2D": (2, 2), "_VarArr3D": (1, 2, 2), "_VarArr4D": (1, 1, 2, 2),
          "_VarArrND": (1, 1, 1, 2, 2)}
BOUND = [0, 1, 1, 0]


def nested(values, shape):
    if len(shape) == 1:
        return list(values)
    step = len(values) // shape[0]
    return [nested(values[k * step:(k + 1) * step], shape[1:]) for k in range(shape[0])]


def operand(z, cls):
    """An array of the class over four fresh variables (an ExprArr of them
    for "ExprArr"), and the variables."""
    a = z.var("c" + cls[-2:], *SHAPES.get(cls, (2, 2)))
    return (a + 0 if cls == "ExprArr" else a), flat(a)


# Each form: the comparison of array a with the bound b (the list BOUND in a's
# shape), and what must hold for element value v and bound value k.
FORMS = {
    "a == 1": (lambda z, a, b: a == 1, lambda v, k: v == 1),
    "1 == a": (lambda z, a, b: 1 == a, lambda v, k: v == 1),
    "a == list": (lambda z, a, b: a == b, operator.eq),
    "list == a": (lambda z, a, b: b == a, operator.eq),
    "a == _IntArr": (lambda z, a, b: a == z.array(b), operator.eq),
    "_IntArr == a": (lambda z, a, b: z.array(b) == a, operator.eq),
    "a <= 0": (lambda z, a, b: a <= 0, lambda v, k: v <= 0),
    "0 >= a": (lambda z, a, b: 0 >= a, lambda v, k: v <= 0),
    "a >= 1": (lambda z, a, b: a >= 1, lambda v, k: v >= 1),
    "1 <= a": (lambda z, a, b: 1 <= a, lambda v, k: v >= 1),
    "a <= list": (lambda z, a, b: a <= b, operator.le),
    "a >= _IntArr": (lambda z, a, b: a >= z.array(b), operator.ge),
    "_IntArr <= a": (lambda z, a, b: z.array(b) <= a, operator.ge),
}


@pytest.mark.parametrize("form", list(FORMS))
@pytest.mark.parametrize("cls", list(SHAPES) + ["ExprArr"])
def test_every_class_compares_in_either_order(z, cls, form):
    a, variables = operand(z, cls)
    shape = SHAPES.get(cls, (2, 2))
    build, holds = FORMS[form]
    p = build(z, a, nested(BOUND, shape))
    assert isinstance(p, z.ExprArr) and tuple(p.shape) == shape
    penalty_zero_exactly_when(p, lambda s: [holds(s(v), k) for v, k in zip(variables, BOUND)], variables)


@pytest.mark.parametrize("cls", list(SHAPES) + ["ExprArr"])
def test_bounds_chain_and_inequality_is_refused(z, cls):
    a, _ = operand(z, cls)
    hi = nested([1, 1, 1, 1], SHAPES.get(cls, (2, 2)))
    upper = a <= hi
    assert upper._chain_body is a and upper._chain_hi is hi and not hasattr(upper, "_chain_lo")
    assert (a >= 0)._chain_lo == 0
    with pytest.raises(TypeError, match="has no truth value"):
        0 <= a <= 1
    with pytest.raises(TypeError, match="no penalty is built for !="):
        a != 1


def test_a_row_of_every_class_compares_as_the_class_does(z):
    """Rows taken by an integer index have no core array of their own: == needs
    one and refuses them by name, <= reads their variables."""
    whole = {"_VarArr1D": z.var("rr2", 2, 4), "_VarArr2D": z.var("rr3", 2, 2, 2), "_VarArr3D": z.var("rr4", 2, 1, 2, 2),
             "_VarArr4D": z.var("rr5", 2, 1, 1, 2, 2)}
    for cls, a in whole.items():
        row = a[1]
        assert type(row).__name__ == cls
        with pytest.raises(RuntimeError, match=f"{cls[1:]} == int: sub-view not supported"):
            row == 1
        penalty_zero_exactly_when(row <= 0, lambda s: [s(v) == 0 for v in flat(row)], flat(row))


def test_an_expression_refuses_inequality(z):
    x = z.var("ce")
    with pytest.raises(TypeError, match="no penalty is built for !="):
        z.Expr(x) != 3
