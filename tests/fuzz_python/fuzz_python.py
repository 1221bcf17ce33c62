#!/usr/bin/python3
"""Fuzz driver of the Python module, in two modes, each run in child
interpreters so that a crash, a hang or an abort of the module is reported
with the step that caused it:

  programs  random programs over the scalar and array API, every result
            compared with a pure-Python reference polynomial on all
            assignments (exact, modulo the width, or within a tolerance);
  hostile   every public function, class and method called with hostile
            arguments; a death by signal, a hang or a wrong result fails.

  fuzz_python.py --mode programs|hostile [--module _zelkpy_c64e64m4]
                 [--build DIR] [--seed S] [--count N | --seconds T]
                 [--jobs J] [--keep-going]

--count is the number of programs or calls (default 40 programs, 300
calls); --seconds runs until the time is up. --keep-going lists every
failing call instead of stopping at the first. ZELK_BUILD_DIR and
ZELK_PY_MODULE give the defaults of --build and --module; the core and its
plug-ins come from <build>/lib unless ZELK_LIB_DIR is set. With
ZELK_FUZZ_PRELOAD (the sanitizer runtime of a module built with
ZELK_SANITIZE) the children run with it preloaded."""
import argparse
import json
import os
import random
import re
import resource
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]


class Build:
    """The module build under test and how it keeps numbers."""

    def __init__(self, name):
        m = re.fullmatch(r"_zelkpy_(d?)(cppint|c(\d+)e(\d+))m(\d)", name)
        if not m:
            raise SystemExit(f"{name}: not a module build name")
        from reference import Numbers
        self.name = name
        self.floating = bool(m.group(1))
        self.capacity = int(m.group(5))
        bits = 0 if m.group(2) == "cppint" else min(int(m.group(3)), int(m.group(4)))
        energy_bits = 0 if m.group(2) == "cppint" else int(m.group(4))
        self.numbers = Numbers(0 if self.floating else bits, self.floating, 0 if self.floating else energy_bits)


def child_env(args):
    env = dict(os.environ)
    env.setdefault("ZELK_LIB_DIR", str(Path(args.build) / "lib"))
    env["PYTHONPATH"] = os.pathsep.join([str(HERE), str(Path(args.build) / "python")])
    preload = os.environ.get("ZELK_FUZZ_PRELOAD")
    if preload:
        env["LD_PRELOAD"] = preload
        # The interpreter itself is not instrumented: its allocations are not
        # tracked, and its exit frees little. A huge allocation fails (as a
        # MemoryError) instead of taking the machine's memory.
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:halt_on_error=1:allocator_may_return_null=1:"
                                       "max_allocation_size_mb=3072")
        env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1")
    return env


def limit_memory():
    # Without the sanitizers a child may not take more than 6 GB, so that a
    # huge allocation fails at once instead of swapping.
    if not os.environ.get("ZELK_FUZZ_PRELOAD"):
        resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))


def run_child(args, payload, timeout):
    """Runs one child; returns (status text or None, the last step, stderr)."""
    cmd = [sys.executable, str(Path(__file__).resolve()), "--child", json.dumps(payload)]
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=child_env(args),
                           preexec_fn=limit_memory)
    except subprocess.TimeoutExpired as ex:
        out = ex.stdout.decode() if isinstance(ex.stdout, bytes) else (ex.stdout or "")
        return "hang (no end within %d s)" % timeout, last_step(out), ""
    step = last_step(p.stdout)
    if p.returncode < 0:
        return f"death by signal {-p.returncode}", step, p.stderr
    if p.returncode == 3:
        return "wrong result", step, p.stderr
    if p.returncode != 0 or "DONE" not in p.stdout:
        return f"exit status {p.returncode}", step, p.stderr
    return None, step, p.stderr


def last_step(out):
    steps = [l for l in out.splitlines() if l.startswith("STEP ")]
    return int(steps[-1].split()[1]) if steps else -1


def child_main(payload):
    """Runs the steps of one child and prints STEP i before each."""
    sys.path.insert(0, str(HERE))
    import importlib
    z = importlib.import_module(payload["module"])
    build = Build(payload["module"])
    if payload["mode"] == "programs":
        from programs import Mismatch, Program
        for i, seed in enumerate(payload["seeds"]):
            print(f"STEP {i}", flush=True)
            prog = Program(z, build, random.Random(seed))
            try:
                prog.run(payload["steps"])
            except Mismatch as ex:
                print(f"program seed {seed}: {ex}", file=sys.stderr, flush=True)
                sys.exit(3)
            print(f"CHECKS {prog.checks}", flush=True)
    else:
        import hostile
        scope = {"z": z}
        exec(hostile.PRELUDE, scope)
        fingerprints = fingerprint(scope)
        mutating = re.compile(r"^(\w+)\.(__i\w+__|__setitem__|set|simplify\w*|sqr|spin_to_binary|binary_to_spin|"
                              r"reduce|replace|write)\(")
        for i, call in enumerate(payload["calls"]):
            print(f"STEP {i}", flush=True)
            try:
                exec(call, scope)
            except AssertionError as ex:
                print(f"wrong result: {call}: {ex}", file=sys.stderr, flush=True)
                sys.exit(3)
            except BaseException:
                pass
            m = mutating.match(call)
            if m:
                exec(hostile.PRELUDE, scope)  # the changed object is made anew
                fingerprints = fingerprint(scope)
                continue
            now = fingerprint(scope)
            if now != fingerprints:
                changed = [k for k in now if now[k] != fingerprints.get(k)]
                print(f"wrong result: {call} changed {changed}", file=sys.stderr, flush=True)
                sys.exit(3)
    print("DONE", flush=True)


