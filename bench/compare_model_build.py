#!/usr/bin/python3
"""Runs bench_model_build side by side with the hand-written reference program
(interleaved rounds), checks that both compile the same QUBO, and prints the
median times, their ratios and peak bytes per final term.

  compare_model_build.py BUILD_DIR [rounds] [SHARED_DIR]

The reference source is SHARED_DIR/bench-ref/baseline_poly.cpp (by default the
shared folder beside the checkout); it is compiled into BUILD_DIR.
"""
import os
import statistics
import subprocess
import sys

CHECK_KEYS = ("const", "n_lin", "n_quad", "sum_lin", "sum_quad", "hash")


def parse(line):
    fields = dict(item.split("=", 1) for item in line.split()[1:])
    return fields


def run(cmd, env=None):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    return [parse(l) for l in out.splitlines() if l.startswith("RESULT ")]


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
    workloads = [("tsp", "100"), ("dense", "3000"), ("maxcut", g22)]
    times = {}
    for _ in range(rounds):
        for workload, arg in workloads:
            base = run([baseline, "sorted", workload, arg])[0]
            times.setdefault((workload, "baseline"), []).append(base)
            for threads in ("1", "8"):
                env = dict(os.environ, ZELK_NUM_THREADS=threads)
                mine = run([bench, "--case", workload, arg], env)[0]
                if any(mine[k] != base[k] for k in CHECK_KEYS):
                    sys.exit(f"{workload}: the compiled QUBOs differ:\n  {mine}\n  {base}")
                times.setdefault((workload, threads), []).append(mine)
    print(f"{'workload':8} {'baseline s':>10} {'1 thr s':>8} {'ratio':>6} {'8 thr s':>8} {'ratio':>6}"
          f" {'B/term 1t':>10} {'B/term base':>11}")
    for workload, _ in workloads:
        med = {k: statistics.median(float(r["total_s"]) for r in times[(workload, k)])
               for k in ("baseline", "1", "8")}
        terms = int(times[(workload, "1")][0]["n_lin"]) + int(times[(workload, "1")][0]["n_quad"])
        peak = {k: statistics.median(int(r["peak_rss_kb"]) for r in times[(workload, k)])
                for k in ("baseline", "1")}
        print(f"{workload:8} {med['baseline']:10.3f} {med['1']:8.3f} {med['1'] / med['baseline']:6.2f}"
              f" {med['8']:8.3f} {med['8'] / med['baseline']:6.2f}"
              f" {peak['1'] * 1024 / terms:10.0f} {peak['baseline'] * 1024 / terms:11.0f}")


if __name__ == "__main__":
    main()
