#!/usr/bin/python3
"""A 1,000,000-row select through vnconsole against vnlite, in plain mode and in
the own encryption mode, measured in the same run and printed as a ratio.

    VNCONSOLE=build/vnconsole VNLITE=build/vnlite bench/own_cipher_select.py [ROUNDS]

vnconsole reads its input from a file and writes its output to a file (no
terminal), so the figure is the console, the wire and the server rather than a
pseudo-terminal. Rounds alternate the modes; the median of each is reported,
for the whole process, the console's own "Use time" of the select, and the CPU
time of each program (steadier than wall time on a busy machine).
"""
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import vnharness as h  # noqa: E402

ROWS = 1000000
USE_TIME = re.compile(rb"Total (\d+) records\.\r\nUse time:(\d+) ms\.")


def cpu_seconds_of(pid):
    """User plus system time a live process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_console(srv, mode, script, workdir):
    """One select: (wall seconds, console Use time, console CPU, server CPU)."""
    args = [h.VNCONSOLE, mode, "127.0.0.1", str(srv.port), "SYSTEM", srv.user, srv.password]
    with open(script, "rb") as stdin, tempfile.TemporaryFile(dir=workdir) as out:
        server_before = cpu_seconds_of(srv.proc.pid)
        children_before = resource.getrusage(resource.RUSAGE_CHILDREN)
        begin = time.perf_counter()
        subprocess.run(args, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL, cwd=workdir, timeout=600,
                       check=True, env=dict(os.environ, VNCONSOLE_LINE_EDITING="off"))
        wall = time.perf_counter() - begin
        children_after = resource.getrusage(resource.RUSAGE_CHILDREN)
        server_cpu = cpu_seconds_of(srv.proc.pid) - server_before
        out.seek(0)
        data = out.read()
    console_cpu = (children_after.ru_utime - children_before.ru_utime) + (children_after.ru_stime - children_before.ru_stime)
    found = USE_TIME.findall(data)
    if not found or int(found[-1][0]) != ROWS:
        raise RuntimeError("%s: the select did not return %d rows" % (mode, ROWS))
    return wall, int(found[-1][1]) / 1000.0, console_cpu, server_cpu


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    workdir = tempfile.mkdtemp(prefix="vnbench-")
    with h.Server() as srv:
        setup = os.path.join(workdir, "setup.sql")
        with open(setup, "w") as f:
            f.write("create table big (n int, s varchar(20));\n"
                    "insert into big with recursive c(x) as (select 1 union all select x + 1 from c "
                    "where x < %d) select x, 'row' || x from c;\nexit\n" % ROWS)
        subprocess.run([h.VNCONSOLE, "NSSL", "127.0.0.1", str(srv.port), "SYSTEM", srv.user, srv.password],
                       stdin=open(setup, "rb"), stdout=subprocess.DEVNULL, cwd=workdir, timeout=600, check=True)
        script = os.path.join(workdir, "select.sql")
        with open(script, "w") as f:
            f.write("select n, s from big;\nexit\n")
        results = {"NSSL": [], "ssl": []}
        for _ in range(rounds):
            for mode in ("NSSL", "ssl"):
                results[mode].append(run_console(srv, mode, script, workdir))
    print("1,000,000-row select, median of %d rounds each" % rounds)
    names = ["whole process (wall)", "console Use time", "console CPU", "vnlite CPU"]
    for i, name in enumerate(names):
        plain = statistics.median(r[i] for r in results["NSSL"])
        own = statistics.median(r[i] for r in results["ssl"])
        print("  %-22s plain %.3f s, own cipher %.3f s, ratio %.3f" % (name + ":", plain, own, own / plain))


if __name__ == "__main__":
    main()
