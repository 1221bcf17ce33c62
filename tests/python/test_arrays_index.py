"""Indexing, slicing, views and lifetime of the array classes, against
nested-list references."""
import gc

import pytest

from array_reference import flat
from conftest import COEFF_BITS, SCALAR_BITS, scalar, wrap


def nested(shape, start=0):
    """A nested list of consecutive ints of the shape."""
    if not shape:
        return start
    step = 1
    for d in shape[1:]:
        step *= d
    return [nested(shape[1:], start + i * step) for i in range(shape[0])]


def filled_exprarr(z, shape):
    """An ExprArr whose flat element k is the constant k."""
    n = 1
    for d in shape:
        n *= d
    return z._make_expr_array([z.Expr() + k for k in range(n)], list(shape))


def constants(a):
    return [e.constant for e in flat(a)]


def flatten(x):
    return [v for item in x for v in flatten(item)] if isinstance(x, list) else [x]


SLICES = [slice(1, 3), slice(-1, None), slice(-3, -1), slice(5, 2), slice(None, None, 1), slice(0, 99), slice(-99, 2)]


@pytest.mark.parametrize("shape", [(4,), (4, 3), (2, 3, 2)])
@pytest.mark.parametrize("s", SLICES)
def test_slices_match_lists(z, shape, s):
    ref = nested(list(shape))
    e = filled_exprarr(z, shape)
    got = e[s]
    assert constants(got) == flatten(ref[s])
    assert got.shape == [len(ref[s])] + list(shape[1:])
    ints = z.array(ref)
    assert flat(ints[s]) == flatten(ref[s])
    v = z.var("sl", *shape)
    vs = v[s]
    assert vs.shape[0] == len(ref[s]) and [x.index for x in flat(vs)] == [flat(v)[k].index for k in flatten(ref[s])]


def test_integer_indexing_and_views(z):
    ref = nested([2, 3, 4])
    e = filled_exprarr(z, (2, 3, 4))
    for i in range(2):
        for j in range(3):
            assert constants(e[i][j]) == ref[i][j]
    v = e[1][2]
    assert (v.shape, v.ndim, v.total, len(v)) == ([4], 1, 4, 4)
    assert str(e) == "ExprArr(shape=[2,3,4])" and str(z._make_expr_array([z.Expr()], [])) == "ExprArr(shape=[])"
    assert constants(e[1]) == flatten(ref[1]) and e[1]._sum().constant == sum(flatten(ref[1]))
    a = z.var("ix", 2, 3)
    assert [x.index for x in flat(a[1])] == [flat(a)[k].index for k in (3, 4, 5)]
    assert a[1, 2].index == a[1][2].index
    assert [x.index for x in a[:, 1]] == [a[0][1].index, a[1][1].index]
    assert [x.index for x in a[1, 0:2]] == [a[1][0].index, a[1][1].index]
    assert len(list(a)) == 2 and list(z.var("none", 0)) == []


@pytest.mark.parametrize("make, index, exc, text", [
    (lambda z: z.expr(2, 3), -1, TypeError, None),
    (lambda z: z.expr(2, 3), 2, IndexError, "ExprArr index"),
    (lambda z: z.expr(2, 3), slice(0, 2, 2), RuntimeError, "ExprArr: slice step != 1 not supported"),
    (lambda z: z._make_expr_array([z.Expr()], []), 0, RuntimeError, "ExprArr: 0-D"),
    (lambda z: z._make_expr_array([z.Expr()], []), slice(0, 1), RuntimeError, "ExprArr: 0-D"),
    (lambda z: z.var("e1", 4), 4, IndexError, None),
    (lambda z: z.var("e1", 4), -1, TypeError, None),
    (lambda z: z.var("e1", 4), slice(None, None, 2), RuntimeError, "VarArr1D: slice step != 1 not supported"),
    (lambda z: z.var("e1", 4), slice(None, None, 0), ValueError, None),
    (lambda z: z.var("e2", 2, 3), slice(None, None, -1), RuntimeError, "VarArr2D: slice step != 1 not supported"),
    (lambda z: z.var("e2", 2, 3), (1,), RuntimeError, "VarArr2D: only 2-tuple indexing"),
    (lambda z: z.var("e2", 2, 3), (slice(0, 1), slice(0, 1)), RuntimeError, "VarArr2D: this 2-tuple index form not supported"),
    (lambda z: z.var("e2", 2, 3), (0, slice(None, None, 2)), RuntimeError, "VarArr2D: step != 1 not supported"),
    (lambda z: z.var("e2", 2, 3), (-1, 0), RuntimeError, None),
    (lambda z: z.var("e2", 2, 3), (2, 0), IndexError, None),
    (lambda z: z.var("e2", 2, 3), (0, 3), IndexError, None),
    (lambda z: z.var("e5", 2, 2, 2, 2, 2), slice(0, 2, 2), RuntimeError, "VarArrND: slice step != 1 not supported"),
    (lambda z: z.array([[1, 2]]), -1, TypeError, None),
    (lambda z: z.array([[1, 2]]), 1, IndexError, None),
    (lambda z: z.array([[1, 2]]), slice(0, 1, 2), RuntimeError, "_IntArr: slice step != 1 not supported"),
])
def test_refused_indices(z, make, index, exc, text):
    a = make(z)
    with pytest.raises(exc) as info:
        a[index]
    if text:
        assert str(info.value) == text


