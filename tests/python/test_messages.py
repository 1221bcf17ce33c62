"""Errors say what went wrong: the function, the argument and what it must
be, instead of a bare std::bad_cast, stod or stoi; and text a C function
would read only up to a NUL character, or a number a plug-in would read
wrongly, is refused with the parameter's name."""
import importlib
import math
import re
import sys

import pytest
from conftest import BIGINT, ENERGY_BITS, MODULE_NAME, SCALAR_BITS, zelk


def world():
    x, y = zelk.var("mx"), zelk.var("my")
    e = zelk.simplify_as_binary(3 * x * y - 2 * x + 5)
    return x, y, e, zelk.Sol(zelk.Model(e))


BODY_ROWS = [
    ("array()", lambda x, y, e, s: zelk.array([[1, 2], [3, "a"]]),
     r"array\(\): the element at \[1, 1\] must be an int, got str \('a'\)"),
    ("sum()", lambda x, y, e, s: zelk.sum([x, y, "b"]),
     r"sum\(\): item 2 must be a Term, Var, Expr or an int, got str \('b'\)"),
    ("Sol.set(dict)", lambda x, y, e, s: s.set({x: 1.0}),
     r"Sol.set\(\): the value for Var \(mx\) must be an int, got float \(1.0\)"),
    ("Sol.set(pairs)", lambda x, y, e, s: s.set([[x, 1]]),
     r"Sol.set\(\): an item of the pairs must be a \(key, value\) tuple, got list"),
    ("Sol.set key", lambda x, y, e, s: s.set({x + y: 1}),
     r"Sol.set: unsupported key type: a key must be a Var or an integer variable, got Expr \(mx \+my\)"),
    ("replace() key", lambda x, y, e, s: zelk.replace(x + y, {x + y: 1}),
     r"replace\(\): a key must be a Var or an integer variable, got Expr \(mx \+my\)"),
    ("replace() value", lambda x, y, e, s: zelk.replace(x + y, {x: "one"}),
     r"replace\(\): the value for Var \(mx\) must be an Expr, Var, Term or an int, got str \('one'\)"),
    ("replace() integer variable", lambda x, y, e, s: zelk.replace(x + y, {zelk._make_varint("mv", 0, 3): y}),
     r"replace\(\): the value for the integer variable .* must be an int, got Var \(my\)"),
    ("sequence * Var", lambda x, y, e, s: [x, None] * y,
     r"sequence \* Var: item 1 must be a Var, Term, Expr or an int, got NoneType \(None\)"),
    ("_VarArr1D * sequence", lambda x, y, e, s: zelk.var("mq", 3) * [1, 2, "c"],
     r"_VarArr1D \* sequence: item 2 must be a Var, Term, Expr or an int, got str \('c'\)"),
    ("ExprArr == list", lambda x, y, e, s: (zelk.var("mw", 2) + 0) == [1, 2.5],
     r"the element at \[1\] must be an int, got float \(2.5\)"),
    ("expr() extents", lambda x, y, e, s: zelk.expr(2, -1),
     r"expr\(\): extent 1 must be a non-negative int, got int \(-1\)"),
]
if not BIGINT and SCALAR_BITS != 128:
    BODY_ROWS.append(("Expr(mapping)", lambda x, y, e, s: e({x: 1, y: "z"}),
                      r"Expr\(mapping\): the value for my must be an int, got str \('z'\)"))
if BIGINT or SCALAR_BITS == 128:  # the text conversion refuses bool; the 64-bit one takes it as 1
    BODY_ROWS.append(("Sol.set(dict) bool", lambda x, y, e, s: s.set({x: True}),
                      r"Sol.set\(\): the value for Var \(mx\) must be an int, got bool \(True\)"))


@pytest.mark.parametrize("name, call, words", BODY_ROWS, ids=[r[0] for r in BODY_ROWS])
def test_values_refused_inside_a_body_are_named(name, call, words):
    with pytest.raises(RuntimeError, match=words) as err:
        call(*world())
    assert "bad_cast" not in str(err.value)


