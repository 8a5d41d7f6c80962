#!/usr/bin/env python3
"""The Windows console under wine against the Linux console: the same select of
1,000,000 rows (the rows of run_all.py) from one vnlite on 127.0.0.1, printed
by the Linux vnconsole to /dev/null, by vnconsole.exe under wine with its
standard output on /dev/null, and by vnconsole.exe inside `cmd /c "... < script
> NUL"` under wine. The rounds alternate the three; the median of each is
printed with its ratio to Linux.

    bench/win64_select.py [--linux-build build] [--windows-build build-win64] [--rows N] [--rounds 3]

Client CPU is user + sys of the process tree a run starts, from the rusage of
this script's children (this script is their subreaper, so the processes wine
starts on its own count too). The wineserver, which every wine process calls
for its handles, is started here in the foreground and its CPU over each run is
read from /proc and shown apart. Wine's prefix, vnlite and the rows live in a
temporary directory; vnlite and the wineserver are stopped at the end.
"""
import argparse
import ctypes
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from bench_setup import PASSWORD, fill_rows, start_vnlite  # noqa: E402

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
TIMEOUT = 900
PR_SET_CHILD_SUBREAPER = 36


def cpu_of(pid):
    """User plus system seconds a live process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def my_children():
    found = set()
    for name in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % name) as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == os.getpid():
                    found.add(int(name))
        except (ValueError, OSError):
            pass
    return found


def reap(pids, within=5.0):
    """Waits for processes handed to this subreaper that end soon after a run."""
    end = time.monotonic() + within
    pids = set(pids)
    while pids and time.monotonic() < end:
        for pid in list(pids):
            try:
                if os.waitpid(pid, os.WNOHANG)[0]:
                    pids.discard(pid)
            except ChildProcessError:
                pids.discard(pid)
        time.sleep(0.01)


def run(args, script, cwd, env, server_pid, stdout=subprocess.DEVNULL):
    """One client run: (wall, client CPU, wineserver CPU) in seconds."""
    before = my_children()
    server_before = cpu_of(server_pid) if server_pid else 0.0
    cpu_before = children_cpu()
    start = time.monotonic()
    with open(script, "rb") if script else open(os.devnull, "rb") as stdin:
        subprocess.run(args, stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL, cwd=cwd, env=env,
                       check=True, timeout=TIMEOUT)
    wall = time.monotonic() - start
    reap(my_children() - before)
    server = cpu_of(server_pid) - server_before if server_pid else 0.0
    return wall, children_cpu() - cpu_before, server


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--linux-build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--windows-build", default=os.path.join(ROOT, "build-win64"))
    ap.add_argument("--rows", type=int, default=1000000)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    linux = os.path.abspath(os.path.join(a.linux_build, "vnconsole"))
    exe = os.path.abspath(os.path.join(a.windows_build, "vnconsole.exe"))

    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    root = tempfile.mkdtemp(prefix="vnbench-win-")
    env = dict(os.environ, WINEPREFIX=os.path.join(root, "wine"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", VNCONSOLE_LINE_EDITING="off")
    vnlite = server = None
    try:
        data = os.path.join(root, "vnlite")
        os.makedirs(data)
        print("making %d rows" % a.rows, file=sys.stderr, flush=True)
        fill_rows(os.path.join(data, "SYSTEM.db"), a.rows)
        vnlite, port = start_vnlite(os.path.abspath(os.path.join(a.linux_build, "vnlite")), data)
        login = ["NSSL", "127.0.0.1", str(port), "SYSTEM", "bench", PASSWORD]
        script = os.path.join(root, "select.sql")
        with open(script, "w") as f:
            f.write("select * from big;\nexit\n")

        os.makedirs(env["WINEPREFIX"])
        server = subprocess.Popen([WINESERVER, "-f", "-p"], env=env, stdin=subprocess.DEVNULL)
        # It listens once it works in its folder with the socket in it.
        while not os.path.exists("/proc/%d/cwd/socket" % server.pid) and server.poll() is None:
            time.sleep(0.05)
        print("making the wine prefix", file=sys.stderr, flush=True)
        run([WINE, "wineboot", "-i"], None, root, env, None)
        windows_exe = "Z:" + exe.replace("/", "\\")
        cases = [
            ("Linux vnconsole > /dev/null", [linux] + login, script, None),
            ("wine vnconsole.exe > /dev/null", [WINE, exe] + login, script, server.pid),
            ("wine cmd /c vnconsole.exe > NUL",
             [WINE, "cmd", "/c", " ".join([windows_exe] + login + ["<", "select.sql", ">", "NUL"])], None, server.pid),
        ]
        # Once each, to check the rows arrive and to warm the caches.
        for name, args, stdin, _ in cases[:2]:
            with tempfile.TemporaryFile(dir=root) as out:
                run(args, stdin, root, env, None, stdout=out)
                out.seek(0)
                if b"Total %d records." % a.rows not in out.read():
                    raise RuntimeError("%s: the select did not return %d rows" % (name, a.rows))
        results = {name: [] for name, *_ in cases}
        for i in range(a.rounds):
            print("round %d of %d" % (i + 1, a.rounds), file=sys.stderr, flush=True)
            for name, args, stdin, server_pid in cases:
                results[name].append(run(args, stdin, root, env, server_pid))
    finally:
        if server is not None:
            subprocess.run([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
            server.wait(timeout=60)
            reap(my_children() - ({vnlite.pid} if vnlite else set()))
        if vnlite is not None:
            vnlite.terminate()
            vnlite.wait(timeout=60)
        shutil.rmtree(root, ignore_errors=True)

    base = statistics.median(r[0] for r in results[cases[0][0]])
    print("select of %d rows, median of %d runs each" % (a.rows, a.rounds))
    print("  %-34s %8s %7s %11s %15s" % ("", "wall s", "ratio", "client CPU", "wineserver CPU"))
    for name, *_, server_pid in cases:
        wall, cpu, srv = (statistics.median(r[i] for r in results[name]) for i in range(3))
        print("  %-34s %8.2f %7.2f %11.2f %15s" % (name, wall, wall / base, cpu,
                                                   "%.2f" % srv if server_pid else "-"))
    print("ratio: wall time against Linux; client CPU: user + sys of the processes a run starts, wine's\n"
          "included; wineserver CPU: the wine server's own during the run, not in client CPU")


if __name__ == "__main__":
    main()
