"""Shared driver of the Python model-building benchmarks: each case runs in a
fresh interpreter (so that its peak memory is its own), builds an expression
with the given code, simplifies it as binary and compiles it into a model, and
reports one line of figures per case: seconds and the stage's own peak of
resident memory, as bytes per final term, for each stage (build, simplify,
compile).

A case may also print the check line of the hand-written reference program
(constant, term counts, coefficient sums and an order-independent hash over
canonical variable ids), so that the model it compiled is proven equal to the
reference's; the comparison script uses that.
"""
import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

# Prepended to a benchmark's build code: imports the module from the folder
# given as the first argument; the case kind, size and whether to check
# follow. stage() resets the kernel's high-water mark of resident memory
# before it times a stage and reads it after.
CASE_HEAD = r"""
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
import _zelkpy_cppintm0 as zelk
kind, n, check = sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
A = 1000

def _high_water_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

_stages = {}
def stage(name, run):
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    start = time.perf_counter()
    value = run()
    _stages[name] = (time.perf_counter() - start, _high_water_kb())
    return value

# The reference's distances for the TSP of n cities: d_ij = 1 + r mod 100 from
# splitmix64 (seed 12345), drawn for i < j in row order; 0 on the diagonal.
def reference_distances(n):
    mask, state = (1 << 64) - 1, 12345
    d = [[0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1, n):
            state = (state + 0x9e3779b97f4a7c15) & mask
            z = state
            z = ((z ^ (z >> 30)) * 0xbf58476d1ce4e5b9) & mask
            z = ((z ^ (z >> 27)) * 0x94d049bb133111eb) & mask
            d[i][j] = d[j][i] = 1 + (z ^ (z >> 31)) % 100
    return d

# canonical(index) is the reference's id of a variable; the build code may
# set it (by default, the position from the first variable the build made).
def _build():
    canonical = None
"""

# Appended to it (the build code, indented into _build, leaves the expression
# in e): simplification and compilation are timed as stages of their own, and
# the figures are printed as one JSON line.
CASE_TAIL = r"""
    return e, canonical

e, canonical = stage("build", _build)
s = stage("simplify", lambda: zelk.simplify_as_binary(e))
m = stage("compile", lambda: zelk.Model(s))
terms = m.term_count()
out = {"vars": m.var_count, "terms": terms}
for name, (secs, kb) in _stages.items():
    out[name + "_s"] = secs
    out[name + "_bpt"] = kb * 1024 / terms if terms else 0.0
out["total_s"] = sum(secs for secs, _ in _stages.values())
out["peak_bpt"] = max(kb for _, kb in _stages.values()) * 1024 / terms if terms else 0.0

if check:
    mask = (1 << 64) - 1
    def mix(z):
        z = ((z ^ (z >> 30)) * 0xbf58476d1ce4e5b9) & mask
        z = ((z ^ (z >> 27)) * 0x94d049bb133111eb) & mask
        return z ^ (z >> 31)
    first = min(s.term(i).var(0).index for i in range(s.term_count())) if canonical is None else 0
    ids = canonical or (lambda index: index - first)
    n_lin = n_quad = sum_lin = sum_quad = h = 0
    for i in range(s.term_count()):
        t = s.term(i)
        if t.degree > 2:
            raise SystemExit("degree above 2 in a QUBO")
        u, v, c = ids(t.var(0).index), ids(t.var(t.degree - 1).index), t.coeff
        if u > v:
            u, v = v, u
        if u == v:
            n_lin, sum_lin = n_lin + 1, sum_lin + c
        else:
            n_quad, sum_quad = n_quad + 1, sum_quad + c
        h = (h + mix(mix((u << 32) | v) ^ (c & mask))) & mask
    out.update({"const": str(m.constant), "n_lin": str(n_lin), "n_quad": str(n_quad), "sum_lin": str(sum_lin),
                "sum_quad": str(sum_quad), "hash": "%016x" % h})
print(json.dumps(out))
"""

STAGES = ("build", "simplify", "compile")


def case_code(build_code):
    body = "\n".join("    " + line if line.strip() else line for line in build_code.strip("\n").splitlines())
    return CASE_HEAD + body + "\n" + CASE_TAIL


def run_case(build_code, build_dir, kind, n, threads=None, check=False, env=None):
    """One case in a fresh interpreter; returns its figures as a dict."""
    env = dict(env or os.environ)
    env["ZELK_LIB_DIR"] = env.get("ZELK_LIB_DIR") or str(Path(build_dir) / "lib")
    if threads is not None:
        env["ZELK_NUM_THREADS"] = str(threads)
    out = subprocess.run([sys.executable, "-c", case_code(build_code), str(Path(build_dir) / "python"), kind, str(n),
                          "1" if check else "0"], capture_output=True, text=True, env=env)
    if out.returncode != 0:
        sys.exit(f"case {kind}-{n} failed:\n{out.stderr}")
    return json.loads(out.stdout)


def run(build_code, cases, smoke_cases, thread_counts):
    """Runs every (kind, size) case at each thread count (None: the default),
    or, with --case KIND N, one case whose figures are printed as JSON."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--smoke", action="store_true", help="tiny sizes, only checks that it runs")
    ap.add_argument("--build", default=os.environ.get("ZELK_BUILD_DIR",
                                                      str(Path(__file__).resolve().parents[1] / "build")))
    ap.add_argument("--case", nargs=2, metavar=("KIND", "N"), help="one case in this process's thread setting")
    ap.add_argument("--check", action="store_true", help="also print the reference's check of the model")
    args = ap.parse_args()
    if args.case:
        print(json.dumps(run_case(build_code, args.build, args.case[0], int(args.case[1]), check=args.check)))
        return
    threads = [thread_counts[0]] if args.smoke else thread_counts
    show_threads = threads != [None]
    print(f"{'case':<12}" + (f"{'threads':>8}" if show_threads else "") + f"{'vars':>8}{'terms':>10}" +
          "".join(f"{s + ' s':>11}{'B/term':>8}" for s in STAGES) + f"{'total s':>9}{'peak B/t':>9}")
    for kind, n in (smoke_cases if args.smoke else cases):
        for t in threads:
            r = run_case(build_code, args.build, kind, n, threads=t)
            print(f"{kind + '-' + str(n):<12}" + (f"{t:>8}" if show_threads else "") + f"{r['vars']:>8}{r['terms']:>10}" +
                  "".join(f"{r[s + '_s']:>11.3f}{r[s + '_bpt']:>8.0f}" for s in STAGES) +
                  f"{r['total_s']:>9.3f}{r['peak_bpt']:>9.0f}", flush=True)
