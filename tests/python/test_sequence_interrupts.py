"""Ctrl-C while the module walks a huge Python sequence: SIGINT from outside
ends the walk with KeyboardInterrupt within moments, what the walk had built
is released (the process does not grow from one interrupted call to the
next), and the module goes on working."""
import json
import os
import subprocess
import sys
import textwrap

import pytest
from conftest import LIB_DIR, MODULE_DIR, MODULE_NAME

# The call that runs on for hours unless interrupted, and a small call of the
# same kind that must still give its answer afterwards.
CASES = {
    "array of a range": ("z.array(range(N))", "z.array(range(3))[2] == 2"),
    "array shape from a range": ("z.array([1], range(N))", "z.array([1, 2], range(2, 3)).shape == [2]"),
    "concat of a range": ("z.concat(range(N))", "z.concat(range(3)).shape == [3]"),
    # Few items, but each join copies all the joins before it: minutes of joins.
    "concat of many items": ("z.concat(list(range(70000)))", "z.concat(list(range(3))).shape == [3]"),
    "sum of a range": ("z.sum(range(N))", "z.sum(range(4)).constant == 6"),
    "range times a Var": ("range(N) * x", "len(range(3) * x) == 3"),
    "a Var times a range": ("x * range(N)", "len(x * range(3)) == 3"),
    "replace with lazy pairs": ("z.replace(x + 1, LazyPairs())", "z.replace(x + 1, [(x, 2)]).constant == 3"),
}

CHILD = textwrap.dedent("""
    import ctypes, functools, gc, importlib, json, os, resource, subprocess, sys, time
    # Without the interruption the walk would grow without end: a bound on
    # the address space turns that into a MemoryError instead.
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    sys.path.insert(0, {module_dir!r})
    z = importlib.import_module({module!r})
    x = z.var("x")
    N = 10**12

    # A sequence of N pairs (x, 1) whose items C functions alone make, so
    # that no Python code runs that would call the signal handlers itself:
    # item i is getattr(this module, "PAIR", i).
    PAIR = (x, 1)
    class LazyPairs:
        __len__ = functools.partial(int, N)
        __getitem__ = functools.partial(getattr, sys.modules[__name__], "PAIR")

    # Memory in use, not the resident size: the allocator keeps freed pages,
    # so the resident size depends on how far each round got. Bytes the C and
    # C++ code holds (malloc's count) and blocks of Python objects.
    class MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd",
                                                          "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2

    def in_use():
        gc.collect()
        info = libc.mallinfo2()
        return info.uordblks + info.hblkhd, sys.getallocatedblocks()

    rounds = []
    for _ in range(3):
        sender = subprocess.Popen(["/bin/sh", "-c", "sleep 0.5; kill -INT %d" % os.getpid()])
        start = time.monotonic()
        try:
            {call}
            outcome = "finished"
        except KeyboardInterrupt:
            outcome = "interrupted"
        except BaseException as e:
            outcome = type(e).__name__
        seconds = time.monotonic() - start
        sender.wait()
        rounds.append((outcome, seconds, in_use()))
    print(json.dumps({{"rounds": rounds, "still_works": bool({check})}}))
""")


@pytest.mark.parametrize("case", list(CASES))
def test_ctrl_c_ends_a_walk_over_a_huge_sequence(case):
    call, check = CASES[case]
    code = CHILD.format(module_dir=str(MODULE_DIR), module=MODULE_NAME, call=call, check=check)
    try:
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                              env={**os.environ, "ZELK_LIB_DIR": str(LIB_DIR)})
    except subprocess.TimeoutExpired:
        pytest.fail(f"{call} ran on after SIGINT")
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.splitlines()[-1])
    outcomes = [r[0] for r in report["rounds"]]
    assert outcomes == ["interrupted"] * 3
    assert all(seconds < 30 for _, seconds, _ in report["rounds"])  # half a second, under any load
    (first_bytes, first_blocks), (last_bytes, last_blocks) = report["rounds"][0][2], report["rounds"][-1][2]
    # What each round built was released: a round makes millions of objects.
    # The C side's count may keep a buffer or two of the interrupted list
    # (tens of MB, seen to come and go between rounds, never to grow).
    assert last_blocks - first_blocks < 10**5
    assert last_bytes - first_bytes < 160 << 20
    assert report["still_works"]
