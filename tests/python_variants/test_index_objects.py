"""Objects that stand for an int through __index__ (the integer scalars and
arrays of array libraries) are taken wherever an int is, in every build; a
str never is, and a float only where the build takes floats."""
import pytest


class Index:
    """An integer scalar of an array library: __index__, but no int."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Row:
    """A one-axis array of such scalars: a sequence that makes them on access."""

    def __init__(self, *values):
        self.values = values

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        return Index(self.values[i])


class Real(float):
    """A floating-point scalar of an array library: a float subclass."""


def sol_of(z):
    """A solution over one fresh variable, whose index sol_of.var keeps."""
    x = z.var("is")
    sol_of.var = x.index
    return z.Sol(z.Model(z.simplify_as_binary(z.Expr(x) * 2)))


# The same call with an int and with an __index__ object, read as text.
CALLS = {
    "var * n": lambda z, n: str(z.var("ix") * n),
    "var + n": lambda z, n: str(z.var("ix") + n),
    "n - var": lambda z, n: str(n - z.var("ix")),
    "Expr(n)": lambda z, n: str(z.Expr(n)),
    "Term(n)": lambda z, n: str(z.Term(n)),
    "expr * n": lambda z, n: str(z.Expr(z.var("ix")) * n),
    "expr // n": lambda z, n: str((z.Expr(z.var("ix")) * 6) // n),
    "expr ** n": lambda z, n: str(z.Expr(2) ** n),
    "Var(n)": lambda z, n: str(z.Var(n)),
    "var(name, n)": lambda z, n: str(len(z.var("ia", n))),
    "Sol.set(var, n)": lambda z, n: str(sol_of(z).set(z.Var(sol_of.var), n).comp_energy()),
    "array elements": lambda z, n: str([z.array([1, n])[k] for k in range(2)]),
    "var array * sequence": lambda z, n: str([str(t) for t in z.var("iq", 2) * [n, n]]),
    "_between(e, 0, n)": lambda z, n: str(z._between(z.Expr(z.var("ib")), 0, n).is_exprexpr()),
}


@pytest.mark.parametrize("call", list(CALLS))
def test_an_index_object_is_an_int(mod, call):
    z = mod.z
    assert CALLS[call](z, Index(3)) == CALLS[call](z, 3)


def test_a_sequence_of_index_objects_is_a_sequence_of_ints(mod):
    z = mod.z
    a = z.array(Row(4, 5, 6))
    assert [a[k] for k in range(3)] == [4, 5, 6] and a.shape == [3]
    x = z.var("ir", 3)
    assert [str(t) for t in x * Row(1, 2, 3)] == [str(t) for t in x * [1, 2, 3]]
    v = z.var("iv", 2, 3)
    assert z.vector_sum(v, axis=Index(1)).shape == z.vector_sum(v, axis=1).shape == [2]


@pytest.mark.parametrize("call", ["var + n", "Expr(n)", "var * n", "Var(n)", "expr ** n"])
def test_a_str_is_never_an_int(mod, call):
    with pytest.raises(TypeError):
        CALLS[call](mod.z, "3")


def test_a_float_scalar_is_a_number_only_in_the_floating_point_builds(mod):
    z, b = mod.z, mod.build
    x = z.var("iy")
    if b.floating:
        assert (x * Real(1.5)).coeff == 1.5
    else:
        with pytest.raises(TypeError):
            x * Real(1.5)
    with pytest.raises(TypeError):
        z.Var(Real(1.0))  # an index stays an int everywhere
