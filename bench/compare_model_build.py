#!/usr/bin/python3
"""Runs bench_model_build, and the TSP array builds of bench_python_arrays.py,
side by side with the hand-written reference program (interleaved rounds),
checks that every peer compiles the same QUBO as the reference, and prints
the median times, their ratios to the reference and peak bytes per final
term, then the median seconds and peak bytes per final term of each stage.

  compare_model_build.py BUILD_DIR [rounds] [SHARED_DIR]

The reference source is SHARED_DIR/bench-ref/baseline_poly.cpp (by default the
shared folder beside the checkout); it is compiled into BUILD_DIR. The check
of the Python builds walks every term in Python, so it runs in the first
round only.
"""
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_python_arrays  # noqa: E402
from python_bench_cases import STAGES, run_case  # noqa: E402

CHECK_KEYS = ("const", "n_lin", "n_quad", "sum_lin", "sum_quad", "hash")
CPP_STAGES = (("build", "build_s", "build_bpt"), ("simplify", "merge_s", "merge_bpt"), ("compile", "flat_s", "flat_bpt"))


def parse(line):
    fields = dict(item.split("=", 1) for item in line.split()[1:])
    return fields


def run(cmd, env=None):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    return [parse(l) for l in out.splitlines() if l.startswith("RESULT ")]


def same_qubo(name, mine, base):
    if any(str(mine[k]) != str(base[k]) for k in CHECK_KEYS):
        sys.exit(f"{name}: the compiled QUBOs differ:\n  {mine}\n  {base}")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    here = os.path.dirname(os.path.abspath(__file__))
    shared = sys.argv[3] if len(sys.argv) > 3 else os.path.normpath(os.path.join(here, "..", "..", "shared"))
    source = os.path.join(shared, "bench-ref", "baseline_poly.cpp")
    baseline = os.path.join(build, "bin", "baseline_poly")
    subprocess.run(["g++", "-std=c++17", "-O3", "-DNDEBUG", source, "-o", baseline], check=True)
    bench = os.path.join(build, "bin", "bench_model_build")
    g22 = os.path.join(shared, "bench-data", "gset", "G22")
    # (row, reference workload and argument, peer): C++ through the exported
    # functions, or a case of bench_python_arrays.py.
    rows = [("tsp", "tsp", "100", None), ("dense", "dense", "3000", None), ("maxcut", "maxcut", g22, None),
            ("py-tsp", "tsp", "100", "tsp"), ("py-tsp2", "tsp", "100", "tsp2")]
    times = {}
    for r in range(rounds):
        for row, workload, arg, python_kind in rows:
            base = run([baseline, "sorted", workload, arg])[0]
            times.setdefault((row, "baseline"), []).append(base)
            for threads in ("1", "8"):
                if python_kind is None:
                    env = dict(os.environ, ZELK_NUM_THREADS=threads)
                    mine = run([bench, "--case", workload, arg], env)[0]
                    same_qubo(row, mine, base)
                    mine["stages"] = {name: (float(mine[s]), float(mine[b])) for name, s, b in CPP_STAGES}
                else:
                    mine = run_case(bench_python_arrays.BUILD, build, python_kind, int(arg), threads=threads,
                                    check=r == 0)
                    if r == 0:
                        same_qubo(row, mine, base)
                    mine["n_lin"], mine["n_quad"] = base["n_lin"], base["n_quad"]
                    mine["peak_rss_kb"] = mine["peak_bpt"] * mine["terms"] / 1024
                    mine["stages"] = {name: (mine[name + "_s"], mine[name + "_bpt"]) for name in STAGES}
                times.setdefault((row, threads), []).append(mine)
    print(f"{'workload':8} {'baseline s':>10} {'1 thr s':>8} {'ratio':>6} {'8 thr s':>8} {'ratio':>6}"
          f" {'B/term 1t':>10} {'B/term base':>11}")
    for row, *_ in rows:
        med = {k: statistics.median(float(r["total_s"]) for r in times[(row, k)]) for k in ("baseline", "1", "8")}
        terms = int(times[(row, "1")][0]["n_lin"]) + int(times[(row, "1")][0]["n_quad"])
        peak = {k: statistics.median(float(r["peak_rss_kb"]) for r in times[(row, k)]) for k in ("baseline", "1")}
        print(f"{row:8} {med['baseline']:10.3f} {med['1']:8.3f} {med['1'] / med['baseline']:6.2f}"
              f" {med['8']:8.3f} {med['8'] / med['baseline']:6.2f}"
              f" {peak['1'] * 1024 / terms:10.0f} {peak['baseline'] * 1024 / terms:11.0f}")
    print()
    print(f"{'workload':8} {'thr':>3}" + "".join(f" {name + ' s':>11} {'B/term':>6}" for name in STAGES))
    for row, *_ in rows:
        for threads in ("1", "8"):
            runs = times[(row, threads)]
            cells = ""
            for name in STAGES:
                secs = statistics.median(r["stages"][name][0] for r in runs)
                bpt = statistics.median(r["stages"][name][1] for r in runs)
                cells += f" {secs:11.3f} {bpt:6.0f}"
            print(f"{row:8} {threads:>3}" + cells)


if __name__ == "__main__":
    main()
