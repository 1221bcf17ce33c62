"""Array construction, whole-array functions, comparisons and chained bounds,
concat and einsum against plain nested-loop references."""
import itertools

import pytest

from conftest import zelk

from array_reference import assignments, flat, same_values


def test_construction(z):
    x = z.var("cx", 2, 3)
    assert type(x).__name__ == "_VarArr2D" and x.shape == (2, 3)
    idx = [v.index for v in flat(x)]
    assert idx == list(range(idx[0], idx[0] + 6))
    assert type(z.var_array("cy", 2, 3)).__name__ == "_VarArr2D"
    empty = z.var("c0", 0)
    assert len(empty) == 0 and empty.shape == (0,)
    assert z.var("", 4).shape == (4,)
    e = z.expr(2, 3)
    assert (e.shape, e.total, e.size) == ([2, 3], 6, 6) and all(str(a) == str(z.Expr()) for a in flat(e))
    assert z.expr(0, 3).total == 0
    a = z.Expr() + 1
    m = z._make_expr_array([a, a + 1], [2])
    a += 5
    assert [v.constant for v in flat(m)] == [1, 2]
    with pytest.raises(TypeError):
        z._make_expr_array([z.var("cv")], [1])
    vi = z._make_varint_array("cvi", [2, 3], 0, 10)
    assert vi.shape == [2, 3] and (vi._get_element(4).min_val, vi._get_element(4).max_val) == (0, 10)


def test_sums(z):
    x = z.var("sx", 2, 3)
    for arr in (x, x[1], ~x, x[:, 1]):
        same_values([z.sum(arr)], [sum(flat(arr))], flat(x))
    e = x * 2 + 1
    same_values([z.sum(e), z.sum(e[1])], [sum(flat(e)), sum(flat(e)[3:])], flat(x))
    assert str(z.sum(z.expr(2, 2))) == str(z.Expr())
    for axis in (0, 1, -1, -2):
        ax = axis % 2
        want = [sum(x[i][j] for i in range(2)) for j in range(3)] if ax == 0 else [sum(x[i]) for i in range(2)]
        for got in (z.vector_sum(x, axis), x.sum(axis), z.vector_sum(e, axis)):
            assert got.shape == [3 if ax == 0 else 2]
        same_values(flat(z.vector_sum(x, axis)), want, flat(x))
        same_values(flat(x.sum(axis)), want, flat(x))
    w = z.var("sv", 4)
    same_values([z.vector_sum(w, axis=5)], [z.sum(w)], flat(w))   # one axis: the axis is ignored
    for bad in (lambda: z.vector_sum(x, 2), lambda: x.sum(-3), lambda: z.vector_sum(e, 3)):
        with pytest.raises(ValueError, match="axis"):
            bad()


@pytest.mark.parametrize("call, text", [
    (lambda z, e: z.vector_sum(e[0]), "vector_sum() on a sub-view is not supported (materialize the sub-view first)"),
    (lambda z, e: z.sqr(e[0]), "sqr(arr): sub-view not supported"),
    (lambda z, e: z.simplify(e[0]), "simplify(arr): sub-view not yet supported"),
    (lambda z, e: z.simplify_as_binary(e[0]), "simplify_as_binary(arr): sub-view not yet supported"),
    (lambda z, e: z.simplify_as_spin(e[0]), "simplify_as_spin(arr): sub-view not yet supported"),
    (lambda z, e: z._array_between(e[0], None, [1, 2, 3]), "_array_between: sub-view not supported"),
    (lambda z, e: z.einsum("i->i", e[0]), "einsum: sub-view input not supported"),
    (lambda z, e: z.einsum("i->i", z.var("es", 2, 3)[0]), "einsum: sub-view input not supported"),
    (lambda z, e: z.einsum("i->i", [1, 2]), "einsum: unsupported input type"),
    (lambda z, e: z.einsum("i->i"), "einsum: no input arrays"),
    (lambda z, e: z.concat([]), "concat(): empty sequence"),
    (lambda z, e: z.concat([e, 1.5]), "concat(): float scalar requires the double frontend"),
    (lambda z, e: z.concat([e, "a"]), "concat(): unsupported element type"),
    (lambda z, e: z.concat([e, z.array([1])]), "concat(): unsupported element type"),
])
def test_refusals(z, call, text):
    with pytest.raises(RuntimeError) as info:
        call(z, z.expr(2, 3))
    assert str(info.value) == text


