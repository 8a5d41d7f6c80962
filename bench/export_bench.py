#!/usr/bin/env python3
"""Export speed: 1,000,000 rows from vnlite into a file with vnconsole's ">$"
(cursor export, 5000 rows a fetch), side by side with psql's
\\copy (select ...) to FILE from a throw-away PostgreSQL cluster on 127.0.0.1,
in one run. Prints rows/s and MB/s of each (wall time of the whole client
process, login included; best of --repeat runs) and the ratio against psql.

    bench/export_bench.py --vnconsole build/vnconsole --vnlite build/vnlite [--rows N]
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_setup import arguments, servers  # noqa: E402


def run_timed(args, stdin_text=None, user=None):
    start = time.monotonic()
    proc = subprocess.run(args, input=stdin_text.encode() if stdin_text is not None else None,
                          stdin=None if stdin_text is not None else subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, user=user)
    wall = time.monotonic() - start
    if proc.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (args[0], proc.returncode, proc.stderr[-500:]))
    return wall, proc.stdout


def main():
    a = arguments()
    with servers(a, "export-bench-", over_tcp=True) as (root, console, pg):
        vn_file = os.path.join(root, "vnconsole-export.txt")
        pg_file = os.path.join(root, "psql-copy.txt")

        def vnconsole_export():
            wall, out = run_timed(console, "select * from big >$ %s;\nexit\n" % vn_file)
            if b"Total:%d record" % a.rows not in out:
                raise RuntimeError("export did not complete: %r" % out[-300:])
            return wall, os.path.getsize(vn_file)

        cases = [("vnconsole >$", vnconsole_export)]
        if pg is not None:
            _, _, psql, user = pg

            def psql_copy():
                wall, _ = run_timed(psql + ["-c", "\\copy (select * from big) to '%s'" % pg_file], user=user)
                return wall, os.path.getsize(pg_file)

            cases.append(("psql \\copy (select) to", psql_copy))

        results = {}
        for name, fn in cases:
            best = None
            for _ in range(a.repeat):
                r = fn()
                best = r if best is None or r[0] < best[0] else best
            results[name] = best

        print("%d rows, 5 columns, to a file on the same disk; best of %d runs each" % (a.rows, a.repeat))
        print("%-26s %8s %12s %8s %9s" % ("client", "wall s", "rows/s", "MB", "MB/s"))
        for name, (wall, size) in results.items():
            print("%-26s %8.3f %12.0f %8.1f %9.1f" % (name, wall, a.rows / wall, size / 1e6, size / 1e6 / wall))
        if len(results) == 2:
            vn, ref = results["vnconsole >$"], results["psql \\copy (select) to"]
            print("vnconsole >$ rows/s = %.2fx psql's" % (ref[0] / vn[0]))
        else:
            print("PostgreSQL is not installed: no side-by-side figure")


if __name__ == "__main__":
    sys.exit(main())
