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
    if not b.floating and b.coeff_bits and b.coeff_bits == b.energy_bits:
        # The reduced expression reaches 3c: in one width the largest c whose
        # reduction fits is a third of the top.
        c = (2**(b.energy_bits - 1) - 1) // 3

    def coefficients(e):
        return [e.term(i).coeff for i in range(e.term_count())], e.constant

    unit, unit_constant = coefficients(z.reduce(x * y * w))
    scaled, scaled_constant = coefficients(z.reduce(c * x * y * w))
    assert scaled == [c * k for k in unit] and scaled_constant == c * unit_constant


def test_floating_point_models_keep_fractions_exact(mod):
    z, b = mod.z, mod.build
    if not b.floating:
        pytest.skip("floating-point builds only")
    x, y = z.var("fx"), z.var("fy")
    e = z.simplify_as_binary(x - 2.5)
    assert z.Model(e).scale == 2.0 and z.Sol(e).energy == -2.5
    assert z.Model(z.simplify_as_binary(3 * x + 2)).scale == 1.0
    tenth = z.Sol(z.Model(z.simplify_as_binary(z.Expr(0.1 * x))))
    assert tenth.set(x, 1).comp_energy() == 0.1
    q = z.simplify_as_binary(0.5 * x - 0.25 * y - 0.125)
    assert brute_force_energies(z, q, [x, y]) == [-0.125, 0.375, -0.375, 0.125]
    if (LIB_DIR / f"exhaustive_{b.plugin_code}.so").exists():
        r = z.ExhaustiveSolver(q).search(target_energy=-0.375)
        assert r.energy == -0.375 and (r(x), r(y)) == (0, 1)


def brute_force_energies(z, e, xs):
    m = z.Model(e)
    out = []
    for bits in range(2 ** len(xs)):
        s = z.Sol(m)
        for i, v in enumerate(xs):
            s.set(v, (bits >> i) & 1)
        out.append(s.comp_energy())
    return out


@pytest.mark.parametrize("value, words", [
    (float("nan"), "is not a finite number"),
    (float("inf"), "is not a finite number"),
    ("mixed", "are not all integers at any scale"),
])
def test_floating_point_values_a_model_cannot_hold_are_refused(mod, value, words):
    z, b = mod.z, mod.build
    if not b.floating:
        pytest.skip("floating-point builds only")
    x, y = z.var("nx"), z.var("ny")
    if value == "mixed":
        # 0.1 needs 55 binary digits below the point, 2^(bits-10) as many above.
        e = z.simplify_as_binary(0.1 * x + 2.0**(b.energy_bits - 10) * y)
    else:
        e = z.simplify_as_binary(value * x + y)
    for make in (z.Model, z.Sol, z.Molvy, z.ExhaustiveSolver, z.QuarnSolver):
        with pytest.raises(RuntimeError, match=words):
            make(e)
    if value == "mixed":
        assert z.Model(e, 1.0).scale == 1.0  # a scale of one's own rounds instead


def test_floating_point_values_beyond_the_integers_at_scale_one(mod):
    z, b = mod.z, mod.build
    if not b.floating:
        pytest.skip("floating-point builds only")
    x = z.var("hx")
    e = z.simplify_as_binary(z.Expr(1e300 * x))
    assert z.Sol(z.Model(e)).set(x, 1).comp_energy() == 1e300   # exact at a scale below 1
    with pytest.raises(RuntimeError, match="scaled coefficient does not fit"):
        z.Model(e, 1.0)


def test_floating_point_targets_are_taken_by_every_solver(mod):
    z, b = mod.z, mod.build
    if not b.floating:
        pytest.skip("floating-point builds only")
    x, y = z.var("tx"), z.var("ty")
    e = z.simplify_as_binary(x - 2 * y - 0.5)     # least energy -2.5 at x = 0, y = 1
    ran = 0
    for cls, file, extra in (("ExhaustiveSolver", "exhaustive", {}), ("QuarnSolver", "quarn", {"time_limit": 5.0}),
                             ("Molvy", "molvy", {"time_limit": 5.0})):
        if not (LIB_DIR / f"{file}_{b.plugin_code}.so").exists():
            continue
        if file == "molvy" and not (LIB_DIR / f"zelk_{b.plugin_code}m0.so").exists():
            continue
        r = getattr(z, cls)(e).search(target_energy=-2.0, **extra)
        assert r.energy == -2.5
        ran += 1
    if not ran:
        pytest.skip(f"no solver plug-in of {b.plugin_code} in {LIB_DIR}")
