"""Functions that take a sequence keep every item alive while they use it:
ranges, generators and sequences that build a new object on each access
(as array libraries do) give the same results as lists."""
import pytest


class Fresh:
    """A sequence whose __getitem__ builds a new object every time, so nothing
    but the caller holds an item once it has been handed out."""

    def __init__(self, make, n):
        self.make, self.n = make, n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if not 0 <= i < self.n:
            raise IndexError(i)
        return self.make(i)


def constants(arr):
    return [arr._get_element(k).constant for k in range(arr.total)]


@pytest.mark.parametrize("items", [
    range(10**6, 10**6 + 3),
    Fresh(lambda i: 10**6 + i, 3),
], ids=["range", "fresh ints"])
def test_concat_of_made_on_access_scalars(z, items):
    assert constants(z.concat(items)) == [10**6, 10**6 + 1, 10**6 + 2]


def test_concat_of_made_on_access_expressions_and_views(z):
    x = z.var("fx")
    made = z.concat(Fresh(lambda i: z.Expr(x) * (i + 2) + 10 * i, 4))
    assert constants(made) == [0, 10, 20, 30]
    assert [str(made._get_element(k)) for k in range(2)] == ["2*fx", "10 +3*fx"]
    rows = z.expr(2, 3)            # iterating an ExprArr makes a new row view per item
    rows += 4
    joined = z.concat(rows)
    assert joined.shape == [6] and constants(joined) == [4] * 6


def test_replace_with_made_on_access_pairs(z):
    xs = [z.var(f"fr{i}") for i in range(3)]
    e = z.sum(xs) + 1
    # new (key, value) tuples and new value expressions on every access
    pairs = Fresh(lambda i: (xs[i], z.Expr(xs[0]) * 0 + (i + 1) * 100), 3)
    r = z.simplify(z.replace(e, pairs))
    assert r.term_count() == 0 and r.constant == 601
    assert z.simplify(e.replace(pairs)).constant == 601


def test_make_expr_array_of_made_on_access_items(z):
    x = z.var("fm")
    arr = z._make_expr_array(Fresh(lambda i: z.Expr(x) + i * 7, 3), [3])
    assert constants(arr) == [0, 7, 14]
    assert all(str(arr._get_element(k)).endswith("fm") for k in range(3))


def test_sum_of_a_generator_of_new_objects(z):
    x = z.var("fg")
    s = z.sum(z.Expr(x) * 0 + k for k in range(5))
    assert z.simplify(s).constant == 10
