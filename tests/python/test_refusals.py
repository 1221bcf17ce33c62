"""Every binding that would reach a fatal check of the core (a "zelk: "
message and the end of the process) makes the same check first and raises a
Python exception instead. One row per binding and check: the call, the core
check it mirrors, the exception and its words."""
import types

import pytest
from conftest import BIGINT


class World:
    """The objects the rows use, made once per row."""

    def __init__(self, z):
        self.z = z
        self.x, self.y = z.var("rx"), z.var("ry")
        self.e = z.simplify_as_binary(3 * self.x * self.y - 2 * self.x + 5)
        self.model = z.Model(self.e)
        self.sol = z.Sol(self.model)
        self.stale = z.Sol(self.model).set(self.x, 1)  # energy no longer valid
        self.outside = z.var("rout")
        self.arr = z.var("ra", 2) + 0                   # ExprArr of shape [2]
        self.v2 = z.var("rv", 2, 3)
        self.ints = z.array([[1, 0], [0, 1]])

    def pending(self, **bounds):
        """A pending-bound object as the package layer's `same` makes one."""
        return types.SimpleNamespace(_is_pending_chain=True, **bounds)


ROWS = [
    # binding, core check it mirrors, exception, words
    ("Model(expr)", "Model: binary normal form",
     lambda w: w.z.Model(w.z.Expr(w.y) + w.x * w.x), RuntimeError, "not simplified as binary"),
    ("Model(expr, scale)", "Model: binary normal form",
     lambda w: w.z.Model(w.z.Expr(~w.x) + 0, 2.0), RuntimeError, "negated literal in degree 1-2 term"),
    ("Molvy(expr)", "Model: binary normal form",
     lambda w: w.z.Molvy(w.y * w.x + w.x + w.x), RuntimeError, "terms not ordered by degree"),
    ("ExhaustiveSolver(expr)", "Model: binary normal form",
     lambda w: w.z.ExhaustiveSolver(w.x * w.x + w.y), RuntimeError, "not simplified as binary"),
    ("QuarnSolver(expr)", "Model: binary normal form",
     lambda w: w.z.QuarnSolver(w.z.simplify(~w.x * w.y + w.y)), RuntimeError, "negated literal"),
    ("QuarnSolver(penalty)", "Model: binary normal form",
     lambda w: w.z.QuarnSolver((w.x + w.y + w.outside) == 1), RuntimeError, "not simplified as binary"),
    ("GurobiSolver(expr)", "Model: binary normal form",
     lambda w: w.z.GurobiSolver(w.y * w.x + w.x), RuntimeError, "not simplified as binary"),
    ("QuarnSolver(expr, gpu=1)", "QuarnSolver: GPU mode requested but no GPU available",
     lambda w: w.z.QuarnSolver(w.e, gpu=1), RuntimeError, "GPU mode requested but no GPU available"),
    ("_between", "Range constraint: empty range",
     lambda w: w.z._between(w.x + w.y, 3, 1), ValueError, r"empty range \[3, 1\]"),
    ("Expr & pending bound", "Range constraint: empty range",
     lambda w: ((w.x + w.y) <= 1) & w.pending(_chain_lo=5), ValueError, r"empty range \[5, 1\]"),
    ("_array_between", "Range constraint: empty range",
     lambda w: w.z._array_between(w.arr, [0, 3], [1, 1]), ValueError, r"empty range \[3, 1\].*element 1"),
    ("_array_between", "Array range constraint: bound array shape mismatch",
     lambda w: w.z._array_between(w.arr, [0, 0, 0], None), RuntimeError, "bound shape mismatch"),
    ("ExprArr == list", "Array == Array<int>: shape mismatch",
     lambda w: w.arr == [1, 2, 3], RuntimeError, "shape mismatch"),
    ("einsum", "einsum: input has n dims but subscript has m labels",
     lambda w: w.z.einsum("ijk->i", w.v2), ValueError, "operand 0 has 2 axes"),
    ("einsum", "einsum: inconsistent size for label",
     lambda w: w.z.einsum("ij,jk->ik", w.v2, w.v2), ValueError, "label 'j' has the extents 3 and 2"),
    ("einsum", "einsum: output label not in any input",
     lambda w: w.z.einsum("ij->k", w.v2), ValueError, "output label 'k' is in no input"),
    ("einsum", "numpy: an output label twice",
     lambda w: w.z.einsum("ij->ii", w.v2), ValueError, "output label 'i' occurs more than once"),
    ("einsum", "einsum: expected ',' separating inputs",
     lambda w: w.z.einsum("ij", w.v2, w.v2), ValueError, "1 input group"),
    ("Sol.get", "Sol::get: variable not in model",
     lambda w: w.sol.get(w.outside), KeyError, "Sol::get: variable not in model"),
    ("Sol.set", "Sol::set: variable not in model",
     lambda w: w.sol.set(w.outside, 1), KeyError, "Sol::set: variable not in model"),
    ("Sol.energy", "Sol::energy(): energy is invalid",
     lambda w: w.stale.energy, RuntimeError, "energy is invalid"),
    ("Sol.energy_int", "Sol::energy_int(): energy is invalid",
     lambda w: w.stale.energy_int, RuntimeError, "energy is invalid"),
    ("str(Sol)", "Sol::energy(): energy is invalid",
     lambda w: str(w.stale), RuntimeError, "energy is invalid"),
    ("search(param=Sol)", "Sol::energy(): energy is invalid",
     lambda w: w.z.Molvy(w.e).search(time_limit=w.stale), RuntimeError, "energy is invalid"),
    ("Expr.min_val", "VarInt accessor called on a value that is not a VarInt",
     lambda w: w.e.min_val, RuntimeError, "not a VarInt"),
    ("Expr.get_var", "zelk_varintelem_var: index out of range",
     lambda w: w.z._make_varint("rvi", 0, 3).get_var(2), IndexError, "index out of range"),
    ("Expr.body", "ExprExpr body access on a value that is not an ExprExpr",
     lambda w: w.e.body, RuntimeError, "not an ExprExpr"),
    ("Expr / 0", "Division by zero",
     lambda w: w.e / 0, ZeroDivisionError, "Division by zero"),
    ("Expr // n", "Indivisible division in Expr constant",
     lambda w: w.e // 2, ValueError, "Indivisible division in Expr constant"),
    ("Expr / n", "Indivisible division in Expr term",
     lambda w: (3 * w.x + 6) / 2, ValueError, "Indivisible division in Expr term"),
    ("var(name, n)", "VarRegistry: index overflow",
     lambda w: w.z.var("rbig", 3 * 10**9), ValueError, "registry's limit"),
    ("var(name, n, k)", "VarRegistry: index overflow (extent product)",
     lambda w: w.z.var("rbig", 2**40, 2**40), ValueError, "more than 2\\^64 elements"),
    ("expr(n, k)", "ArrayImpl: shape overflows the 64-bit element count",
     lambda w: w.z.expr(2**40, 2**40), ValueError, "more than 2\\^64 elements"),
    ("_make_varint_array", "VarRegistry: index overflow",
     lambda w: w.z._make_varint_array("rvb", [2**20, 2**20], 0, 1000), ValueError, "registry's limit"),
    ("concat", "concat: axis out of range",
     lambda w: w.z.concat([w.arr, w.arr], 1), RuntimeError, "axis out of range"),
    ("concat", "concat: number of axes differ",
     lambda w: w.z.concat([w.arr, w.v2]), RuntimeError, "number of axes"),
    ("concat", "concat: joined extent overflows 64 bits",
     lambda w: w.z.concat([w.z.expr(2**63, 0), w.z.expr(2**63, 0)]), RuntimeError, "overflows 64 bits"),
    ("vector_sum", "vector_sum: axis out of range",
     lambda w: w.z.vector_sum(w.v2, 2), ValueError, "axis out of range"),
    ("onehot_to_int", "axis out of range",
     lambda w: w.z.onehot_to_int(w.ints, -3), ValueError, "axis out of range"),
    ("ExprArr + ExprArr", "array operands: the second operand has fewer elements",
     lambda w: w.arr + (w.z.var("r3", 3) + 0), RuntimeError, "shape mismatch"),
    ("ExprArr + _VarArr1D", "array operands: the second operand has fewer elements",
     lambda w: w.arr + w.z.var("r1", 1), RuntimeError, "fewer elements"),
    ("_VarArr1D + _IntArr", "array operands: the second operand has fewer elements",
     lambda w: w.z.var("r4", 4) + w.z.array([1, 2]), RuntimeError, "element count mismatch"),
    ("Model.var", "model arrays read past their end",
     lambda w: w.model.var(2), IndexError, "out of range"),
    ("Expr.term", "expression terms read past their end",
     lambda w: w.e.term(w.e.term_count()), IndexError, "out of range"),
]

if not BIGINT:
    ROWS += [
        ("Expr(mapping)", "eval: variable not found in mapping",
         lambda w: w.e({w.x: 1}), KeyError, "variable not found in mapping"),
        ("Expr(mapping)", "eval: mapping key is a negated literal",
         lambda w: w.e({w.x: 1, w.y: 0, ~w.x: 1}), ValueError, "negated literal"),
    ]


@pytest.mark.parametrize("binding, check, call, exc, words", ROWS,
                         ids=[f"{r[0]}: {r[1]}" for r in ROWS])
def test_refused_before_the_core(z, request, binding, check, call, exc, words):
    if binding.startswith("GurobiSolver"):
        request.getfixturevalue("gurobi_log")  # the stand-in optimizer library
    with pytest.raises(exc, match=words):
        call(World(z))


def test_einsum_implicit_output_follows_numpy(z):
    a, b = z.var("ia", 2, 3), z.var("ib", 3, 4)
    r = z.einsum("ij,jk", a, b)          # the labels that occur once, in order: i, k
    assert r.shape == [2, 4]
    assert z.einsum("ba", a).shape == [3, 2]   # implicit output sorts: a, b
    assert type(z.einsum("i,i", z.var("ic", 3), z.var("id", 3))).__name__ == "Expr"
