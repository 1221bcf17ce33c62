"""Plain-Python references for the array tests: flat elements of any array
kind and the value of expressions under every assignment of small cases."""
import itertools

from conftest import zelk


def flat(a):
    """Row-major elements: Var for variable arrays, Expr for ExprArr, int for _IntArr."""
    if isinstance(a, zelk.ExprArr):
        return [a._get_element(k) for k in range(a.total)]
    if isinstance(a, zelk._IntArr):
        if a.ndim == 1:
            return [a[i] for i in range(len(a))]
        return [v for i in range(len(a)) for v in flat(a[i])]
    if isinstance(a, zelk._VarArr1D):
        return list(a)
    return [v for i in range(len(a)) for v in flat(a[i])]


def assignments(variables):
    """Solutions over a model holding the variables, one per assignment."""
    variables = list(variables)
    model = zelk.Model(zelk.simplify_as_binary(sum(variables)))
    for bits in itertools.product((0, 1), repeat=len(variables)):
        s = zelk.Sol(model)
        for v, b in zip(variables, bits):
            s.set(v, b)
        yield s


def value(s, x):
    """Value of an element (Var, Expr, int) under s."""
    return x if isinstance(x, int) else s(x)


def same_values(got, want, variables):
    """got and want (equal-length element lists) agree under every assignment."""
    assert len(got) == len(want)
    for s in assignments(variables):
        assert [value(s, g) for g in got] == [value(s, w) for w in want]
