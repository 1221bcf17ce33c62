"""Shared driver of the Python model-building benchmarks: each case runs in a
fresh interpreter (so that its peak memory is its own), builds a model with the
given code, compiles it and reports one line of figures."""
import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

# Prepended to a benchmark's build code: imports the module from the folder
# given as the first argument; the case kind and size follow.
CASE_HEAD = r"""
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
import _zelkpy_cppintm0 as zelk
kind, n = sys.argv[2], int(sys.argv[3])
A = 1000
start = time.perf_counter()
"""

# Appended to it: the expression e is simplified and compiled, and the figures
# are printed as one JSON line.
CASE_TAIL = r"""
built = time.perf_counter()
m = zelk.Model(zelk.simplify_as_binary(e))
done = time.perf_counter()
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps({"build_s": built - start, "total_s": done - start, "peak_mib": peak,
                  "vars": m.var_count, "terms": m.term_count()}))
"""


def run(build_code, cases, smoke_cases, thread_counts):
    """Runs every (kind, size) case at each thread count (None: the default)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--smoke", action="store_true", help="tiny sizes, only checks that it runs")
    ap.add_argument("--build", default=os.environ.get("ZELK_BUILD_DIR",
                                                      str(Path(__file__).resolve().parents[1] / "build")))
    args = ap.parse_args()
    build = Path(args.build)
    env = dict(os.environ, ZELK_LIB_DIR=os.environ.get("ZELK_LIB_DIR") or str(build / "lib"))
    code = CASE_HEAD + build_code + CASE_TAIL
    threads = [thread_counts[0]] if args.smoke else thread_counts
    show_threads = threads != [None]
    print(f"{'case':<12}" + (f"{'threads':>8}" if show_threads else "") +
          f"{'vars':>8}{'terms':>10}{'build s':>10}{'total s':>10}{'peak MiB':>10}")
    for kind, n in (smoke_cases if args.smoke else cases):
        for t in threads:
            case_env = env if t is None else dict(env, ZELK_NUM_THREADS=str(t))
            out = subprocess.run([sys.executable, "-c", code, str(build / "python"), kind, str(n)],
                                 capture_output=True, text=True, env=case_env, check=True)
            r = json.loads(out.stdout)
            print(f"{kind + '-' + str(n):<12}" + (f"{t:>8}" if show_threads else "") +
                  f"{r['vars']:>8}{r['terms']:>10}{r['build_s']:>10.3f}{r['total_s']:>10.3f}"
                  f"{r['peak_mib']:>10.1f}", flush=True)
