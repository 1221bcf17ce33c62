"""Loading the core: import needs no core, load failures are Python errors
that the next call retries, and later changes of ZELK_LIB_DIR have no effect."""
import os

from conftest import CORE_FILE, LIB_DIR, run_python


def test_import_without_core_then_load_failure_is_retried():
    p = run_python("""
        import os
        assert zelk.__doc__ is None and not hasattr(zelk, "__version__")
        for attempt in range(2):
            try:
                zelk.var("x")
            except ImportError as e:
                print("failed:", e)
        os.environ["ZELK_LIB_DIR"] = os.environ["GOOD_DIR"]
        print("loaded:", str(zelk.var("x")))
    """, env={"ZELK_LIB_DIR": "/nonexistent/dir", "GOOD_DIR": str(LIB_DIR)})
    assert p.returncode == 0, p.stderr
    lines = p.stdout.splitlines()
    assert lines[0].startswith(f"failed: Zelkora: ZELK_LIB_DIR is set but failed to load /nonexistent/dir/{CORE_FILE}: ")
    assert lines[1] == lines[0] and lines[2] == "loaded: x"


def test_default_search_reports_both_attempts():
    env = {"ZELK_LIB_DIR": "", "LD_LIBRARY_PATH": ""}
    p = run_python("""
        try:
            zelk.Expr()
        except ImportError as e:
            print(e)
    """, env=env)
    assert p.returncode == 0, p.stderr
    text = p.stdout.strip()
    assert text.startswith(f"Zelkora: failed to load {CORE_FILE}: ") and f"/usr/lib/zelk/{CORE_FILE}" in text


def test_trailing_slash_and_later_changes():
    p = run_python("""
        import os
        zelk.var("a")
        os.environ["ZELK_LIB_DIR"] = "/nonexistent"
        print(str(zelk.var("b")))
    """, env={"ZELK_LIB_DIR": str(LIB_DIR) + "/"})
    assert p.returncode == 0 and p.stdout.strip() == "b", p.stderr
