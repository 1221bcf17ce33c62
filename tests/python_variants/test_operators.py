"""Binary operators between every pair of operand kinds, in both orders and
in place: a pair that one side takes gives the same polynomial whichever
operand comes first (a - b the negation of b - a), a pair that no side takes
raises TypeError in both orders, and an in-place operator gives what its
binary form gives."""
import operator

import pytest

OPS = {"+": operator.add, "-": operator.sub, "*": operator.mul}
IN_PLACE = {"+": operator.iadd, "-": operator.isub, "*": operator.imul}
VAR_ARRAYS = {"_VarArr1D", "_VarArr2D", "_VarArr3D", "_VarArr4D", "_VarArrND"}
NATIVE = {"int", "float", "list"}


def operands(z):
    """A fresh operand of each kind on every call (the in-place operators
    change theirs); every array holds six elements, and no product passes
    degree 2, so the m2 builds take all of them."""
    x, y = z.var("ox"), z.var("oy")
    arrays = {"_VarArr1D": z.var("o1", 6), "_VarArr2D": z.var("o2", 2, 3), "_VarArr3D": z.var("o3", 1, 2, 3),
              "_VarArr4D": z.var("o4", 1, 1, 2, 3), "_VarArrND": z.var("o5", 1, 1, 1, 2, 3)}

    def element():
        src = z.expr(3)
        src[1] = x + 2
        return src[1]

    make = {
        "int": lambda: 3,
        "float": lambda: 1.5,
        "Var": lambda: x,
        "Term": lambda: 2 * y,
        "Expr": lambda: y - 1,
        "_ExprRef": element,
        "ExprArr": lambda: arrays["_VarArr1D"] * 3 + 1,
        "_IntArr": lambda: z.array([1, -2, 0, 4, 5, 6]),
        "list": lambda: [1, -2, 0, 4, 5, 6],
    }
    make.update({k: (lambda a=a: a) for k, a in arrays.items()})
    return make


def refused(p, q, op, floating):
    """Whether no side takes the pair (p, q) under op, in either order."""
    kinds = {p, q}
    if "float" in kinds and not floating:
        return True
    for alone, takers in (("_IntArr", VAR_ARRAYS | {"ExprArr"}), ("list", {"_VarArr1D"} if op == "*" else set())):
        if alone in kinds:
            other = (kinds - {alone}) or {alone}
            # Var * sequence is the list of the item products, in either order.
            return not (other <= takers or (op == "*" and other == {"Var"}))
    return (len(kinds) == 2 and kinds <= VAR_ARRAYS) or (kinds == {"ExprArr"} and op == "*")


def polynomials(z, r, negate=False):
    """The elements of a result (one for a scalar, row-major for an array,
    the items of a list) in binary normal form."""
    if isinstance(r, list):
        items = r
    elif isinstance(r, z.ExprArr):
        items = [r._get_element(k) for k in range(r.total)]
    else:
        items = [r]
    return [str(z.simplify_as_binary(z.Expr() - i if negate else z.Expr() + i)) for i in items]


def outcome(f, a, b):
    try:
        return f(a, b)
    except TypeError:
        return TypeError


@pytest.mark.parametrize("op", list(OPS))
def test_both_orders_agree_or_are_both_refused(mod, op):
    z, f = mod.z, OPS[op]
    make = operands(z)
    wrong = []
    for p in make:
        for q in make:
            if p in NATIVE and q in NATIVE:
                continue
            ab, ba = outcome(f, make[p](), make[q]()), outcome(f, make[q](), make[p]())
            if refused(p, q, op, mod.floating):
                if ab is not TypeError or ba is not TypeError:
                    wrong.append(f"{p} {op} {q}: taken")
            elif ab is TypeError or ba is TypeError:
                wrong.append(f"{p} {op} {q}: refused in {'this' if ab is TypeError else 'the other'} order")
            elif polynomials(z, ab) != polynomials(z, ba, negate=op == "-"):
                wrong.append(f"{p} {op} {q}: the two orders differ")
    assert not wrong


@pytest.mark.parametrize("op", list(IN_PLACE))
def test_an_in_place_operator_gives_what_its_binary_form_gives(mod, op):
    z = mod.z
    make = operands(z)
    wrong = []
    for p in make:
        if p in NATIVE:
            continue
        for q in make:
            want = outcome(OPS[op], make[p](), make[q]())
            got = outcome(IN_PLACE[op], make[p](), make[q]())
            if (got is TypeError) != (want is TypeError):
                wrong.append(f"{p} {op}= {q}: {'refused' if got is TypeError else 'taken'} unlike {p} {op} {q}")
            elif got is not TypeError and polynomials(z, got) != polynomials(z, want):
                wrong.append(f"{p} {op}= {q}: differs from {p} {op} {q}")
    assert not wrong


ARITHMETIC = ["__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__iadd__", "__isub__",
              "__imul__", "__truediv__", "__floordiv__", "__itruediv__", "__ifloordiv__", "__pow__"]


def test_a_foreign_operand_gives_way_to_the_other_side(mod):
    """Every arithmetic operator of every class answers an operand it does not
    take with NotImplemented, so Python asks the other operand next."""
    z = mod.z
    make = operands(z)
    foreign = object()
    answers = {f"{kind}.{name}": getattr(make[kind](), name)(foreign)
               for kind in make if kind not in NATIVE
               for name in ARITHMETIC if hasattr(make[kind](), name)}
    assert {k: v for k, v in answers.items() if v is not NotImplemented} == {}
