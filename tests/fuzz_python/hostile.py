"""Hostile calls: every public function, class and method of the module
called with wrong types, None, huge and negative integers, NaN and
infinities, huge or negative shapes, generators and sequences that make
their items on access, text with NUL, and callbacks that raise or re-enter.
Each call is a line of Python run after a fixed prelude, so that any failure
is its own reproducer. A call may raise any Python exception; it must not
end the interpreter, hang, change the prelude's objects, or (for the
sequence arguments) give another result than the same items in a list."""
import random
import re

# The objects every call may use; the child interpreter runs this first.
PRELUDE = r'''
import gc, itertools, sys
x = z.var("hx"); y = z.var("hy"); w = z.var("hw")
t = x * y
e = 2 * x * y + ~x - 3
a = z.var("ha", 3)
A = z.var("hA", 2, 2)
E = a * 2 + 1
I = z.array([1, 2, 3])
M = z.Model(z.simplify_as_binary(e))
S = z.Sol(M)

class NewEachTime:
    """A sequence that makes a new object on every access."""
    def __init__(self, make, n):
        self.make, self.n = make, n
    def __len__(self):
        return self.n
    def __getitem__(self, i):
        if not 0 <= i < self.n:
            raise IndexError(i)
        return self.make(i)

class Liar:
    """A sequence whose length is not its item count."""
    def __len__(self):
        return 5
    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return x

class Raising:
    """An object whose every conversion raises."""
    def __index__(self):
        raise ValueError("index")
    def __int__(self):
        raise ValueError("int")
    def __float__(self):
        raise ValueError("float")
    def __len__(self):
        raise ValueError("len")
    def __iter__(self):
        raise ValueError("iter")
    def __getitem__(self, i):
        raise ValueError("getitem")
    def __hash__(self):
        raise ValueError("hash")

class Q(z.QuarnSolver):
    """Bulk search whose progress callback raises, re-enters or stops."""
    mode = "raise"
    def callback(self):
        if Q.mode == "raise":
            raise RuntimeError("callback raised")
        if Q.mode == "reenter":
            self.search(time_limit=0.05)
        self.terminate()

def gen(*items):
    return (v for v in items)
'''

# Arguments, as source text evaluated after the prelude.
HOSTILE = [
    "None", "0", "-1", "1", "2**31", "-2**31 - 1", "2**63", "-2**63 - 1", "2**64", "-2**70", "10**30", "10**12",
    "-3", "True", "0.5", "float('nan')", "float('inf')", "-float('inf')", "1e300", "''", "'x\\0y'", "'a' * 4096",
    "b'\\x00'", "[]", "[None]", "[x, None]", "[[1, 2], [3]]", "()", "(2, -1)", "(10**12, 10**12)", "{}",
    "{x: None}", "{None: x}", "object()", "range(10**6, 10**6 + 3)", "range(-2, 2)", "gen(x, y, w)",
    "gen(1, 2, 3)", "NewEachTime(lambda i: z.var('n%d' % i), 3)", "NewEachTime(lambda i: 10**6 + i, 3)",
    "NewEachTime(lambda i: a * (i + 1), 2)", "NewEachTime(lambda i: (x, e + i), 2)", "Liar()", "Raising()",
    "lambda *args: 1 / 0", "x", "~x", "t", "e", "a", "A", "E", "I", "M", "S", "[x, y]", "[a, a]", "[E, E]",
    "{x: e}", "[(x, e)]", "'ij,j->i'", "'ij->ii'", "'ij,jk'", "(-2 <= e)",
]
KEYWORDS = [
    "axis", "shape", "time_limit", "target_energy", "topk_sols", "best_energy_sols", "all_sols", "iba_dt",
    "thread_count", "cpu_thread_count", "gpu", "lo", "hi", "scale", "expr", "model", "seq", "arr", "values",
    "time_limit\0typo", "",
]
# Targets that are not reached through the module's names: methods of the
# prelude's objects and the solvers on the prelude's model.
EXTRA_TARGETS = ["z.Molvy(M).search", "z.ExhaustiveSolver(M).search", "z.QuarnSolver(M, 0).search", "Q(M, 0).search",
                 "Q(e, 0).search", "S.set", "M.var", "M.has", "E._get_element", "E.__setitem__", "A.sum",
                 "I.__getitem__"]
