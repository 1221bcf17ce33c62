"""Expr arithmetic, normal forms, queries, comparisons and chained bounds."""
import pytest
from conftest import SCALAR_BITS, scalar


def test_named_operand_is_never_changed(z):
    x, y = z.var("x"), z.var("y")
    e = x + y
    before = str(e)
    f = e + 1
    g = e - x
    assert str(e) == before and f is not e and g is not e
    assert str(f) == "1 +x +y"
    t = (e + 1) + 2  # the temporary e + 1 is extended in place
    assert t.constant == 3 and str(e) == before


def test_inplace_ops_keep_identity(z):
    x = z.var("x")
    e = z.Expr(x) + 3
    ident = id(e)
    e += e
    assert id(e) == ident and e.constant == 6 and e.term_count() == 2
    e -= e
    assert e.constant == 0 and z.simplify(e).term_count() == 0
    e *= 2
    assert id(e) == ident


def test_division(z):
    x = z.var("x")
    assert str((2 * x + 4) // 2) == "2 +x"
    e = 2 * x + 4
    e /= 2
    assert str(e) == "2 +x"
    with pytest.raises(ZeroDivisionError, match="Division by zero"):
        (2 * x + 4) / 0
    with pytest.raises(ValueError, match="Indivisible division in Expr constant"):
        (2 * x + 3) / 2
    with pytest.raises(ValueError, match="Indivisible division in Expr term"):
        (3 * x + 4) // 2
    with pytest.raises(TypeError):
        e // e


def test_products_powers_and_reflected(z):
    x, y = z.var("x"), z.var("y")
    e = z.Expr(x) + y
    assert str(e * x) == str(e.__rmul__(x))
    assert str(3 * e) == str(e * 3)
    f = z.Expr(e)
    f.sqr()
    assert str(e ** 3) == str(e * f)
    assert (z.Expr() ** 0).constant == 1
    with pytest.raises(RuntimeError, match="Expr \\*\\* k: negative k not supported"):
        e ** -1
    with pytest.raises(TypeError):
        e + 1.5
    assert str(5 - e) == "5 -x -y" and str(5 + e) == str(e + 5)


def test_normal_forms_return_self(z):
    x, y = z.var("x"), z.var("y")
    e = z.Expr(x) * x + ~y
    h = hash(e)
    assert e.simplify_as_binary() is e and hash(e) != h
    assert str(e) == "1 +x -y"
    e2 = z.Expr(x)
    h2 = hash(e2)
    e2 += 1
    assert hash(e2) == h2


def test_queries(z):
    x, y = z.var("x"), z.var("y")
    assert int(z.Expr(7)) == 7 and int(z.Expr()) == 0 and str(z.Expr()) == "0"
    with pytest.raises(RuntimeError, match="Cannot convert Expr with variables to int"):
        int(x - x)
    e = z.Expr(~x)
    assert e.has(x) and e.has(~x)
    e = 6 * x + 4 * y + 2
    assert (e.gcd(), (6 * x + 4 * y + 3).gcd(), z.gcd(-6 * x), z.gcd(x), z.gcd(-12), z.gcd(z.Expr(0))) == (2, 1, 6, 1, 12, 0)
    assert (e.pos_sum, (-3 * x + 1).neg_sum) == (12, -2)
    t = e.term(1)
    assert (t.coeff, t.var(0)) == (4, y)
    with pytest.raises(IndexError):
        e.term(5)
    e.tag = "kept"  # dynamic attributes
    assert e.tag == "kept"
    with pytest.raises(AttributeError):
        e.constant = 1


def test_kind_accessors_refuse_plain_expr(z):
    e = z.Expr(z.var("x")) + 1
    assert not e.is_varint() and not e.is_exprexpr()
    for name in ("min_val", "max_val", "var_count", "coeffs"):
        with pytest.raises(RuntimeError, match="VarInt accessor called on a value that is not a VarInt"):
            getattr(e, name)
    with pytest.raises(RuntimeError, match="not a VarInt"):
        e.get_var(0)
    with pytest.raises(RuntimeError, match="ExprExpr body access on a value that is not an ExprExpr"):
        e.body


def test_substitution(z):
    x, y = z.var("x"), z.var("y")
    e = z.Expr(x) * y + 1
    r = z.replace(e, {x: 0})
    assert z.simplify(r).term_count() == 0 and r.constant == 1
    assert "~x" in str(z.replace(z.Expr(x) + ~x, {x: 1}))
    assert str(z.replace(z.Expr(x) + ~x, [(x, y)])) == "y +~x"
    assert int(z.simplify(z.replace(z.Expr(x), [(x, 1), (x, 0)]))) == 0
    assert e.replace({x: 1}) is e and str(z.simplify(e)) == "1 +y"
    with pytest.raises(ValueError):
        z.replace(e, [(x,)])
    with pytest.raises((TypeError, RuntimeError)):
        z.replace(e, [[x, 1]])


def test_sum_over_iterables(z):
    x, y = z.var("x"), z.var("y")
    assert str(z.sum([])) == "0" and int(z.sum([1, 2])) == 3
    assert z.sum([x, x]).term_count() == 2
    assert z.sum(v for v in (x, y)).term_count() == 2
    bads = [[x, 1.5]]
    if scalar(2 ** 64) is None:
        bads.append([x, 2 ** 64])
    else:  # exact, or the residue modulo 2**128
        assert z.sum([x, 2 ** 128 + 3]).constant == scalar(2 ** 128 + 3)
    if SCALAR_BITS == 64:  # the 64-bit conversion takes True as 1 when converting
        assert z.sum([x, True]).constant == 1
    else:
        bads.append([x, True])
    for bad in bads:
        with pytest.raises((TypeError, RuntimeError)):
            z.sum(bad)


def test_variable_names(z):
    a, b = z.var("same"), z.var("same")
    assert a != b and str(a) == str(b) == "same"
    auto = str(z.var(""))
    nxt = z._auto_var_name()
    assert auto.startswith("{") and int(nxt[1:-1]) == int(auto[1:-1]) + 1
    assert int(z.simplify(5)) == 5 and int(z.simplify_as_binary(5)) == 5
    with pytest.raises(TypeError):
        z.simplify(a)
    assert z.sqr(a).term_count() == 1


def test_chained_bound_messages(z):
    e = z.Expr(z.var("x")) + z.var("y")

    class Pending:
        _is_pending_chain = True
        _chain_hi = 3

    with pytest.raises(RuntimeError, match="needs a one-sided constraint"):
        z.Expr(e) & Pending()
    with pytest.raises(TypeError):
        e == z.var("x")
