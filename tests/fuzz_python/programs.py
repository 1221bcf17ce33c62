"""Random programs over the module's scalar and array API. Every result is
read back through the module and compared with the pure-Python reference
polynomial on all assignments: exactly in the arbitrary-precision build,
modulo the width in the fixed-width builds, within a tolerance in the
floating-point builds."""
import itertools
import math
import random

from reference import NEG, Numbers, Poly, binary_form, reduction_fits, value


class Mismatch(AssertionError):
    pass


class Program:
    MAX_VARS = 8
    MAX_TERMS = 40

    def __init__(self, z, build, rng):
        self.z = z
        self.build = build           # Build (fuzz_python.py): numbers, capacity
        self.num = build.numbers
        self.rng = rng
        self.vars = []               # Var objects of the program
        self.scalars = []            # (object, Poly): Var, Term, Expr
        self.arrays = []             # (array, shape, [Poly]): variable and expression arrays
        self.checks = 0
        self.log = []                # the steps so far, for a failure message

    # --- reading and checking ------------------------------------------

    def read(self, obj):
        z = self.z
        if isinstance(obj, z.Var):
            return Poly.of_literal(obj.index)
        if isinstance(obj, z.Term):
            return Poly(0, [(obj.coeff, tuple(obj.var(j).index for j in range(obj.degree)))])
        if isinstance(obj, z._ExprRef):
            obj = z.Expr(obj)
        if isinstance(obj, z.Expr):
            terms = []
            for i in range(obj.term_count()):
                t = obj.term(i)
                terms.append((t.coeff, tuple(t.var(j).index for j in range(t.degree))))
            return Poly(obj.constant, terms)
        if isinstance(obj, (int, float)):
            return Poly(obj, [])
        raise Mismatch(f"cannot read a {type(obj).__name__}")

    def elements(self, arr, shape):
        """The elements of an array in flat order, read as polynomials."""
        z = self.z
        n = math.prod(shape)
        if isinstance(arr, z.ExprArr):
            return [self.read(arr._get_element(i)) for i in range(n)]
        out = []
        for index in itertools.product(*(range(e) for e in shape)):
            v = arr
            for i in index:
                v = v[i]
            out.append(self.read(v))
        return out

    def fail(self, what):
        raise Mismatch(what + "\n  steps: " + "; ".join(self.log[-12:]))

    def check(self, got, want, what, spin=False, num=None):
        self.checks += 1
        diff = (num or self.num).same_function(got, want, spin)
        if diff is not None:
            self.fail(f"{what}: monomial {diff[0]} has {diff[1]}, expected {diff[2]}\n  got      {got}\n  expected {want}")

    def fits_capacity(self, p):
        return self.build.capacity == 0 or p.degree() <= self.build.capacity

    def small(self, p):
        return len(p.terms) <= self.MAX_TERMS and p.degree() <= (self.build.capacity or 8)

    # --- values -----------------------------------------------------------

    def number(self):
        r = self.rng.random()
        if self.num.floating:
            return self.rng.choice([self.rng.randint(-9, 9), self.rng.randint(-40, 40) / 4])
        if r < 0.7:
            return self.rng.randint(-9, 9)
        if self.num.bits:
            # Near the limits of the width the module takes.
            edge = self.rng.choice([31, 32, 62, 63])
            v = (1 << edge) + self.rng.randint(-3, 3)
            v = v if self.rng.random() < 0.5 else -v
            return max(-(1 << 63), min((1 << 63) - 1, v))
        return self.rng.choice([1, -1]) * self.rng.getrandbits(self.rng.choice([40, 64, 70, 130]))

    def var(self):
        if not self.vars or (len(self.vars) < self.MAX_VARS and self.rng.random() < 0.2):
            self.vars.append(self.z.var(f"p{len(self.vars)}_{self.rng.getrandbits(20)}"))
        v = self.rng.choice(self.vars)
        return ~v if self.rng.random() < 0.3 else v

    def scalar(self):
        if self.scalars and self.rng.random() < 0.8:
            return self.rng.choice(self.scalars)
        v = self.var()
        return v, self.read(v)

    def keep(self, obj, poly):
        if self.small(poly):
            self.scalars.append((obj, poly))
            if len(self.scalars) > 8:
                self.scalars.pop(self.rng.randrange(len(self.scalars)))

    # --- scalar steps --------------------------------------------------------

    def step_term(self):
        z, rng = self.z, self.rng
        v, w, c = self.var(), self.var(), self.number()
        forms = [
            ("Term()", lambda: z.Term(), Poly()),
            ("Term(c)", lambda: z.Term(c), Poly(0, [(c, ())])),
            ("v*w", lambda: v * w, Poly(0, [(1, (v.index, w.index))])),
            ("v*c", lambda: v * c, Poly(0, [(c, (v.index,))])),
            ("c*v", lambda: c * v, Poly(0, [(c, (v.index,))])),
            ("-v", lambda: -v, Poly(0, [(-1, (v.index,))])),
        ]
        name, make, want = rng.choice(forms)
        if self.num.floating and name == "Term()":
            return
        got = make()
        self.log.append(name)
        self.check(self.read(got), want, name)
        # A term times terms and numbers stays a term.
        if isinstance(got, z.Term) and rng.random() < 0.5:
            other = rng.choice([v, w, z.Term(c)]) if not self.num.floating else v
            want2 = want * self.read(other)
            if self.fits_capacity(want2):
                got2 = got * other
                self.check(self.read(got2), want2, "Term * " + type(other).__name__)
                got, want = got2, want2
        self.keep(got, want)

    def step_binary(self):
        rng = self.rng
        a, pa = self.scalar()
        if rng.random() < 0.3:
            b = self.number()
            pb = Poly(b, [])
        else:
            b, pb = self.scalar()
        op = rng.choice("+-*")
        reverse = isinstance(b, (int, float)) and rng.random() < 0.5
        want = {"+": pa + pb, "-": (pb - pa) if reverse else (pa - pb), "*": pa * pb}[op]
        if not self.small(want) or (op == "*" and not self.fits_capacity(want)):
            return
        self.log.append(f"{type(b).__name__ if reverse else type(a).__name__} {op} {type(a).__name__ if reverse else type(b).__name__}")
        try:
            if reverse:
                got = {"+": lambda: b + a, "-": lambda: b - a, "*": lambda: b * a}[op]()
            else:
                got = {"+": lambda: a + b, "-": lambda: a - b, "*": lambda: a * b}[op]()
        except TypeError:
            return  # no such overload (a Var times an Expr, say): the registration's business
        self.check(self.read(got), want, self.log[-1])
        self.keep(got, want)

    def step_unary(self):
        z, rng = self.z, self.rng
        a, pa = self.scalar()
        k = rng.randint(0, 3)
        forms = [("-a", lambda: -a, -pa), ("+a", lambda: +a, pa), ("sqr(a)", lambda: z.sqr(a), pa * pa)]
        power = Poly(1, [])
        for _ in range(k):
            power = power * pa
        forms.append((f"a ** {k}", lambda: a ** k, power))
        name, make, want = rng.choice(forms)
        if not self.small(want) or not self.fits_capacity(want):
            return
        self.log.append(name)
        got = make()
        self.check(self.read(got), want, f"{name} of a {type(a).__name__}")
        self.keep(got, want)

    def expr(self):
        """An Expr of the pool (a copy of any scalar)."""
        a, pa = self.scalar()
        return self.z.Expr(a) if not isinstance(a, self.z.Expr) else a, pa

    def step_inplace(self):
        z, rng = self.z, self.rng
        e, pe = self.expr()
        e = z.Expr(e)  # a copy of its own: the pool's objects keep their values
        if rng.random() < 0.3:
            b = self.number()
            pb = Poly(b, [])
        else:
            b, pb = self.scalar()
        op = rng.choice(["+=", "-=", "*="])
        want = {"+=": pe + pb, "-=": pe - pb, "*=": pe * pb}[op]
        if not self.small(want) or not self.fits_capacity(want):
            return
        self.log.append(f"Expr {op} {type(b).__name__}")
        same = e
        if op == "+=":
            e += b
        elif op == "-=":
            e -= b
        else:
            e *= b
        if e is not same:
            self.fail(f"Expr {op}: a new object instead of the same one")
        self.check(self.read(e), want, self.log[-1])
        self.check(self.read(b) if not isinstance(b, (int, float)) else Poly(b), pb, "the right operand of " + op)
        self.keep(e, want)

    def step_division(self):
        z, rng = self.z, self.rng
        if self.num.floating:
            return
        e, pe = self.expr()
        k = rng.choice([1, -1, 2, 3, -4])
        wrapped = Poly(self.num.wrap(pe.const), [(self.num.wrap(c), l) for c, l in pe.terms])
        if any(c % k for c, _ in wrapped.terms) or wrapped.const % k:
            return
        want = Poly(wrapped.const // k, [(c // k, l) for c, l in wrapped.terms])
        self.log.append(f"Expr / {k}")
        try:
            got = z.Expr(e) / k
        except ValueError:
            # In a fixed width the build's terms are other representatives of
            # the same monomials, and one of them may not divide where the
            # reference's do.
            if not self.num.bits:
                raise
            return
        # The build's terms and the reference's need not pair up one to one
        # (each only sums to the same monomial modulo 2^bits), and quotients
        # by 2^s of values congruent modulo 2^bits agree modulo 2^(bits-s)
        # only: a fixed width is compared at that width.
        shift = (abs(k) & -abs(k)).bit_length() - 1
        num = Numbers(self.num.bits - shift) if self.num.bits and shift else None
        self.check(self.read(got), want, self.log[-1], num=num)

    def step_simplify(self):
        z, rng = self.z, self.rng
        e, pe = self.expr()
        form = rng.choice(["simplify", "simplify_as_binary", "simplify_as_spin", "spin_to_binary", "binary_to_spin"])
        if form in ("spin_to_binary", "binary_to_spin") and pe.degree() > 6:
            return
        in_place = rng.random() < 0.3
        self.log.append(form + (" (method)" if in_place else ""))
        if in_place:
            target = z.Expr(e)
            got = getattr(target, form)()
            if got is not target:
                self.fail(f"Expr.{form}: a new object instead of the same one")
        else:
            got = getattr(z, form)(e)
        pg = self.read(got)
        if form == "simplify_as_spin":
            self.check(pg, pe, form, spin=True)
        elif form == "spin_to_binary":
            # The binary function of the spin polynomial: s = 2x - 1.
            self.check(pg, spin_to_binary(pe), form)
        elif form == "binary_to_spin":
            # 2^D times the binary function, D the highest degree of the
            # terms the module holds.
            held = self.read(e)
            self.check(spin_to_binary(pg), held.scaled(2 ** held.degree()), form)
        else:
            self.check(pg, pe, form)
        self.keep(got, pg)

    def step_reduce(self):
        z = self.z
        e, pe = self.expr()
        if self.num.floating or len(pe.variables()) > 6 or len(pe.terms) > 10:
            return
        self.log.append("reduce")
        # A fixed width refuses a reduction whose values or coefficients
        # would wrap; one it makes holds every value exactly.
        held = self.read(z.simplify_as_binary(e))
        fits = reduction_fits(held, self.num.bits, self.num.energy_bits)
        try:
            reduced = z.reduce(e)
        except OverflowError:
            if fits:
                self.fail(f"reduce refused an expression whose reduction fits\n  input   {e}")
            return
        if not fits:
            self.fail(f"reduce did not refuse an expression whose reduction wraps\n  input   {e}\n  reduced {reduced}")
        got = self.read(reduced)
        if got.degree() > 2:
            self.fail(f"reduce left degree {got.degree()}")
        own = set(pe.variables())
        aux = [v for v in got.variables() if v not in own]
        if len(aux) > 8:
            return
        energy = Numbers(self.num.energy_bits)
        f, g = binary_form(held), binary_form(got)
        for bits in itertools.product((0, 1), repeat=len(own)):
            a = dict(zip(sorted(own), bits))
            best = min(energy.wrap(value(g, {**a, **dict(zip(aux, more))}))
                       for more in itertools.product((0, 1), repeat=len(aux)))
            self.checks += 1
            if best != energy.wrap(value(f, a)):
                self.fail(f"reduce: minimum {best} over the new variables instead of {value(f, a)} at {a}\n"
                          f"  input   {e}\n  reduced {reduced}")

    def step_replace(self):
        z, rng = self.z, self.rng
        e, pe = self.expr()
        if not self.vars:
            return
        key = rng.choice(self.vars)
        val, pv = self.expr()
        # The expansion below has, for a term of degree d holding the key k
        # times, 2^(d-k) (terms of the value + 1)^k - 1 terms: counted first,
        # so that a key written many times is passed over before it is
        # expanded (the result could not be small anyway).
        n = len(pv.terms)
        size = sum(2 ** (len(lits) - lits.count(key.index)) * (n + 1) ** lits.count(key.index) - 1
                   for _, lits in pe.terms)
        if size > self.MAX_TERMS:
            return
        want = Poly(pe.const)
        for c, lits in pe.terms:
            p = Poly(c)
            for l in lits:
                p = p * (pv if l == key.index else Poly.of_literal(l))
            want = want + p
        if not self.small(want) or not self.fits_capacity(want):
            return
        self.log.append("replace")
        got = z.replace(e, {key: val}) if rng.random() < 0.5 else z.Expr(e).replace({key: val})
        self.check(self.read(got), want, "replace")

    def step_evaluate(self):
        z, rng = self.z, self.rng
        e, pe = self.expr()
        b = z.simplify_as_binary(e)
        # Now and then a term without literals ahead of the binary form,
        # which the model takes into its constant.
        free = self.number() if rng.random() < 0.3 else 0
        source = b
        if free:
            source = z.Expr(z.Term(free))
            source += b
        model = z.Model(source)
        sol = z.Sol(model)
        variables = [model.var(i) for i in range(model.var_count)]
        f = binary_form(pe)
        held = self.read(e)
        self.log.append("Model/Sol")
        for _ in range(3):
            bits = {v.index: rng.randint(0, 1) for v in variables}
            for v in variables:
                sol.set(v, bits[v.index])
            # An expression on a solution: a term with a variable outside the
            # model adds nothing, its literal plain or negated.
            direct = held.const + sum(c for c, lits in held.terms
                                      if all(l & ~NEG in bits for l in lits)
                                      and all(bits[l & ~NEG] == (0 if l & NEG else 1) for l in lits))
            for what, got, want in (("Sol.comp_energy" + (f" (a term without literals {free} ahead)" if free else ""),
                                     sol.comp_energy(), value(f, bits) + free),
                                    ("Sol.eval of its binary form", sol.eval(b), value(f, bits)),
                                    ("Expr(Sol)", e(sol), direct)):
                self.checks += 1
                if not self.num.same(got, want):
                    self.fail(f"{what}: {got} instead of {want} at {bits}\n  expression {e} ({pe})")

    def step_constraint(self):
        """Penalties: never negative, least value 0 over their new variables
        exactly where the constraint holds."""
        z, rng = self.z, self.rng
        e, pe = self.expr()
        if self.num.floating or len(pe.variables()) > 5 or not self.fits_capacity(pe * pe):
            return
        f = binary_form(pe)
        own = pe.variables()
        values = [value(f, dict(zip(own, bits))) for bits in itertools.product((0, 1), repeat=len(own))]
        lo_reach, hi_reach = min(values), max(values)
        # In a fixed width the penalty's squares must stay within it.
        m = max(abs(lo_reach), abs(hi_reach)) + 8
        if not self.num.fits(m * m * 64):
            return
        lo = rng.randint(lo_reach - 1, hi_reach)
        hi = lo + rng.randint(0, 4)
        form = rng.choice(["between", "eq"])
        self.log.append(f"constraint {form} [{lo}, {hi}]")
        try:
            if form == "between":
                got = self.read(z._between(e, lo, hi))
            else:
                hi = lo
                got = self.read(e == lo)
        except OverflowError:
            # A fixed width refuses a penalty it cannot hold. It bounds the
            # values by the expression's coefficients, which may pass the
            # width although they cancel in every value: a refusal is right
            # only where they do.
            loose = abs(pe.const) + sum(abs(c) for c, _ in pe.terms) + 8
            if self.num.fits(loose * loose * 64):
                raise
            return
        aux = [v for v in got.variables() if v not in set(own)]
        if len(aux) > 8:
            return
        g = binary_form(got)
        for bits in itertools.product((0, 1), repeat=len(own)):
            a = dict(zip(own, bits))
            penalties = [self.num.wrap(value(g, {**a, **dict(zip(aux, more))}))
                         for more in itertools.product((0, 1), repeat=len(aux))]
            holds = lo <= value(f, a) <= hi
            self.checks += 1
            if min(penalties) < 0 or (min(penalties) == 0) != holds:
                self.fail(f"{form} [{lo}, {hi}]: least penalty {min(penalties)} where the value is {value(f, a)}")

    def step_gcd(self):
        if self.num.floating:
            return
        e, pe = self.expr()
        held = self.read(e)
        # The constant has the energy width, the coefficients the coefficient
        # width; the divisor is formed at the energy width.
        energy = Numbers(self.num.energy_bits)
        want = math.gcd(abs(energy.wrap(held.const)), *[abs(self.num.wrap(c)) for c, _ in held.terms])
        # Never negative: in a fixed width the one gcd without a positive
        # form, 2^(w-1), gives the largest divisor of it that has one.
        if energy.wrap(want) != want:
            want //= 2
        self.log.append("gcd")
        got = self.z.gcd(e)
        self.checks += 1
        if got != want:
            self.fail(f"gcd: {got} instead of {want}")

    # --- array steps ------------------------------------------------------------

    def step_var_array(self):
        z, rng = self.z, self.rng
        shape = tuple(rng.randint(1, 3) for _ in range(rng.randint(1, 3)))
        if len(self.vars) + math.prod(shape) > self.MAX_VARS + 4:
            return
        arr = z.var(f"a{rng.getrandbits(24)}", *shape)
        self.log.append(f"var array {shape}")
        els = self.elements(arr, shape)
        indices = [p.terms[0][1][0] for p in els]
        if sorted(indices) != indices or len(set(indices)) != len(indices):
            self.fail(f"var array {shape}: elements {indices} are not consecutive new variables")
        if tuple(arr.shape) != shape:
            self.fail(f"var array: shape {arr.shape} instead of {shape}")
        self.arrays.append((arr, shape, els))
        if len(self.arrays) > 4:
            self.arrays.pop(0)

    def array(self):
        return self.rng.choice(self.arrays) if self.arrays else None

    def step_array_arith(self):
        z, rng = self.z, self.rng
        a = self.array()
        if a is None:
            return
        arr, shape, pa = a
        kind = rng.choice(["array", "number", "scalar"])
        if kind == "array":
            same = [x for x in self.arrays if x[1] == shape and type(x[0]) is type(arr)]
            b, _, pb = rng.choice(same)
            pbs = pb
        elif kind == "number":
            b = self.number()
            pbs = [Poly(b)] * len(pa)
        else:
            b, p = self.scalar()
            pbs = [p] * len(pa)
        op = rng.choice("+-*")
        want = [{"+": x + y, "-": x - y, "*": x * y}[op] for x, y in zip(pa, pbs)]
        if any(not self.small(w) or not self.fits_capacity(w) for w in want):
            return
        self.log.append(f"{type(arr).__name__} {op} {type(b).__name__}")
        try:
            got = {"+": lambda: arr + b, "-": lambda: arr - b, "*": lambda: arr * b}[op]()
        except TypeError:
            return
        self.check_array(got, shape, want, self.log[-1])

    def check_array(self, got, shape, want, what, keep=True):
        if list(got.shape) != list(shape):
            self.fail(f"{what}: shape {got.shape} instead of {list(shape)}")
        els = self.elements(got, shape)
        for i, (g, w) in enumerate(zip(els, want)):
            self.check(g, w, f"{what}, element {i}")
        if keep:
            self.arrays.append((got, tuple(shape), els))
            if len(self.arrays) > 4:
                self.arrays.pop(0)

    def step_array_sums(self):
        z, rng = self.z, self.rng
        a = self.array()
        if a is None:
            return
        arr, shape, pa = a
        if rng.random() < 0.4:
            self.log.append("sum(array)")
            total = Poly()
            for p in pa:
                total = total + p
            self.check(self.read(z.sum(arr)), total, "sum")
            return
        axis = rng.randrange(-len(shape), len(shape))
        ax = axis % len(shape)
        out_shape = shape[:ax] + shape[ax + 1:]
        want = [Poly() for _ in range(math.prod(out_shape))]
        for flat, index in enumerate(itertools.product(*(range(e) for e in shape))):
            rest = index[:ax] + index[ax + 1:]
            o = 0
            for k, e in zip(rest, out_shape):
                o = o * e + k
            want[o] = want[o] + pa[flat]
        self.log.append(f"vector_sum(axis={axis})")
        got = z.vector_sum(arr, axis=axis)
        if not isinstance(got, z.ExprArr):
            self.check(self.read(got), want[0], "vector_sum of one axis")
        else:
            self.check_array(got, out_shape, want, f"vector_sum axis {axis}", keep=bool(out_shape))

    def step_array_concat(self):
        z, rng = self.z, self.rng
        a = self.array()
        if a is None:
            return
        arr, shape, pa = a
        if not isinstance(arr, z.ExprArr) or len(shape) != 1:
            return
        others = [x for x in self.arrays if isinstance(x[0], z.ExprArr) and len(x[1]) == 1]
        b, bshape, pb = rng.choice(others)
        self.log.append("concat")
        got = z.concat([arr, b])
        self.check_array(got, (shape[0] + bshape[0],), pa + pb, "concat")

    def step_einsum(self):
        z, rng = self.z, self.rng
        a = self.array()
        if a is None:
            return
        arr, shape, pa = a
        if len(shape) != 2:
            return
        vecs = [x for x in self.arrays if len(x[1]) == 1 and x[1][0] == shape[1]]
        if not vecs:
            return
        b, _, pb = rng.choice(vecs)
        want = [Poly() for _ in range(shape[0])]
        for i in range(shape[0]):
            for j in range(shape[1]):
                want[i] = want[i] + pa[i * shape[1] + j] * pb[j]
        if any(not self.small(w) or not self.fits_capacity(w) for w in want):
            return
        self.log.append("einsum ij,j->i")
        self.check_array(z.einsum("ij,j->i", arr, b), (shape[0],), want, "einsum ij,j->i")

    def step_array_unary(self):
        z, rng = self.z, self.rng
        a = self.array()
        if a is None:
            return
        arr, shape, pa = a
        form = rng.choice(["neg", "sqr", "simplify"])
        if form == "neg" and isinstance(arr, z.ExprArr):
            self.log.append("-array")
            self.check_array(-arr, shape, [-p for p in pa], "-array")
        elif isinstance(arr, z.ExprArr):
            want = [p * p for p in pa] if form == "sqr" else pa
            if any(not self.small(w) or not self.fits_capacity(w) for w in want):
                return
            self.log.append(form + "(array)")
            self.check_array(getattr(z, form)(arr), shape, want, form + "(array)")

    STEPS = ("term", "binary", "binary", "unary", "inplace", "division", "simplify", "reduce", "replace", "evaluate",
             "constraint", "gcd", "var_array", "array_arith", "array_arith", "array_sums", "array_concat", "einsum",
             "array_unary")

    def run(self, steps):
        for _ in range(steps):
            getattr(self, "step_" + self.rng.choice(self.STEPS))()
            # Every object of the pool keeps its value whatever the others do.
            for obj, poly in self.scalars:
                self.check(self.read(obj), poly, f"a kept {type(obj).__name__} after {self.log[-1] if self.log else 'nothing'}")
            for arr, shape, els in self.arrays:
                for i, (g, w) in enumerate(zip(self.elements(arr, shape), els)):
                    self.check(g, w, f"element {i} of a kept {type(arr).__name__} after {self.log[-1] if self.log else 'nothing'}")


def spin_to_binary(p):
    """The binary polynomial of a spin polynomial: s = 2x - 1, ~s = -s."""
    out = Poly(p.const)
    for c, lits in p.terms:
        q = Poly(c)
        for l in lits:
            s = Poly(-1, [(2, (l & ~NEG,))])
            q = q * (-s if l & NEG else s)
        out = out + q
    return out