def other_build_var():
    """A variable of another module build whose core can be loaded, if any."""
    for name in ("_zelkpy_c64e64m0", "_zelkpy_cppintm0", "_zelkpy_c32e32m0"):
        if name != MODULE_NAME:
            try:
                return importlib.import_module(name).var("mb")
            except ImportError:
                pass
    return None


def test_objects_of_two_module_builds_do_not_mix():
    foreign = other_build_var()
    if foreign is None:
        pytest.skip("no second module build with its core at hand")
    with pytest.raises(RuntimeError, match=r"sum\(\): item 1 must be .*, got a Var of the module " +
                       type(foreign).__module__ + r" \(objects of two module builds do not mix; this is " +
                       MODULE_NAME + r"\)"):
        zelk.sum([zelk.var("ma"), foreign])


PARAM_ROWS = [
    # solver, parameters, words
    ("Molvy", {"time_limit": "abc"}, r"Molvy.search\(\): parameter 'time_limit' must be a finite number of seconds, "
                                     r"0 or more, got 'abc'"),
    ("Molvy", {"time_limit": -1}, r"parameter 'time_limit' must be a finite number of seconds, 0 or more, got '-1'"),
    ("Molvy", {"iba_dt": math.nan}, r"Molvy.search\(\): parameter 'iba_dt' must be a finite number, got 'nan'"),
    ("Molvy", {"topk_sols": 10**30}, r"parameter 'topk_sols' must be a whole number from 0 to 2147483647, got '1000"),
    ("Molvy", {"thread_count": 2**32 + 1}, r"parameter 'thread_count' must be a whole number of 32 bits"),
    ("Molvy", {"enable_default_callback": "yes"}, r"parameter 'enable_default_callback' must be 0, 1, true or false"),
    ("ExhaustiveSolver", {"topk_sols": "two"}, r"ExhaustiveSolver.search\(\): parameter 'topk_sols' must be a whole "
                                               r"number from 0 to 2147483647, got 'two'"),
    ("ExhaustiveSolver", {"target_energy": "1.5"}, r"parameter 'target_energy' must be a whole number, got '1.5'"),
    ("QuarnSolver", {"iba_steps": 1.5}, r"QuarnSolver.search\(\): parameter 'iba_steps' must be a whole number"),
    ("QuarnSolver", {"phase_duration": math.inf}, r"parameter 'phase_duration' must be a finite number of seconds"),
    ("Molvy", {"time_limit\0typo": 0.2}, r"Molvy.search\(\): a parameter name holds a NUL character: "
                                         r"'time_limit\\x00typo'"),
    ("ExhaustiveSolver", {"verbose": "1\0"}, r"ExhaustiveSolver.search\(\): a parameter value holds a NUL character"),
]
if ENERGY_BITS:
    PARAM_ROWS.append(("QuarnSolver", {"target_energy": 2**ENERGY_BITS},
                       rf"parameter 'target_energy' must be a whole number of {ENERGY_BITS} bits"))


@pytest.mark.parametrize("cls, params, words", PARAM_ROWS, ids=[f"{r[0]} {list(r[1])[0]!r}" for r in PARAM_ROWS])
def test_parameters_are_checked_before_the_search(cls, params, words):
    x, y, e, s = world()
    solver = getattr(zelk, cls)(e)
    with pytest.raises(ValueError, match=words):
        solver.search(params)
    with pytest.raises(ValueError, match=words):
        solver.search(**params)


def test_parameter_forms_that_are_taken():
    x, y, e, s = world()
    r = zelk.ExhaustiveSolver(e).search(topk_sols=" 2 ", verbose=False, all_sols="false", target_energy=-100)
    assert r.energy == 3
    with pytest.raises(RuntimeError, match=r"ExhaustiveSolver.search\(\): a parameter name must be a str, got int"):
        zelk.ExhaustiveSolver(e).search({1: "x"})


@pytest.mark.parametrize("call", [
    lambda: zelk.var("a\0b"),
    lambda: zelk.var("a\0b", 2),
    lambda: zelk._make_varint("v\0w", 0, 3),
    lambda: zelk._make_varint_array("v\0w", [2], 0, 3),
], ids=["var", "var array", "_make_varint", "_make_varint_array"])
def test_names_with_a_nul_character_are_refused(call):
    with pytest.raises(ValueError, match="holds a NUL character"):
        call()
