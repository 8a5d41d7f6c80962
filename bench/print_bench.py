#!/usr/bin/env python3
"""Table printing speed: 1,000,000 rows of five columns from vnlite through
vnconsole, to /dev/null and to a spool file, side by side with psql (same rows
from a throwaway PostgreSQL cluster) and sqlite3 (the same SQLite file), in one
run. Prints wall time, the client's own CPU (user + sys) and peak memory, and
the ratios against psql -A -t.

    bench/print_bench.py --vnconsole build/vnconsole --vnlite build/vnlite [--rows N]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_setup import PASSWORD, fill_sqlite, start_postgres, start_vnlite  # noqa: E402


def run_measured(args, stdin_text=None, stdout=subprocess.DEVNULL, env=None, user=None):
    """Runs one client; returns (wall seconds, user+sys seconds, peak RSS KiB) of that process alone."""
    start = time.monotonic()
    proc = subprocess.Popen(args, stdin=subprocess.PIPE if stdin_text is not None else subprocess.DEVNULL,
                            stdout=stdout, stderr=subprocess.PIPE, env=env, user=user)
    if stdin_text is not None:
        proc.stdin.write(stdin_text.encode())
        proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read()
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (args[0], proc.returncode, err[-500:]))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vnconsole", default="build/vnconsole")
    ap.add_argument("--vnlite", default="build/vnlite")
    ap.add_argument("--rows", type=int, default=1000000)
    ap.add_argument("--repeat", type=int, default=3, help="runs per client; the best is kept")
    a = ap.parse_args()

    root = tempfile.mkdtemp(prefix="print-bench-")
    os.chmod(root, 0o755)
    vnlite_proc = None
    pg = None
    try:
        data = os.path.join(root, "vnlite")
        os.makedirs(data)
        fill_sqlite(os.path.join(data, "SYSTEM.db"), a.rows)
        vnlite_proc, port = start_vnlite(a.vnlite, data)
        pg = start_postgres(root, a.rows, over_tcp=False)

        console = [a.vnconsole, "NSSL", "127.0.0.1", str(port), "SYSTEM", "bench", PASSWORD]
        spool = os.path.join(root, "spool.txt")
        query = "select * from big;"
        cases = [
            ("vnconsole > /dev/null", lambda: run_measured(console, "%s\nexit\n" % query)),
            ("vnconsole spool file", lambda: run_measured(
                console, "spool %s\n%s\nspool off\nexit\n" % (spool, query))),
            ("sqlite3 > /dev/null", lambda: run_measured(["sqlite3", os.path.join(data, "SYSTEM.db"), query])),
        ]
        if pg is not None:
            _, _, psql, user = pg
            cases.append(("psql -A -t > /dev/null", lambda: run_measured(psql + ["-A", "-t", "-c", query], user=user)))
            cases.append(("psql (aligned) > /dev/null", lambda: run_measured(psql + ["-c", query], user=user)))

        results = {}
        for name, fn in cases:
            best = None
            for _ in range(a.repeat):
                r = fn()
                if os.path.exists(spool):
                    os.remove(spool)
                best = r if best is None or r[0] < best[0] else best
            results[name] = best

        print("%d rows, 5 columns; best of %d runs each" % (a.rows, a.repeat))
        print("%-28s %9s %11s %9s %11s" % ("client", "wall s", "rows/s", "cpu s", "peak MiB"))
        for name, (wall, cpu, rss) in results.items():
            print("%-28s %9.3f %11.0f %9.3f %11.1f" % (name, wall, a.rows / wall, cpu, rss / 1024.0))
        ref = results.get("psql -A -t > /dev/null")
        if ref:
            for name in ("vnconsole > /dev/null", "vnconsole spool file"):
                wall, cpu, rss = results[name]
                print("%-28s wall %.2fx  cpu %.2fx  memory %.2fx  (of psql -A -t)"
                      % (name, wall / ref[0], cpu / ref[1], rss / ref[2]))
    finally:
        if vnlite_proc is not None:
            vnlite_proc.terminate()
            vnlite_proc.wait()
        if pg is not None:
            bindir, pgdata, _, user = pg
            subprocess.run([bindir + "/pg_ctl", "-D", pgdata, "-w", "-m", "fast", "stop"],
                           stdout=subprocess.DEVNULL, user=user)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
