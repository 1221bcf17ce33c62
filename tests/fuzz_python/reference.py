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

    def __init__(self, bits=0, floating=False):
        self.bits = bits
        self.floating = floating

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