def fingerprint(scope):
    """Texts of the prelude's objects, element by element for arrays."""
    out = {}
    for name in ("x", "y", "w", "t", "e", "M", "S"):
        out[name] = str(scope[name])
    out["E"] = [str(scope["E"]._get_element(i)) for i in range(3)]
    out["I"] = [scope["I"][i] for i in range(3)]
    out["a"] = [str(scope["a"][i]) for i in range(3)]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mode", choices=["programs", "hostile"], default="programs")
    ap.add_argument("--module", default=os.environ.get("ZELK_PY_MODULE") or "_zelkpy_cppintm0")
    ap.add_argument("--build", default=os.environ.get("ZELK_BUILD_DIR") or str(ROOT / "build"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=0)
    ap.add_argument("--seconds", type=float, default=0)
    ap.add_argument("--steps", type=int, default=25, help="steps per program")
    ap.add_argument("--batch", type=int, default=0, help="programs or calls per child")
    ap.add_argument("--keep-going", action="store_true")
    ap.add_argument("--jobs", type=int, default=1, help="children run at once")
    ap.add_argument("--child")
    args = ap.parse_args()
    if args.child:
        return child_main(json.loads(args.child))
    sys.path.insert(0, str(HERE))
    Build(args.module)
    if not args.count and not args.seconds:
        args.count = 40 if args.mode == "programs" else 300
    batch = args.batch or (10 if args.mode == "programs" else 40)
    start = time.monotonic()
    done, failures = 0, []
    rng = random.Random(args.seed)
    all_targets = list_targets(args) if args.mode == "hostile" else None
    next_seed = args.seed
    planned = 0

    def plan():
        """The next child's steps, or None when the run is planned out."""
        nonlocal next_seed, planned
        if args.count and planned >= args.count:
            return None
        if args.seconds and time.monotonic() - start >= args.seconds:
            return None
        n = batch if not args.count else min(batch, args.count - planned)
        planned += n
        if args.mode == "programs":
            items = list(range(next_seed, next_seed + n))
            next_seed += n
            return items, {"mode": "programs", "module": args.module, "seeds": items, "steps": args.steps}, 60 + 30 * n
        import hostile
        items = hostile.make_calls(all_targets, rng, n)
        return items, {"mode": "hostile", "module": args.module, "calls": items}, 60 + 5 * n

    def run(job):
        items, payload, timeout = job
        return items, payload, run_child(args, payload, timeout)

    from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        running = set()
        stop = False
        while True:
            while not stop and len(running) < max(1, args.jobs):
                job = plan()
                if job is None:
                    break
                running.add(pool.submit(run, job))
            if not running:
                break
            finished, running = wait(running, return_when=FIRST_COMPLETED)
            for f in finished:
                items, payload, (status, step, err) = f.result()
                if status is None:
                    done += len(items)
                    continue
                where = items[step] if 0 <= step < len(items) else "(before the first step)"
                # A program may depend on the programs its child ran before it.
                what = (f"--seed {items[0]} --count {step + 1} --batch {len(items)} (program {where})"
                        if args.mode == "programs" else where)
                failures.append((status, what, telling_lines(err)))
                report(args, failures[-1])
                done += max(step + 1, 1)
                stop |= not args.keep_going
    elapsed = time.monotonic() - start
    unit = "programs" if args.mode == "programs" else "calls"
    state = "clean" if not failures else f"{len(failures)} failures"
    print(f"zelk python fuzz ({args.mode}, {args.module}): {done} {unit} in {elapsed:.1f} s, "
          f"{done / max(elapsed, 1e-9):.1f} {unit}/s, {state}")
    return 1 if failures else 0


def list_targets(args):
    """The callables, listed in a child with the module and the prelude."""
    code = ("import json, hostile, importlib; z = importlib.import_module(%r); scope = {'z': z}; "
            "exec(hostile.PRELUDE, scope); "
            "print(json.dumps(hostile.targets(z, {k: scope[k] for k in ('x', 't', 'e', 'a', 'A', 'E', 'I', 'M', 'S')})))"
            % args.module)
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env(args), timeout=120)
    if p.returncode != 0:
        raise SystemExit("listing the module's callables failed:\n" + p.stderr)
    return json.loads(p.stdout)


def telling_lines(err):
    """The lines of a child's error output that say what happened: the
    sanitizers' error, runtime-error and summary lines, the module's and the core's
    messages, then the last lines."""
    lines = err.strip().splitlines()
    keys = [l for l in lines if re.search(r"ERROR: |SUMMARY: |runtime error: |^zelk: |wrong result|Error: |    #[0-3] ", l)]
    return keys[:12] + [l for l in lines[-6:] if l not in keys]


def report(args, failure):
    status, what, err = failure
    print(f"zelk python fuzz ({args.mode}, {args.module}): {status}", file=sys.stderr)
    if args.mode == "programs":
        print(f"  replay: {Path(__file__).name} --mode programs --module {args.module} {what}", file=sys.stderr)
    else:
        print(f"  call (after the prelude of hostile.py): {what}", file=sys.stderr)
    for line in err:
        print("  | " + line, file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
