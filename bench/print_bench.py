#!/usr/bin/env python3
"""Table printing speed: 1,000,000 rows of five columns from vnlite through
vnconsole, to /dev/null and to a spool file, side by side with psql (same rows
from a throwaway PostgreSQL cluster) and sqlite3 (the same SQLite file), in one
run. Prints wall time, the client's own CPU (user + sys) and peak memory, and
the ratios against psql -A -t.

    bench/print_bench.py --vnconsole build/vnconsole --vnlite build/vnlite [--rows N]
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_setup import arguments, servers  # noqa: E402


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
    a = arguments()
    with servers(a, "print-bench-", over_tcp=False) as (root, console, pg):
        data = os.path.join(root, "vnlite")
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


if __name__ == "__main__":
    sys.exit(main())
