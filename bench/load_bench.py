#!/usr/bin/python3
"""Bulk load, side by side: the same '|'-separated file into the same schema by

  * vnconsole TABLDR into vnlite (127.0.0.1), timed from the command to the prompt;
  * sqlite3 .import into a fresh database file;
  * psql \\copy ... from into a throw-away PostgreSQL cluster (Unix socket only),
    when initdb and pg_ctl are installed.

Each peer runs --repeat times, interleaved, on a fresh table; the median wall
time is reported with MB/s and rows/s, the ratios of vnlite's wall time to the
peers', and vnconsole's own CPU time as a share of the load's wall time.

    VNCONSOLE=build/vnconsole VNLITE=build/vnlite /usr/bin/python3 bench/load_bench.py [--rows N] [--repeat R]
"""
import argparse
import os
import pwd
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from vnharness import Console, Server  # noqa: E402

SCHEMA = "create table t (a int not null, b varchar(40), c varchar(20))"


def row(i):
    return "%d|name %d|%d.%02d" % (i, i * 7 % 100003, i % 1000, i % 100)


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def find_tool(name):
    for d in ("/usr/lib/postgresql/15/bin", "/usr/local/bin", "/usr/bin"):
        p = os.path.join(d, name)
        if os.path.exists(p):
            return p
    return shutil.which(name)


class Vnlite:
    name = "vnconsole TABLDR -> vnlite"

    def __init__(self, work, data):
        self.data = data
        self.server = Server().start()
        self.con = Console(self.server, cwd=work)
        self.console_cpu_share = []

    def run(self):
        self.con.run("drop table if exists t;")
        self.con.run(SCHEMA + ";")
        c0 = cpu_seconds(self.con.p.pid)
        t0 = time.monotonic()
        out = self.con.run("tabldr table=t datafile=%s ft='|' rt=X'0a' log=load.log errlog=err.log" % self.data,
                           timeout=900)
        wall = time.monotonic() - t0
        self.console_cpu_share.append((cpu_seconds(self.con.p.pid) - c0) / wall)
        if b"Sucessed" not in out:
            raise RuntimeError("load failed: %r" % out[-300:])
        return wall

    def close(self):
        self.con.exit()
        self.server.stop()
        shutil.rmtree(self.server.data_dir, ignore_errors=True)


class SqliteImport:
    name = "sqlite3 .import"

    def __init__(self, work, data):
        self.work, self.data = work, data

    def run(self):
        db = os.path.join(self.work, "import.db")
        for suffix in ("", "-journal", "-wal", "-shm"):
            if os.path.exists(db + suffix):
                os.remove(db + suffix)
        subprocess.run(["sqlite3", db, SCHEMA + ";"], check=True)
        t0 = time.monotonic()
        subprocess.run(["sqlite3", db, ".mode list", ".separator |", ".import %s t" % self.data], check=True)
        return time.monotonic() - t0

    def close(self):
        pass


class PsqlCopy:
    name = "psql \\copy from"

    def __init__(self, work, data):
        self.data = data
        initdb, pg_ctl = find_tool("initdb"), find_tool("pg_ctl")
        self.psql = shutil.which("psql")
        if not (initdb and pg_ctl and self.psql):
            raise RuntimeError("PostgreSQL tools not installed")
        self.pg_ctl = pg_ctl
        self.dir = tempfile.mkdtemp(prefix="vnbench-pg-")
        os.chmod(self.dir, 0o755)
        self.cluster = os.path.join(self.dir, "data")
        self.sockets = self.dir
        self.user = None
        if os.geteuid() == 0:  # the server refuses to run as root
            self.user = pwd.getpwnam("postgres")
            os.chown(self.dir, self.user.pw_uid, self.user.pw_gid)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.as_owner([initdb, "-D", self.cluster, "-A", "trust", "-U", "postgres", "--no-sync"])
        self.as_owner([pg_ctl, "-D", self.cluster, "-w", "-l", os.path.join(self.dir, "log"), "-o",
                       "-p %d -k %s -c listen_addresses=''" % (self.port, self.sockets), "start"])

    def as_owner(self, args):
        def demote():
            if self.user is not None:
                os.setgid(self.user.pw_gid)
                os.setuid(self.user.pw_uid)
        subprocess.run(args, check=True, preexec_fn=demote, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       cwd=self.dir)

    def psql_run(self, command):
        subprocess.run([self.psql, "-X", "-q", "-h", self.sockets, "-p", str(self.port), "-U", "postgres",
                        "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-c", command], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, PGOPTIONS="-c client_min_messages=warning"))

    def run(self):
        self.psql_run("drop table if exists t")
        self.psql_run(SCHEMA)
        t0 = time.monotonic()
        self.psql_run("\\copy t from '%s' with (format text, delimiter '|')" % self.data)
        return time.monotonic() - t0

    def close(self):
        self.as_owner([self.pg_ctl, "-D", self.cluster, "-m", "fast", "stop"])
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="vnbench-load-")
    try:
        data = os.path.join(work, "rows.txt")
        with open(data, "w") as f:
            for i in range(args.rows):
                f.write(row(i) + "\n")
        size = os.path.getsize(data)
        print("data: %d rows, %.1f MB, 3 columns, '|'-separated" % (args.rows, size / 1e6))

        peers = [Vnlite(work, data), SqliteImport(work, data)]
        try:
            peers.append(PsqlCopy(work, data))
        except (RuntimeError, OSError, subprocess.CalledProcessError, KeyError) as e:
            print("psql \\copy: skipped (%s)" % e)
        times = {p.name: [] for p in peers}
        try:
            for _ in range(args.repeat):
                for p in peers:
                    times[p.name].append(p.run())
        finally:
            for p in peers:
                p.close()

        load = os.getloadavg()[0]
        print("host load average %.1f on %d cores; median of %d runs each" % (load, os.cpu_count(), args.repeat))
        medians = {}
        for p in peers:
            m = statistics.median(times[p.name])
            medians[p.name] = m
            print("%-28s %7.3f s  %7.1f MB/s  %10.0f rows/s   (runs: %s)" % (
                p.name, m, size / 1e6 / m, args.rows / m, ", ".join("%.2f" % t for t in times[p.name])))
        ours = medians[peers[0].name]
        for p in peers[1:]:
            print("vnlite load / %-20s %.2fx" % (p.name, ours / medians[p.name]))
        share = statistics.median(peers[0].console_cpu_share)
        print("vnconsole CPU / load wall time  %.1f%%" % (100 * share))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