# Searches run for a short time unless the time limit itself is the subject.
SEARCHES = ("search",)
# Sequence arguments against the same items in a list: one statement each
# that raises AssertionError on a wrong result.
SEQUENCE_CHECKS = [
    "assert str(z.sum(gen(x, y, w))) == str(z.sum([x, y, w]))",
    "assert str(z.sum(NewEachTime(lambda i: e + i, 3))) == str(z.sum([e + 0, e + 1, e + 2]))",
    "assert str(z.concat(NewEachTime(lambda i: a * (i + 1), 2))) == str(z.concat([a * 1, a * 2]))",
    "r = z.concat(NewEachTime(lambda i: a * (i + 1), 3)); gc.collect(); assert [str(r._get_element(i)) for i in range(9)] == [str(z.concat([a * 1, a * 2, a * 3])._get_element(i)) for i in range(9)]",
    "r = z.array(range(10**6, 10**6 + 3)); assert [r[i] for i in range(3)] == [10**6, 10**6 + 1, 10**6 + 2]",
    "r = z.array(NewEachTime(lambda i: 2**40 + i, 3)); assert [r[i] for i in range(3)] == [2**40, 2**40 + 1, 2**40 + 2]",
    "assert str(z.replace(e, NewEachTime(lambda i: (x, e + i), 1))) == str(z.replace(e, [(x, e + 0)]))",
    "assert str(z.replace(e, gen((x, y)))) == str(z.replace(e, [(x, y)]))",
]


def overloads(obj):
    """The overloads of a bound callable, from the signatures nanobind
    writes into its __doc__: per overload a list of (keyword or None, type
    name), and whether it takes *args and **kwargs."""
    target = obj.__init__ if isinstance(obj, type) else obj
    out = []
    for line in (getattr(target, "__doc__", None) or "").splitlines():
        m = re.match(r"^\s*[\w.]+\((.*)\)\s*->", line)
        if not m:
            continue
        params, var, kw, depth, cur = [], False, False, 0, ""
        for ch in m.group(1) + ",":
            if ch == "," and depth == 0:
                params.append(cur.strip())
                cur = ""
                continue
            depth += ch in "[(" and 1 or ch in "])" and -1 or 0
            cur += ch
        sig, positional_only = [], False
        for p in params:
            if p in ("self", "", "*"):
                continue
            if p == "/":
                positional_only = True
                sig = [(None, t) for _, t in sig]
                continue
            if p.startswith("**"):
                kw = True
                continue
            if p.startswith("*"):
                var = True
                continue
            name, _, rest = p.partition(":")
            kind = rest.split("=")[0].strip().split("|")[0].strip().split(".")[-1].strip()
            sig.append((name.strip(), kind or "object"))
        out.append({"params": sig, "var": var, "kw": kw})
    return out


def targets(z, prelude_objects):
    """Every public callable: module functions, classes, and the methods
    (with the operators) of one object of each kind, each with its
    overloads."""
    out = {}
    for name in sorted(dir(z)):
        if not name.startswith("__") and callable(getattr(z, name)):
            out[f"z.{name}"] = overloads(getattr(z, name))
    for var, obj in prelude_objects.items():
        for name in sorted(dir(obj)):
            if (name.startswith("__") and name not in OPERATORS) or name in ("__init__", "__new__", "__class__"):
                continue
            try:
                attr = getattr(obj, name)
            except Exception:
                continue
            if callable(attr):
                out[f"{var}.{name}"] = overloads(attr)
    for text in EXTRA_TARGETS:
        out.setdefault(text, [])
    return out