def test_square_simplify_and_evaluation(z):
    x = z.var("qx", 3)
    e = x + 1
    same_values(flat(z.sqr(e)), [(v + 1) * (v + 1) for v in flat(x)], flat(x))
    same_values(flat(z.simplify_as_binary(z.sqr(e))), [3 * v + 1 for v in flat(x)], flat(x))
    grid = z.var("qg", 2, 3)
    g = grid * 2 + 1
    for s in assignments(flat(grid)):
        assert flat(s(grid)) == [s(v) for v in flat(grid)]
        assert flat(s(g[1])) == [s(v) for v in flat(g)[3:]] and s(g[1]).shape == [3]
        assert flat(s(~grid[0])) == [1 - s(v) for v in flat(grid[0])]
    outside = z.var("qo", 2)
    s = next(assignments(flat(x)))
    assert flat(s(outside)) == [0, 0] and flat(s(~outside)) == [1, 1]


def test_onehot(z):
    assert flat(z.onehot_to_int(z.array([[0, 1, 0], [0, 0, 0]]))) == [1, -1]
    r = z.onehot_to_int(z.array([0, 0, 1, 0]))
    assert r.shape == [1] and flat(r) == [2]
    assert flat(z.onehot_to_int(z.array([[0, 1], [1, 0], [0, 0]]), axis=0)) == [1, 0]
    block = z.array([[[1, 0], [0, 1]], [[0, 0], [0, 1]]])
    assert flat(z.onehot_to_int(block[1])) == [-1, 1]   # the sub-array, not its root
    with pytest.raises(ValueError, match="axis"):
        z.onehot_to_int(z.array([1, 0]), axis=1)


def least_values(p, variables):
    """Least value of p over its own auxiliary variables, per assignment of variables."""
    model = zelk.Model(zelk.simplify_as_binary(p + sum(variables)))
    names = {v.index for v in variables}
    others = [model.var(k) for k in range(model.var_count) if model.var(k).index not in names]
    best = {}
    for s in assignments(list(variables) + others):
        key = tuple(s(v) for v in variables)
        best[key] = min(best.get(key, s(p)), s(p))
    return best


def penalty_zero_exactly_when(penalties, holds, variables):
    """Each penalty's least value over its auxiliary variables is 0 exactly where the constraint holds."""
    least = [least_values(p, variables) for p in flat(penalties)]
    for s in assignments(variables):
        key = tuple(s(v) for v in variables)
        for m, ok in zip(least, holds(s)):
            assert (m[key] == 0) == ok and m[key] >= 0


