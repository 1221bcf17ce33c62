"""QuarnSolver progress events of a CPU search: the best a search returns has
reached the callback and the progress line, also when it is found within the
first flips of the search and never bettered, and a callback that stops the
search there ends it."""
import time

import pytest
from conftest import LIB_DIR, STANDINS


@pytest.fixture
def early_minimum(z):
    """12 variables, minimum -16 (the first eight set, the rest clear): every
    search reaches it within its first few flips."""
    if LIB_DIR == STANDINS:
        pytest.skip("the stand-in plug-ins send no progress events")
    xs = [z.var(f"m{i}") for i in range(12)]
    e = z.sum(-2 * x for x in xs[:8]) + z.sum(3 * x for x in xs[8:]) + xs[0] * xs[8] - xs[9] * xs[10]
    return z.simplify_as_binary(e)


def watcher(z, stop_at=None):
    class Watch(z.QuarnSolver):
        def __init__(self, *args):
            super().__init__(*args)
            self.bests = []

        def callback(self):
            if self.event() == z.BestUpdated:
                self.bests.append(self.best_sol().energy)
                if self.bests[-1] == stop_at:
                    self.terminate()

    return Watch


@pytest.mark.parametrize("threads", [1, 4])
def test_returned_best_reached_the_callback(z, early_minimum, threads):
    q = watcher(z)(early_minimum)
    r = q.search(time_limit=0.3, cpu_thread_count=threads)
    assert r.energy == -16
    assert q.bests and q.bests[-1] == -16
    assert q.bests == sorted(q.bests, reverse=True)


def test_progress_line_shows_the_returned_best(z, early_minimum, capfd):
    r = z.QuarnSolver(early_minimum).search(time_limit=0.3, enable_default_callback=True)
    lines = capfd.readouterr().out.splitlines()
    assert r.energy == -16
    assert lines and lines[-1].startswith("TTS = ") and lines[-1].endswith("s Energy = -16")


def test_terminate_at_the_best_ends_the_search(z, early_minimum):
    q = watcher(z, stop_at=-16)(early_minimum)
    start = time.monotonic()
    r = q.search(time_limit=20.0)
    assert time.monotonic() - start < 10  # not the whole 20 s (generous under load)
    assert r.energy == -16 and q.bests[-1] == -16
