"""Penalties and integer variables at the limits of every module build: each
penalty the module returns is checked on all assignments (never negative,
least value 0 over its new variables exactly where the constraint holds); one
the build cannot hold is refused with OverflowError naming the constraint,
before the core would end the process."""
import itertools
import math

import pytest


def limits(b):
    """r: the largest value whose square fits the energies; rc: the largest a
    with 2 a^2 (the coefficient of x y in (a x + a y - c)^2) within the
    coefficients where they are narrower, else r. The arbitrary-precision
    build takes the 64-bit values."""
    bits = b.energy_bits or 64
    r = math.isqrt(2**(bits - 1) - 1)
    mixed = 0 < b.coeff_bits < b.energy_bits
    return r, (math.isqrt((2**(b.coeff_bits - 1) - 1) // 2) if mixed else r), mixed


def scalar_reaches(b, v):
    """Whether the module takes the int -v (its 64-bit builds take 64 bits)."""
    return b.scalar_bits != 64 or v <= 2**63


def cases(b):
    """(name, c0, a, b, op, lo, hi, fits): f = c0 + a x + b y under op."""
    if b.floating:
        odd, wide_odd, big = 2**20 + 1, 2**27 + 1, 2.0**40
        return [
            ("x + y/2 >= 1", 0, 1, 0.5, ">=", 1, None, True),
            ("x + y <= 1.5", 0, 1, 1, "<=", None, 1.5, True),
            ("x/2 + y/4 in [0.25, 0.6]", 0, 0.5, 0.25, "between", 0.25, 0.6, True),
            ("2^40 (x + y) == 2^40", 0, big, big, "==", big, None, True),
            ("2^40 (x + y) >= 2^41 - 1", 0, big, big, ">=", 2 * big - 1, None, True),
            ("(2^20 + 1)(x + y) == 2^20 + 1", 0, odd, odd, "==", odd, None, True),
            ("(2^27 + 1)(x + y) == 2^27 + 1", 0, wide_odd, wide_odd, "==", wide_odd, None, False),
            ("x + y in [1.2, 1.8]", 0, 1, 1, "between", 1.2, 1.8, False),
            # The grid's square, or the terms in units of it, past the doubles.
            ("2^520 (x + y) == 2^520", 0, 2.0**520, 2.0**520, "==", 2.0**520, None, False),
            ("2^-540 (x + y) == 2^-540", 0, 2.0**-540, 2.0**-540, "==", 2.0**-540, None, False),
        ]
    r, rc, mixed = limits(b)
    sq = rc if mixed else r // 2
    exact = b.coeff_bits == 0
    rows = [
        ("a (x + y) == a", 0, rc, rc, "==", rc, None, True),
        ("a (x + y) == a, one past", 0, rc + 1, rc + 1, "==", rc + 1, None, exact),
        ("a (x + y) <= 0", 0, sq, sq, "<=", None, 0, True),
        ("a (x + y) <= 0, one past", 0, sq + 1, sq + 1, "<=", None, 0, exact),
        ("a (x + y) in [a, a + 3]", 0, rc - 3, rc - 3, "between", rc - 3, rc, True),
        ("a (x + y) in [a, a + 3], past", 0, rc + 1, rc + 1, "between", rc + 1, rc + 4, exact),
    ]
    if scalar_reaches(b, r + 1):
        rows += [
            ("x + y <= -r", 0, 1, 1, "<=", None, -r, True),
            ("x + y <= -r - 1", 0, 1, 1, "<=", None, -r - 1, exact),
        ]
    if b.energy_bits in (0, 64):
        # The examples of the 64-bit builds: exact in the arbitrary-precision
        # build, refused in c64e64 and c32e64 (whose coefficients hold 2^32 as
        # 0 in c32e64, so its penalty is that of f == 2^32 for f = 0).
        rows += [
            ("2^32 (x + y) == 2^32", 0, 2**32, 2**32, "==", 2**32, None, exact),
            ("2^40 (x + y) <= 0", 0, 2**40, 2**40, "<=", None, 0, exact or mixed),
            ("2^40 (x + y) >= 2^41 - 1", 0, 2**40, 2**40, ">=", 2**41 - 1, None, exact),
            ("x + y <= -2^62", 0, 1, 1, "<=", None, -2**62, exact),
        ]
    return rows


def build_f(z, c0, a, b_, x, y):
    f = z.Expr(c0)
    if a:
        f += a * x
    if b_:
        f += b_ * y
    return f


def coefficient_value(b, v):
    """v as a coefficient of the build: its low bits in the fixed widths."""
    if b.floating or b.coeff_bits == 0:
        return v
    v &= (1 << b.coeff_bits) - 1
    return v - (1 << b.coeff_bits) if v >> (b.coeff_bits - 1) else v


def holds(op, v, lo, hi):
    return {"==": lambda: v == lo, "<=": lambda: v <= hi, ">=": lambda: v >= lo,
            "between": lambda: lo <= v <= hi}[op]()


def least_penalties(z, p, own):
    """The least value of p over its other variables, for each assignment of
    the variables own; every value of p is checked to be non-negative."""
    m = z.Model(z.simplify_as_binary(p))
    aux = [m.var(i) for i in range(m.var_count) if not any(m.var(i) == v for v in own)]
    assert len(aux) <= 10
    least = {}
    for bits in itertools.product((0, 1), repeat=len(own)):
        for more in itertools.product((0, 1), repeat=len(aux)):
            s = z.Sol(m)
            for v, bit in zip(own, bits):
                if m.has(v):
                    s.set(v, bit)
            for v, bit in zip(aux, more):
                s.set(v, bit)
            e = s.comp_energy()
            assert e >= 0, f"negative penalty {e} at {bits}"
            least[bits] = min(least.get(bits, e), e)
    return least


def builders(z):
    """Each way to build one constraint: (name, build(f, op, lo, hi), bounds
    that are coefficients (list elements))."""
    def scalar(f, op, lo, hi):
        return {"==": lambda: f == lo, "<=": lambda: f <= hi, ">=": lambda: f >= lo,
                "between": lambda: z._between(f, lo, hi)}[op]()

    def array(f, op, lo, hi):
        a = z._make_expr_array([f], [1])
        r = {"==": lambda: a == lo, "<=": lambda: a <= hi, ">=": lambda: a >= lo,
             "between": lambda: z._array_between(a, [lo], [hi])}[op]()
        return r._get_element(0)

    return [("scalar", scalar, False), ("ExprArr", array, True)]


def test_penalties_are_exact_or_refused(mod):
    z, b = mod.z, mod.build
    x, y = z.var("lx"), z.var("ly")
    for name, c0, a, b_, op, lo, hi, fits in cases(b):
        for how, build, coefficient_bounds in builders(z):
            if coefficient_bounds and op == "between" and any(coefficient_value(b, v) != v for v in (lo, hi)):
                continue  # list bounds are coefficients: cut to their width
            f = build_f(z, c0, a, b_, x, y)
            if not fits:
                with pytest.raises(OverflowError, match="beyond|not exact in doubles|no value of f"):
                    build(f, op, lo, hi)
                continue
            least = least_penalties(z, build(f, op, lo, hi), [x, y])
            ca, cb = coefficient_value(b, a), coefficient_value(b, b_)
            for (bx, by), v in least.items():
                value = c0 + ca * bx + cb * by
                assert (v == 0) == holds(op, value, lo, hi), f"{name} ({how}): least {v} where f = {value}"


def test_refusals_name_the_constraint(mod):
    z, b = mod.z, mod.build
    if b.coeff_bits == 0:
        pytest.skip("the arbitrary-precision build holds every penalty")
    x, y = z.var("nx"), z.var("ny")
    r, rc, mixed = limits(b)
    big = 2**60 if b.floating else rc + 1
    f = z.Expr(3) + (big + 1 if b.floating else big) * x + big * y
    v = z.var("nv", 2)
    calls = [
        ("Expr == int", lambda: f == 1),
        ("Expr <= int", lambda: f <= 4),
        ("Expr >= int", lambda: f >= 1),
        ("_between()", lambda: z._between(f, 1, 2)),
        ("ExprArr == int: element 0", lambda: z._make_expr_array([f], [1]) == 1),
        ("_array_between(): element 0", lambda: z._array_between(z._make_expr_array([f], [1]), [1], None)),
    ]
    if not b.floating and scalar_reaches(b, r + 1):
        calls.append(("VarArr1D <= int: element 0", lambda: v <= -r - 1))
    for words, call in calls:
        with pytest.raises(OverflowError, match=r"^" + words.replace("(", r"\(").replace(")", r"\)")):
            call()


def test_floating_point_penalties_move_the_optimum_back(mod):
    z, b = mod.z, mod.build
    if not b.floating:
        pytest.skip("floating-point builds only")
    x, y = z.var("ox"), z.var("oy")
    e = 0.3 * y + 10 * ((x + 0.5 * y) >= 1)
    m = z.Model(z.simplify_as_binary(e))
    best = None
    for bits in itertools.product((0, 1), repeat=m.var_count):
        s = z.Sol(m)
        for i, bit in enumerate(bits):
            s.set(m.var(i), bit)
        if best is None or s.comp_energy() < best[0]:
            best = (s.comp_energy(), s(x), s(y))
    assert best == (0, 1, 0)


def test_decimal_coefficients_are_refused_with_a_hint(mod):
    z, b = mod.z, mod.build
    if not b.floating:
        pytest.skip("floating-point builds only")
    x, y = z.var("dx"), z.var("dy")
    hint = "scale the constraint so that its coefficients and bounds are integers or multiples of a power of two"
    for name, build in [("(x + 0.1 y) <= 1", lambda: (x + 0.1 * y) <= 1),
                        ("(3.7 x + 1.2 y) <= 4", lambda: (3.7 * x + 1.2 * y) <= 4),
                        ("x + y == 0.3", lambda: (x + y) == 0.3)]:
        with pytest.raises(OverflowError, match="not exact in doubles") as caught:
            build()
        assert str(caught.value).endswith(hint + " such as 0.25"), name
    # Integers too wide for doubles: scaling would not help, no hint.
    odd = 2**27 + 1
    with pytest.raises(OverflowError, match="beyond 2\\^53$"):
        (odd * x + odd * y) == odd
    # The scaled constraint builds.
    assert least_penalties(z, (10 * x + y) <= 10, [x, y])[(1, 1)] > 0


VARINT_RANGES = [  # (lo, hi); the build decides whether it has an encoding
    (0, 10), (-3, 4), (2147483647, 2147483659), (4, 2**32 + 2), (4, 2**32 + 3), (0, 2.5), (0.3, 0.7), (-1.5, 1),
]


@pytest.mark.parametrize("lo, hi", VARINT_RANGES, ids=repr)
def test_integer_variables_take_exactly_the_integers_of_their_range(mod, lo, hi):
    z, b = mod.z, mod.build
    fractional = isinstance(lo, float) or isinstance(hi, float)
    if fractional and not b.floating:
        pytest.skip("integer bounds only")
    if b.energy_bits == 32 and max(abs(lo), abs(hi)) >= 2**31:
        pytest.skip("the bounds are cut to 32 bits")
    low, high = math.ceil(lo), math.floor(hi)
    mixed = 0 < b.coeff_bits < b.energy_bits
    encodable = low <= high and not (mixed and high - low > 2**b.coeff_bits - 2)
    if not encodable:
        for make in (lambda: z._make_varint("lv", lo, hi), lambda: z._make_varint_array("la", [2], lo, hi)):
            with pytest.raises(OverflowError, match=r"^_make_varint(_array)?\(\): "):
                make()
        return
    v = z._make_varint("lv", lo, hi)
    assert (v.min_val, v.max_val) == (low, high) and sum(v.coeffs) == high - low
    assert all(c == int(c) and 0 < c < 2**(b.coeff_bits - 1 if b.coeff_bits else 64) for c in v.coeffs)
    if v.var_count <= 10:
        m = z.Model(z.simplify_as_binary(v + 0))
        values = set()
        for bits in itertools.product((0, 1), repeat=m.var_count):
            s = z.Sol(m)
            for i, bit in enumerate(bits):
                s.set(m.var(i), bit)
            values.add(s.comp_energy())
        assert values == set(range(low, high + 1))