# Plausible values of each parameter type: right in type, hostile in value.
TYPED = {
    "int": ["0", "1", "-1", "2", "2**31", "2**63 - 1", "2**63", "-2**63 - 1", "2**64", "10**30", "-3", "True",
            "10**12"],
    "float": ["0.5", "float('nan')", "float('inf')", "-1.0", "1e300", "0.0", "-0.0"],
    "bool": ["True", "False"],
    "str": ["''", "'x\\0y'", "'a' * 4096", "'x'", "'ij,j->i'", "'ij->ii'", "'ij,jk'", "'i'", "'i,i->'", "'->'"],
    "Var": ["x", "~x", "y"],
    "Term": ["t", "z.Term(0)", "z.Term(2**63)", "z.Term(3)"],
    "Expr": ["e", "z.Expr(x)", "x + y + w", "z.Expr(t) + x", "z.simplify_as_binary(e)", "z.Term(3) + x",
             "y * x + x + x", "x * x + y", "z.simplify(~x * y + y)", "z.Expr(2**63) * x", "(-2 <= e)",
             "z.Expr(0)", "x - x"],
    "_ExprRef": ["E[0]", "E[2]"],
    "ExprArr": ["E", "a * 1", "E * E", "z.expr(2, 2)"],
    "_IntArr": ["I", "z.array([])", "z.array([2**63 - 1, -1])", "z.array([[1, 0], [0, 1]])"],
    "_VarArr1D": ["a", "z.var('q1', 0)"],
    "_VarArr2D": ["A", "z.var('q2', 2, 0)"],
    "_VarArr3D": ["z.var('q3', 1, 2, 1)"],
    "_VarArr4D": ["z.var('q4', 1, 1, 1, 2)"],
    "_VarArrND": ["z.var('q5', 1, 1, 1, 1, 2)"],
    "Model": ["M", "z.Model(z.Expr(0))", "z.Model(z.simplify_as_binary(x * y * w - 2 * x))"],
    "Sol": ["S", "z.Sol()", "z.Sol(z.Expr(x))"],
    "Sequence": ["[x, y]", "NewEachTime(lambda i: z.var('n%d' % i), 3)", "range(10**6, 10**6 + 3)", "Liar()", "[]",
                 "[None]", "[[1, 2], [3]]", "(x, e)", "[a, a]", "[E, E]", "[(x, e)]", "[2**70]", "[1, 2, 3]",
                 "NewEachTime(lambda i: a * (i + 1), 2)", "[float('nan')]", "[[1, 2], [3, 4]]"],
    "Iterable": ["gen(x, y, w)", "gen(1, 2, 3)", "iter([e, e])", "range(3)", "Raising()"],
    "dict": ["{x: e}", "{x: None}", "{}", "{~x: 1}", "{'time_limit': 'abc'}", "{'time_limit\\0typo': 0.2}",
             "{'topk_sols': 10**30}", "{'iba_dt': float('nan')}", "{'time_limit': None}", "{'time_limit': -1}",
             "{'time_limit': 0.05, 'target_energy': -2**200}", "{'time_limit': 0.05, 'cpu_thread_count': 10**9}",
             "{x: 2}", "{x: True}", "{x: 1.0}"],
    "tuple": ["(0, 1)", "(2, -1)", "(10**12, 10**12)", "()"],
    "slice": ["slice(None, None, -1)", "slice(10**20, None)", "slice(0, 0)", "slice(-1, None)", "slice(1, 2, 0)"],
}
TYPED["Iterable"] += TYPED["Sequence"]
SEARCH_KEYS = ["time_limit", "target_energy", "topk_sols", "best_energy_sols", "all_sols", "iba_dt", "thread_count",
               "cpu_thread_count", "hint", "time_limit\0typo", "Time_limit", "base_time", "gpu"]


OPERATORS = {"__add__", "__radd__", "__sub__", "__rsub__", "__mul__", "__rmul__", "__iadd__", "__isub__", "__imul__",
             "__truediv__", "__floordiv__", "__itruediv__", "__ifloordiv__", "__pow__", "__neg__", "__pos__",
             "__invert__", "__eq__", "__le__", "__ge__", "__and__", "__getitem__", "__setitem__", "__call__",
             "__len__", "__iter__", "__int__", "__bool__", "__str__", "__repr__", "__hash__"}


def value_for(kind, rng):
    if kind in TYPED and rng.random() < 0.8:
        return rng.choice(TYPED[kind])
    return rng.choice(HOSTILE)


def make_calls(all_targets, rng, count):
    """count call lines drawn from the targets, mostly with arguments of the
    types an overload names and values at the edges of those types."""
    names = sorted(all_targets)
    calls = []
    for _ in range(count):
        if rng.random() < 0.04:
            calls.append(rng.choice(SEQUENCE_CHECKS))
            continue
        target = rng.choice(names)
        forms = all_targets[target]
        args, kwargs = [], {}
        if forms and rng.random() < 0.85:
            form = rng.choice(forms)
            for name, kind in form["params"]:
                if rng.random() < 0.05:
                    break  # one argument too few
                v = value_for(kind, rng)
                if name and rng.random() < 0.3:
                    kwargs[name] = v
                else:
                    args.append(v)
            if form["var"] or rng.random() < 0.05:
                args += [rng.choice(HOSTILE) for _ in range(rng.randint(0, 2))]
            if form["kw"]:
                for _ in range(rng.randint(0, 3)):
                    kwargs[rng.choice(SEARCH_KEYS)] = value_for(rng.choice(["float", "int", "str", "Sol"]), rng)
        else:
            args = [rng.choice(HOSTILE) for _ in range(rng.choice([0, 1, 1, 2, 2, 3, 6]))]
            if rng.random() < 0.2:
                kwargs[rng.choice(KEYWORDS)] = rng.choice(HOSTILE)
        if target.split(".")[-1] in SEARCHES:
            # Short searches, unless the time limit itself is the subject.
            if "time_limit" not in kwargs or rng.random() < 0.7:
                kwargs["time_limit"] = "0.05"
            if "Q(" in target:
                calls.append(f"Q.mode = {rng.choice(['raise', 'reenter', 'stop'])!r}")
        text = ", ".join(args + [f"**{{{k!r}: {v}}}" for k, v in kwargs.items()])
        calls.append(f"{target}({text})")
    return calls