def test_nd_arrays_and_inversion(z):
    n = z.var("nd", 2, 2, 2, 2, 2)
    assert type(n).__name__ == "_VarArrND" and n.shape == [2, 2, 2, 2, 2] and n.ndim == 5
    assert type(n[1]).__name__ == "_VarArr4D" and n[1][0][0][0][0].index == flat(n)[16].index
    assert n[0:1].shape == [1, 2, 2, 2, 2]
    assert type(z.var("six", 1, 1, 1, 1, 1, 2)[0]).__name__ == "_VarArrND"
    with pytest.raises(TypeError):
        ~n
    x = z.var("inv", 3)
    y = z.var("inv2", 2, 3)
    for arr in (x, x[0:3], y[1]):
        inv = ~arr
        assert [str(a) for a in flat(inv)] == [str(~a) for a in flat(arr)]
        assert [str(a) for a in flat(~inv)] == [str(a) for a in flat(arr)]


def test_assignment_through_views(z):
    a = z.expr(2, 3)
    x = z.var("as")
    a[1][2] = x
    a[0][0] = 7
    assert str(a._get_element(5)) == str(z.Expr() + x) and a._get_element(0).constant == 7
    a[1] = a            # no-op write-back of a sub-array
    with pytest.raises(RuntimeError, match="only supports no-op chained assignment"):
        a[0] = 5
    row = a[1]
    row[0] += x         # in place through the reference; the write-back does nothing more
    assert str(a._get_element(3)) == str(z.Expr() + x)
    b = z.expr(2)
    b[0] = 3
    b[0] = b[1]         # an _ExprRef value is ignored
    assert b._get_element(0).constant == 3
    s = a[0:2]
    s[0][0] = 99
    assert a._get_element(0).constant == 7


def test_views_and_references_outlive_their_array(z):
    a = filled_exprarr(z, (3, 4))
    view, ref = a[2], a[2][1]
    ints = z.array(nested([3, 4]))
    irow = ints[2]
    v = z.var("life", 3, 4)
    vrow = v[:, 1]
    del a, ints, v
    gc.collect()
    assert constants(view) == [8, 9, 10, 11] and ref.constant == 9
    ref += 1
    assert view._get_element(1).constant == 10
    assert flat(irow) == [8, 9, 10, 11] and len(vrow) == 3


def test_int_arrays(z):
    big = 2 ** 70 + 5 if SCALAR_BITS in (0, 128) else 2 ** 62 + 5
    a = z.array([[0, 1, 2], [3, 4, big]])
    assert (a.shape, a.ndim, a.size, a.total) == ([2, 3], 2, 6, 6)
    assert a[1][2] == wrap(big, COEFF_BITS) and list(a[0]) == [0, 1, 2]  # elements have the coefficient width
    if scalar(2 ** 64) is None:
        with pytest.raises(RuntimeError, match=r"array\(\): the element at \[1\] must be an int, got int"):  # refused inside the body
            z.array([1, 2 ** 64])
    else:  # exact, or the residue modulo 2**128
        assert z.array([2 ** 128 + 5])[0] == scalar(2 ** 128 + 5)
    assert z.array([1, 2, 3, 4], shape=(2, 2)).shape == [2, 2]
    assert z.array([1, 2, 3], shape=()).shape == [3] and z.array([1, 2, 3], shape=3).shape == [3]
    assert z.array([]).shape == [0]
    # The 64-bit conversion goes through int(), which also reads numeric text.
    for bad in ([[1, 2.5]], [None]) + (() if SCALAR_BITS == 64 else ([[1, "2"]], ["12"])):
        with pytest.raises((TypeError, RuntimeError)):
            z.array(bad)
    for ragged in ([[1, 2], [3]], [1, [2]], [[1], 2], [[[1, 2]], [[3]]]):
        with pytest.raises(ValueError):
            z.array(ragged)
    with pytest.raises(ValueError):
        z.array([1, 2, 3], shape=(2, 2))