def test_comparisons_and_bounds(z):
    x = z.var("kx", 3)
    ex = x * 2 + z.array([0, 1, 0])
    vals = lambda s: [s(v) for v in flat(x)]
    penalty_zero_exactly_when(x == 1, lambda s: [v == 1 for v in vals(s)], flat(x))
    for bound in ([1, 0, 1], z.array([1, 0, 1])):
        penalty_zero_exactly_when(x == bound, lambda s: [v == b for v, b in zip(vals(s), [1, 0, 1])], flat(x))
    ev = lambda s: [s(e) for e in flat(ex)]
    penalty_zero_exactly_when(ex <= 2, lambda s: [v <= 2 for v in ev(s)], flat(x))
    penalty_zero_exactly_when(ex >= [1, 2, 1], lambda s: [v >= b for v, b in zip(ev(s), [1, 2, 1])], flat(x))
    penalty_zero_exactly_when(ex == z.array([2, 3, 0]), lambda s: [v == b for v, b in zip(ev(s), [2, 3, 0])], flat(x))
    between = z._array_between(ex, [1, 1, 0], z.array([2, 3, 1]))
    penalty_zero_exactly_when(between, lambda s: [lo <= v <= hi for v, lo, hi in zip(ev(s), [1, 1, 0], [2, 3, 1])], flat(x))
    upper = z._array_between(ex, None, [1, 2, 1])
    penalty_zero_exactly_when(upper, lambda s: [v <= hi for v, hi in zip(ev(s), [1, 2, 1])], flat(x))
    c = ex <= 2
    assert c._chain_body is ex and c._chain_hi == 2
    lo = z.array([0, 0, 0])
    assert (ex >= lo)._chain_lo is lo
    y = z.var("ky", 2, 3)
    with pytest.raises(RuntimeError, match="VarArr1D == int: sub-view not supported"):
        y[0] == 1
    penalty_zero_exactly_when(y[0] <= 0, lambda s: [s(v) == 0 for v in flat(y[0])], flat(y[0]))
    with pytest.raises(RuntimeError, match="ExprArr == int: sub-view not supported"):
        z.expr(2, 3)[0] == 2
    with pytest.raises(RuntimeError, match="ExprArr <=: sub-view not supported"):
        z.expr(2, 3)[0] <= 2
    with pytest.raises(TypeError, match="ExprArr <= bound must be int, list, or integer array"):
        ex <= (1, 2, 3)
    with pytest.raises(TypeError, match="_array_between: bound must be None, list, or integer array"):
        z._array_between(ex, (1, 2), None)
    for bad in (lambda: x == [1, 0], lambda: ex <= z.array([[1, 2, 3]]), lambda: z._array_between(ex, [1], None)):
        with pytest.raises(RuntimeError, match="shape mismatch"):
            bad()


def test_concat(z):
    x, y = z.var("jx", 3), z.var("jy", 2)
    c = z.concat([x, y])
    assert c.shape == [5]
    same_values(flat(c), flat(x) + flat(y), flat(x) + flat(y))
    two = z.concat(x, y)
    assert type(two).__name__ == "_VarArr1D" and [v.index for v in flat(two)] == [v.index for v in flat(x) + flat(y)]
    e = x[0:2] + 0
    v = z.var("jv")
    mixed = z.concat([e, 5, v, 2 * v])
    assert mixed.shape == [5]
    same_values(flat(mixed), flat(e) + [5, v, 2 * v], flat(x) + [v])
    copy = z.concat([e])
    copy += 1
    same_values(flat(e), flat(x)[0:2], flat(x))
    a, b = z.var("ja", 2, 3) + 0, z.var("jb", 2, 4) + 0
    joined = z.concat([a, b], 1)
    assert joined.shape == [2, 7]
    same_values(flat(joined), flat(a)[0:3] + flat(b)[0:4] + flat(a)[3:] + flat(b)[4:], [])
    g = z.var("jg", 2, 3) * 1
    tail = z.var("jr", 2) + 0
    row = z.concat([g[1], tail])   # a view operand acts as its own elements, not as its root
    assert [str(e) for e in flat(row)] == [str(e) for e in flat(g)[3:] + flat(tail)]
    # Two blocks that are not consecutive: the result holds exactly the operands' variables.
    p, _, q = z.var("jp", 2), z.var("gap", 1), z.var("jq", 2)
    pq = z.concat(p, q)
    assert [w.index for w in pq] == [w.index for w in flat(p) + flat(q)]
    assert [w.index for w in flat(pq[1:4])] == [w.index for w in (flat(p) + flat(q))[1:4]]
    same_values([z.sum(pq)] + flat(pq + 1), [sum(flat(p) + flat(q))] + [w + 1 for w in flat(p) + flat(q)], flat(p) + flat(q))
    m, n = z.var("jm", 2, 2), z.var("jn", 1, 2)
    mn = z.concat(m, n)
    assert mn.shape == (3, 2) and [w.index for w in mn[2]] == [w.index for w in n[0]]
    for bad in (lambda: z.concat([a, b], 0), lambda: z.concat([a, b], 2), lambda: z.concat([x, z.var("j2", 1, 1)])):
        with pytest.raises(RuntimeError, match="concat"):
            bad()


