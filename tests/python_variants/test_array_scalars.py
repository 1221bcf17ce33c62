"""Python numbers inside the array routines of every module build: list
elements, assigned elements and sequence items follow the build's scalar
conversion and raise RuntimeError when refused; concat's scalar items."""
import pytest
from conftest import scalar_of, wrap

# Values that each width takes, cuts, wraps or refuses.
BODY_VALUES = [7, -2**63, 2**63, 2**128 + 5, 1.5, True]


def body_scalar(b, v):
    """What a conversion inside a body makes of v; None when it is refused."""
    if isinstance(v, bool):
        if b.floating:
            return 1.0
        return 1 if b.scalar_bits == 64 else None  # the text conversions refuse "True"
    if isinstance(v, float):
        return v if b.floating else None
    return scalar_of(b, v)


def at_width(b, s, bits):
    return s if b.floating or bits == 0 else wrap(s, bits)


def assigned(z, v):
    a = z.expr(1)
    a[0] = v
    return a._get_element(0).constant


def replaced(z, v):
    q = z.var("rq")
    return z.replace(z.Expr(q) + 0, {q: v}).constant


def penalty_or_width_refusal(build):
    """A bound that the conversion takes gives a penalty, or the refusal of a
    penalty the build cannot hold (OverflowError), never a conversion error."""
    try:
        return build()
    except OverflowError:
        return None


# Each body reads one Python number: (reader, width of the position it reaches;
# None for a bound, where only acceptance is checked).
BODIES = {
    "array element": (lambda z, v: z.array([0, v])[1], "coeff"),
    "assigned element": (assigned, "energy"),
    "sum item": (lambda z, v: z.sum([z.var("sq"), v]).constant, "energy"),
    "item times Var": (lambda z, v: ([v] * z.var("sq"))[0].coeff, "coeff"),
    "var array times item": (lambda z, v: (z.var("sq", 1) * [v])[0].coeff, "coeff"),
    "replacement value": (replaced, "energy"),
    "list bound": (lambda z, v: penalty_or_width_refusal(lambda: z.var("bq", 1) == [v]), None),
    "between bound": (lambda z, v: penalty_or_width_refusal(
        lambda: z._array_between(z.var("bq", 1) + 0, [v], None)), None),
}


@pytest.mark.parametrize("v", BODY_VALUES, ids=repr)
@pytest.mark.parametrize("body", list(BODIES))
def test_numbers_inside_array_bodies_follow_the_scalar_rule(mod, body, v):
    z, b = mod.z, mod.build
    read, width = BODIES[body]
    s = body_scalar(b, v)
    if s is None:
        with pytest.raises(RuntimeError, match=" must be .*, got "):  # named, not a bare bad_cast
            read(z, v)
        return
    got = read(z, v)
    if width is None:
        return  # accepted: a penalty element was built
    bits = b.coeff_bits if width == "coeff" else b.energy_bits
    assert got == at_width(b, s, bits) and type(got) is (float if b.floating else int)


@pytest.mark.parametrize("item, floating_result, integer_result", [
    (5, 5.0, 5),
    (True, 1.0, 1),
    (-2**63, float(-2**63), -2**63),
    (2**63, RuntimeError, RuntimeError),   # beyond the signed 64-bit conversion in every build
    (1.5, 1.5, "concat(): float scalar requires the double frontend"),
    (-0.25, -0.25, "concat(): float scalar requires the double frontend"),
], ids=repr)
def test_concat_scalar_items(mod, item, floating_result, integer_result):
    z, b = mod.z, mod.build
    want = floating_result if b.floating else integer_result
    e = z.var("cq", 2) + 0
    if want is RuntimeError or isinstance(want, str):
        with pytest.raises(RuntimeError) as info:
            z.concat([e, item])
        if isinstance(want, str):
            assert str(info.value) == want
        return
    joined = z.concat([e, item, e])
    assert joined.shape == [5]
    c = joined._get_element(2)
    assert c.term_count() == 0 and c.constant == at_width(b, want, b.energy_bits)
    assert type(c.constant) is (float if b.floating else int)


@pytest.mark.parametrize("op", ["<=", ">="])
@pytest.mark.parametrize("kind", ["ExprArr", "VarArr1D"])
def test_one_sided_array_bounds_take_floats_only_in_the_floating_point_builds(mod, op, kind):
    z, b = mod.z, mod.build
    x = z.var("fq", 2)
    arr = x + 0 if kind == "ExprArr" else x
    compare = (lambda a, k: a <= k) if op == "<=" else (lambda a, k: a >= k)
    if not b.floating:
        with pytest.raises(TypeError, match="bound must be int, list, or integer array"):
            compare(arr, 1.5)
        return
    r = compare(arr, 1.5)
    assert r.shape == [2] and getattr(r, "_chain_hi" if op == "<=" else "_chain_lo") == 1.5
    assert r._get_element(0).is_exprexpr()
