"""The fuzz drivers' own model of the module's polynomials, written apart
from the module: a constant and a list of terms (coefficient, literals), a
literal being a variable index with bit 31 set for the negated variable
1 - x. Functions are compared through their unique multilinear forms, which
agree exactly when the functions agree on every assignment."""
import itertools
from collections import defaultdict

NEG = 1 << 31


class Poly:
    __slots__ = ("const", "terms")

    def __init__(self, const=0, terms=()):
        self.const = const
        self.terms = list(terms)

    @staticmethod
    def of_literal(lit):
        return Poly(0, [(1, (lit,))])

    def __add__(self, other):
        other = as_poly(other)
        return Poly(self.const + other.const, self.terms + other.terms)

    def __neg__(self):
        return Poly(-self.const, [(-c, lits) for c, lits in self.terms])

    def __sub__(self, other):
        return self + (-as_poly(other))

    def __mul__(self, other):
        other = as_poly(other)
        terms = [(self.const * c, lits) for c, lits in other.terms]
        for c, lits in self.terms:
            terms.append((c * other.const, lits))
            for d, more in other.terms:
                terms.append((c * d, lits + more))
        return Poly(self.const * other.const, terms)

    def scaled(self, k):
        return Poly(self.const * k, [(c * k, lits) for c, lits in self.terms])

    def degree(self):
        return max((len(lits) for _, lits in self.terms), default=0)

    def variables(self):
        return sorted({lit & ~NEG for _, lits in self.terms for lit in lits})

    def __repr__(self):
        parts = [str(self.const)]
        for c, lits in self.terms:
            parts.append(f"{c}*" + "*".join(("~" if l & NEG else "") + f"x{l & ~NEG}" for l in lits))
        return " + ".join(parts)


def as_poly(v):
    return v if isinstance(v, Poly) else Poly(v, [])


def binary_form(p):
    """Multilinear form in the binary reading: x x = x, x ~x = 0, ~x = 1 - x."""
    f = defaultdict(int)
    f[()] += p.const
    for c, lits in p.terms:
        if c == 0:
            continue
        plain = {l for l in lits if not l & NEG}
        negated = {l & ~NEG for l in lits if l & NEG}
        if plain & negated:
            continue
        negated = sorted(negated)
        for r in range(len(negated) + 1):
            for subset in itertools.combinations(negated, r):
                f[tuple(sorted(plain | set(subset)))] += -c if r % 2 else c
    return f


def spin_form(p):
    """Multilinear form in the spin reading: s s = 1, ~s = -s."""
    f = defaultdict(int)
    f[()] += p.const
    for c, lits in p.terms:
        count = defaultdict(int)
        sign = 1
        for l in lits:
            count[l & ~NEG] += 1
            if l & NEG:
                sign = -sign
        f[tuple(sorted(v for v, k in count.items() if k % 2))] += sign * c
    return f


def value(form, assignment):
    """Value of a multilinear form; assignment maps variable -> 0 or 1."""
    return sum(c for mono, c in form.items() if all(assignment.get(v, 0) for v in mono))


class Numbers:
    """How the build under test keeps numbers: exactly (arbitrary
    precision), modulo 2^bits (fixed widths), or as doubles compared within a
    tolerance (floating-point builds)."""

    def __init__(self, bits=0, floating=False, energy_bits=None):
        self.bits = bits             # the narrower of the coefficient and energy widths
        self.floating = floating
        self.energy_bits = bits if energy_bits is None else energy_bits

    def same(self, a, b):
        if self.floating:
            return abs(a - b) <= 1e-6 * (1 + abs(a) + abs(b))
        if self.bits:
            return (a - b) % (1 << self.bits) == 0
        return a == b

    def wrap(self, v):
        if self.floating or not self.bits:
            return v
        v &= (1 << self.bits) - 1
        return v - (1 << self.bits) if v >> (self.bits - 1) else v

    def fits(self, v):
        return self.floating or not self.bits or -(1 << (self.bits - 2)) < v < (1 << (self.bits - 2))

    def same_function(self, got, want, spin=False):
        """None when the two polynomials agree on every assignment, else a
        monomial where they differ."""
        form = spin_form if spin else binary_form
        a, b = form(got), form(want)
        for mono in set(a) | set(b):
            if not self.same(a.get(mono, 0), b.get(mono, 0)):
                return mono, a.get(mono, 0), b.get(mono, 0)
        return None


def reduction_fits(f, coeff_bits, energy_bits):
    """Whether a fixed-width build reduces the binary normal form f (a Poly,
    as the module holds it) instead of refusing: nothing to reduce, or every
    value of the reduced expression within the energy width and, where
    energies are wider than coefficients, every coefficient of the reduced
    form within the coefficient width. The values lie between f's constant
    plus its negative coefficients and its constant plus its positive
    coefficients plus the most each reduced term adds over its own value."""
    if not energy_bits or f.degree() < 3:
        return True
    lo = f.const + sum(c for c, _ in f.terms if c < 0)
    hi = f.const + sum(c for c, _ in f.terms if c > 0)
    for c, lits in f.terms:
        k = len(lits)
        if k >= 3:
            hi += c * (k * (k - 1) // 2 - 1) if c > 0 else -c * (k - 1)
    top = 1 << (energy_bits - 1)
    if not -top <= lo <= hi < top:
        return False
    if coeff_bits >= energy_bits:
        return True
    ctop = 1 << (coeff_bits - 1)
    return all(-ctop <= c < ctop for mono, c in reduced_form(f).items() if mono)


def reduced_form(f):
    """The binary form of the degree reduction of f, computed exactly: each
    term of degree k >= 3 and coefficient c becomes c*y*(S - (k - 1)) for
    c < 0, else c*(S - a)(S - a - 1)/2 with a = 2 a_0 + 4 a_1 + ... capped by
    what remains of k - 2, over new variables."""
    total = defaultdict(int)
    fresh = iter(range(1 << 30, NEG))
    for mono, c in binary_form(Poly(f.const, [t for t in f.terms if len(t[1]) < 3])).items():
        total[mono] += c
    for c, lits in f.terms:
        k = len(lits)
        if k < 3:
            continue
        s = Poly(0, [(1, (lit,)) for lit in lits])
        if c < 0:
            part = binary_form(Poly.of_literal(next(fresh)).scaled(c) * (s - (k - 1)))
        else:
            g, left, step = s, k - 2, 2
            while left > 0:
                d = min(left, step)
                g = g - Poly.of_literal(next(fresh)).scaled(d)
                left, step = left - d, step * 2
            part = {mono: v // 2 * c for mono, v in binary_form(g * (g - 1)).items()}
        for mono, v in part.items():
            total[mono] += v
    return total
