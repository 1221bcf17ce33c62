"""Integer variables, penalty elements, comparisons and chained bounds."""
import pytest
from conftest import needs_penalties

pytestmark = needs_penalties


def test_varint_record_and_accessors(z):
    v = z._make_varint("a", 0, 10)
    assert v.is_varint() and not v.is_exprexpr()
    assert (v.min_val, v.max_val, v.var_count, v.coeffs) == (0, 10, 4, [1, 2, 4, 3])
    assert [str(v.get_var(i)) for i in range(4)] == ["a[0]", "a[1]", "a[2]", "a[3]"]
    with pytest.raises(IndexError):
        v.get_var(4)
    assert z._make_varint("b", 0, 1).var_count == 1
    assert int(z._make_varint("c", 3, 3)) == 3 and z._make_varint("c", 3, 3).is_varint()
    w = v.simplify()
    assert w.is_varint()
    v += 1
    assert not v.is_varint()
    with pytest.raises(RuntimeError, match="not a VarInt"):
        v.min_val


@pytest.mark.parametrize("value, bits, reads", [(5, [0, 1, 0, 1], 5), (10, [1] * 4, 10), (11, [1] * 4, 10), (-1, [0] * 4, 0)])
def test_sol_set_decomposes_integer_values(z, value, bits, reads):
    v = z._make_varint("d", 0, 10)
    s = z.Sol(z.Model(z.simplify_as_binary(v)))
    s.set({v: value})
    assert [s(v.get_var(i)) for i in range(4)] == bits and s.eval(v) == reads


def test_replace_integer_variable(z):
    v = z._make_varint("r", 0, 10)
    r = z.replace(3 * v, {v: 5})
    assert int(z.simplify(r)) == 15
    with pytest.raises((TypeError, RuntimeError)):
        z.replace(v, {v: z.var("y")})


def test_comparisons_build_penalties(z):
    x, y = z.var("px"), z.var("py")
    e = z.Expr(x) + y
    eq = e == 1
    assert eq.is_exprexpr() and str(eq.body) == str(e) and not hasattr(eq, "_chain_hi")
    le = e <= 1
    assert le._chain_body is e and le._chain_hi == 1 and le.is_exprexpr()
    ge = e >= 2
    assert ge._chain_lo == 2

    def penalty_min(p, assignment):
        # least penalty over the auxiliary variables for a fixed (x, y)
        m = z.Model(z.simplify_as_binary(p))
        aux = [m.var(i) for i in range(m.var_count) if not (m.var(i) == x or m.var(i) == y)]
        best = None
        for k in range(2 ** len(aux)):
            s = z.Sol(m)
            for v, b in assignment.items():
                if m.has(v):
                    s.set(v, b)
            for i, a in enumerate(aux):
                s.set(a, (k >> i) & 1)
            val = s.comp_energy()
            best = val if best is None else min(best, val)
        return best

    for a in (0, 1):
        for b in (0, 1):
            total = a + b
            assert (penalty_min(eq, {x: a, y: b}) == 0) == (total == 1)
            assert (penalty_min(le, {x: a, y: b}) == 0) == (total <= 1)
            assert (penalty_min(ge, {x: a, y: b}) == 0) == (total >= 2)


def test_chained_bounds(z):
    e = z.Expr(z.var("cx")) + z.var("cy") + z.var("cz")

    class Same:
        _is_pending_chain = True

        def __init__(self, lo=None, hi=None):
            self._chain_lo, self._chain_hi = lo, hi

    both = (e >= 1) & Same(hi=2)
    assert both.is_exprexpr() and str(both.body) == str(e)
    assert ((e <= 2) & Same(lo=1)).is_exprexpr()
    with pytest.raises(RuntimeError, match="& on two Expr constraints is not supported"):
        (e <= 5) & (e >= 2)
    with pytest.raises(TypeError):
        (e <= 5) & 3
    with pytest.raises(RuntimeError, match="needs one lower bound \\(>=\\) and one upper bound \\(<=\\)"):
        (e <= 5) & Same(hi=3)


@pytest.mark.parametrize("make, penalty", [
    (lambda z, e, v: e <= -1, 1),       # reach 0..2: one below
    (lambda z, e, v: e >= 5, 9),        # three above
    (lambda z, e, v: -1 >= e, 1),
    (lambda z, e, v: v <= -2, 4),       # an integer variable over 0..3
    (lambda z, e, v: v >= 6, 9),
])
def test_a_bound_out_of_reach_is_its_squared_distance(z, make, penalty):
    e = z.Expr(z.var("ux")) + z.var("uy")
    v = z._make_varint("uv", 0, 3)
    p = make(z, e, v)
    assert p.is_exprexpr() and p.term_count() == 0 and p.constant == penalty
    assert z.Model(z.simplify_as_binary(p)).constant == penalty


@pytest.mark.parametrize("make, words", [
    (lambda z: 1 <= z.Expr(z.var("tx")) + z.var("ty") <= 2, r"_between\(e, lo, hi\)"),
    (lambda z: 1 <= z.vector_sum(z.var("tc", 2, 3), axis=1) <= 2, r"_array_between\(arr, lo, hi\)"),
    (lambda z: bool(z.var("tv", 3) >= 1), r"_array_between\(arr, lo, hi\)"),
    (lambda z: not (z.Expr(z.var("tn")) <= 0), r"_between\(e, lo, hi\)"),
])
def test_a_pending_bound_has_no_truth_value(z, make, words):
    with pytest.raises(TypeError, match="has no truth value.*keeps only the upper bound.*" + words):
        make(z)


def test_truth_of_plain_values_and_the_two_sided_forms(z):
    x, y = z.var("tbx"), z.var("tby")
    e = z.Expr(x) + y
    assert bool(e) and bool(e == 1) and bool(z.expr(2, 2)) and not bool(z.expr(0, 2))
    both = z._between(e, 1, 2)
    m = z.Model(z.simplify_as_binary(both))
    s = z.Sol(m)   # x = y = 0: the sum 0 is below the range, so the penalty is positive
    assert s.energy > 0
    arr = z._array_between(z.vector_sum(z.var("tbc", 2, 3), axis=1), [1, 1], [2, 2])
    assert arr.shape == [2]


def test_messages_name_what_the_module_has(z):
    e = z.Expr(z.var("mx")) + z.var("my")

    class Pending:
        _is_pending_chain = True
        _chain_lo = _chain_hi = None

    texts = []
    for bad in (lambda: (e <= 5) & (e >= 2), lambda: z.Expr(e) & Pending(), lambda: (e <= 5) & Pending()):
        with pytest.raises(RuntimeError) as err:
            bad()
        texts.append(str(err.value))
    for t in texts:
        assert "_between(expr, lo, hi)" in t and "same" not in t and "constrain(" not in t
        assert hasattr(z, "_between")