def einsum_reference(spec, *arrays):
    """Nested-loop contraction over lists of element values."""
    ins, out = spec.split("->") if "->" in spec else (spec, "")
    ins = ins.split(",")
    out = out.strip()
    extent = {}
    for labels, (vals, shape) in zip(ins, arrays):
        for l, d in zip(labels, shape):
            extent[l] = d
    labels = sorted(extent)
    result = {}
    for point in itertools.product(*(range(extent[l]) for l in labels)):
        at = dict(zip(labels, point))
        prod = 1
        for lab, (vals, shape) in zip(ins, arrays):
            flat_index = 0
            for l, d in zip(lab, shape):
                flat_index = flat_index * d + at[l]
            prod = prod * vals[flat_index]
        key = tuple(at[l] for l in out)
        result[key] = result.get(key, 0) + prod
    return [result[k] for k in sorted(result)]


def test_einsum(z):
    A, B = z.var("ea", 2, 3), z.var("eb", 3, 2)
    P, Q = z.array([[1, 2, 3], [4, 5, 6]]), z.array([[1, -1], [0, 2], [3, 1]])
    variables = flat(A) + flat(B)
    def ref(spec, *ops):
        return einsum_reference(spec, *[(flat(o), list(o.shape)) for o in ops])
    r = z.einsum("ij,jk->ik", A, B)
    assert r.shape == [2, 2]
    same_values(flat(r), ref("ij,jk->ik", A, B), variables)
    same_values(flat(z.einsum("ij,jk->ik", A, Q)), ref("ij,jk->ik", A, Q), variables)
    e = A * 2 + 1
    same_values(flat(z.einsum("ij,ij->i", e, P)), ref("ij,ij->i", e, P), variables)
    a, b = z.var("e1", 3), z.var("e2", 3)
    for spec in ("i,i->", "i,i"):
        got = z.einsum(spec, a, b)
        assert type(got).__name__ == "Expr"
        same_values([got], ref("i,i->", a, b), flat(a) + flat(b))
    assert z.einsum("ij,ij->", P, P) == 91
    t = z.einsum("ij->ji", P)
    assert t.shape == [3, 2] and flat(t) == [1, 4, 2, 5, 3, 6]
    assert flat(z.einsum("ij,jk-> ik", P, Q)) == ref("ij,jk->ik", P, Q)   # a blank after the arrow
    assert flat(z.einsum("j->j", P[1])) == [4, 5, 6]                     # a sub-array acts as itself


def test_tsp_from_arrays_matches_loops(z):
    """The benchmark's array formulation gives the energy of the loop formulation."""
    n, A = 3, 10
    y = z.var_array("tsp", n, n)
    d = [[0 if i == j else i * 3 + j + 1 for j in range(n)] for i in range(n)]
    rows, cols = y.sum(1) == 1, y.sum(0) == 1
    rows *= A
    cols *= A
    e = z.einsum("ti,ij,tj->", y, z.array(d), z.concat(y[1:n], y[0:1]))
    e += z.sum(rows)
    e += z.sum(cols)
    ref = z.Expr()
    for t in range(n):
        ref += A * z.sqr(z.sum(y[t]) - 1) + A * z.sqr(z.sum(y[i][t] for i in range(n)) - 1)
        ref += z.sum(d[i][j] * y[t][i] * y[(t + 1) % n][j] for i in range(n) for j in range(n) if i != j)
    same_values([z.simplify_as_binary(e)], [ref], flat(y))
