#!/usr/bin/env python3
"""The whole client benchmark in one run, side by side with psql and sqlite3.

    bench/run_all.py            # 1,000,000 rows, 10,000 statements, median of 3 runs each
    bench/run_all.py --quick    # 100,000 rows, 2,000 statements: to try it out

Builds vnconsole and vnlite with optimisation (build-perf/), installs the peers from
Debian's packages when missing (postgresql, sqlite3; as root), makes the data (rows of
integer, bigint, varchar(20), numeric(10,2), timestamp, and the same rows as a
'|'-separated file), starts vnlite and a throw-away PostgreSQL cluster on 127.0.0.1
in a temporary directory, measures, stops both and removes the directory.

Every client process is measured alone: wall time, its own CPU (user + sys, from
GNU time) and its peak resident size. The cases of a section run interleaved, round
after round; the median of the rounds is printed. "ratio" is the wall time against
the fastest peer of the section (below 1.00 is faster than every peer). The table
ends with the limits of this machine measured in the same run (loopback TCP and
memory copy) and with the team's targets, each marked met or not.

"layouts" runs the select in the aligned and vertical layouts (VNCONSOLE_LAYOUT)
beside the table and psql's aligned and expanded forms, to /dev/null and to a
120x24 pseudo-terminal that the benchmark reads, and once at ten times the
rows for the peak memory.

Two sections measure the console on its own. "growth" prints the same select
at a tenth of the rows, at the rows and at ten times the rows (a cross join
with a table of ten rows), to show how time and memory grow. "console alone"
runs the select against canned_reply_server, a tiny server that answers from
a reply encoded in memory, next to a plain reader of the same reply over
loopback TCP: the console's rows per second and MB/s as a fraction of what
the socket carries.
"""
import argparse
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from bench_setup import PASSWORD, ROW_SCHEMA, fill_rows, free_port, pg_bindir, start_vnlite  # noqa: E402

RUN_TIMEOUT = 900  # seconds for any single measured process


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- set-up

def ensure_tools():
    missing = [pkg for tool, pkg in (("psql", "postgresql"), ("sqlite3", "sqlite3"), ("/usr/bin/time", "time"))
               if not shutil.which(tool)]
    if not pg_bindir():
        missing.append("postgresql")
    missing = sorted(set(missing))
    if missing and os.geteuid() == 0 and shutil.which("apt-get"):
        log("installing %s" % " ".join(missing))
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + missing, env=env,
                       stdout=subprocess.DEVNULL, timeout=900)


def build(build_dir):
    log("building %s (RelWithDebInfo: -O2, as the tests)" % build_dir)
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True,
                   stdout=subprocess.DEVNULL, timeout=900)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "vnconsole", "vnlite", "canned_reply_server"],
                   check=True, stdout=subprocess.DEVNULL, timeout=3600)


class Vnlite:
    def __init__(self, vnlite, data, pki):
        self.data = data
        self.proc, self.port = start_vnlite(vnlite, data, ["--tls-dir", os.path.join(pki, "ssl"),
                                                           "--ntls-dir", os.path.join(pki, "gmssl")])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)


class Postgres:
    """A private cluster on 127.0.0.1 only, run as the postgres user when started as root.
    Commits do not wait for the disk (synchronous_commit=off), like vnlite's SQLite files
    (WAL, synchronous=NORMAL)."""

    def __init__(self, root):
        self.bindir = pg_bindir()
        if not self.bindir:
            raise RuntimeError("PostgreSQL is not installed")
        self.pgdata = os.path.join(root, "pg")
        os.makedirs(self.pgdata)
        self.user = "postgres" if os.geteuid() == 0 else None
        if self.user:
            shutil.chown(self.pgdata, self.user)
        self.port = free_port()
        subprocess.run([self.bindir + "/initdb", "-D", self.pgdata, "-A", "trust", "-U", "bench", "--no-sync"],
                       check=True, stdout=subprocess.DEVNULL, user=self.user, timeout=300)
        subprocess.run([self.bindir + "/pg_ctl", "-D", self.pgdata, "-w", "-l", os.path.join(self.pgdata, "log"),
                        "-o", "-k %s -c listen_addresses=127.0.0.1 -p %d -c synchronous_commit=off" % (self.pgdata, self.port),
                        "start"], check=True, stdout=subprocess.DEVNULL, user=self.user, timeout=300)
        self.psql = ["psql", "-X", "-q", "-h", "127.0.0.1", "-p", str(self.port), "-U", "bench", "-d", "postgres"]

    def run(self, sql):
        subprocess.run(self.psql + ["-v", "ON_ERROR_STOP=1", "-c", sql], check=True, stdout=subprocess.DEVNULL,
                       timeout=900)

    def fill(self, rows):
        self.run("create table big %s" % ROW_SCHEMA)
        self.run("insert into big select x, x::bigint * 1000003, 'name' || x, ((x %% 10000000) / 100.0)::numeric(10,2), "
                 "to_timestamp(1600000000 + x::bigint * 37) at time zone 'UTC' from generate_series(1, %d) x" % rows)

    def stop(self):
        subprocess.run([self.bindir + "/pg_ctl", "-D", self.pgdata, "-w", "-m", "fast", "stop"],
                       stdout=subprocess.DEVNULL, user=self.user, timeout=120)


# ---------------------------------------------------------------- measuring

def measure(args, stdin_path=None, stdout_path=os.devnull, cwd=None, env=None):
    """Runs one client to its end: (wall seconds, user+sys seconds, peak RSS in MiB).

    GNU time starts the client and reports its CPU and peak resident size: a child
    forked from this Python process would inherit Python's resident size as its peak."""
    usage_file = tempfile.NamedTemporaryFile(prefix="vnbench-usage-", delete=False)
    usage_file.close()
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        with open(stdout_path, "wb") as out:
            start = time.monotonic()
            proc = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%U %S %M", "-o", usage_file.name] + args,
                                    stdin=stdin, stdout=out, stderr=subprocess.PIPE, cwd=cwd, env=env)
            try:
                _, err = proc.communicate(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                raise RuntimeError("%s did not end within %d s" % (args[0], RUN_TIMEOUT))
            wall = time.monotonic() - start
        if proc.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (args[0], proc.returncode, err[-500:].decode(errors="replace")))
        with open(usage_file.name) as f:
            user, system, rss_kib = f.read().split()[-3:]
    finally:
        if stdin_path:
            stdin.close()
        os.remove(usage_file.name)
    return wall, float(user) + float(system), int(rss_kib) / 1024.0


def measure_pty(args, stdin_path=None, env=None, cwd=None, size=(24, 120)):
    """As measure, with standard output on a pseudo-terminal of `size` (rows,
    columns) that this process reads and drops as a terminal would show it."""
    import fcntl
    import pty
    import struct
    import termios
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", size[0], size[1], 0, 0))
    shown = [0]

    def drain():
        while True:
            try:
                data = os.read(master, 1 << 16)
            except OSError:
                break
            if not data:
                break
            shown[0] += len(data)

    reader = threading.Thread(target=drain)
    reader.start()
    usage_file = tempfile.NamedTemporaryFile(prefix="vnbench-usage-", delete=False)
    usage_file.close()
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        start = time.monotonic()
        proc = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%U %S %M", "-o", usage_file.name] + args,
                                stdin=stdin, stdout=slave, stderr=subprocess.PIPE, cwd=cwd, env=env)
        os.close(slave)
        slave = None
        try:
            _, err = proc.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise RuntimeError("%s did not end within %d s" % (args[0], RUN_TIMEOUT))
        reader.join(timeout=RUN_TIMEOUT)
        wall = time.monotonic() - start
        if proc.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (args[0], proc.returncode, err[-500:].decode(errors="replace")))
        with open(usage_file.name) as f:
            user, system, rss_kib = f.read().split()[-3:]
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
        if stdin_path:
            stdin.close()
        os.remove(usage_file.name)
    return wall, float(user) + float(system), int(rss_kib) / 1024.0


class Case:
    def __init__(self, name, run, prepare=None, check=None, ours=False):
        self.name, self.run_fn, self.prepare, self.check, self.ours = name, run, prepare, check, ours
        self.runs = []

    def once(self):
        if self.prepare:
            self.prepare()
        r = self.run_fn()
        if self.check:
            self.check()
        self.runs.append(r)

    def median(self, i):
        return statistics.median(r[i] for r in self.runs)


def run_section(cases, rounds):
    for _ in range(rounds):
        for c in cases:
            c.once()


def loopback_throughput(total):
    """Bytes per second through one TCP connection on 127.0.0.1 (1 MiB writes)."""
    chunk = b"x" * (1 << 20)
    with socket.socket() as lst:
        lst.bind(("127.0.0.1", 0))
        lst.listen(1)
        got = [0]

        def sink():
            conn, _ = lst.accept()
            buf = bytearray(1 << 20)
            with conn:
                while True:
                    n = conn.recv_into(buf)
                    if not n:
                        break
                    got[0] += n

        t = threading.Thread(target=sink)
        t.start()
        with socket.create_connection(lst.getsockname()) as c:
            start = time.monotonic()
            sent = 0
            while sent < total:
                c.sendall(chunk)
                sent += len(chunk)
            c.shutdown(socket.SHUT_WR)
            t.join(timeout=300)
            wall = time.monotonic() - start
    return got[0] / wall


class CannedServer:
    """canned_reply_server on a free loopback port, answering every SELECT with
    the same `rows` rows from memory."""

    def __init__(self, binary, rows):
        self.proc = subprocess.Popen([binary, str(rows)], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        m = re.match(r"listening on 127\.0\.0\.1:(\d+) reply_bytes (\d+)", self.proc.stdout.readline().decode())
        if not m:
            self.stop()
            raise RuntimeError("canned_reply_server did not start")
        self.port, self.reply_bytes = int(m.group(1)), int(m.group(2))

    def drain(self):
        """Wall seconds for a plain reader to receive the whole reply (login and
        request included), in this process: the loopback figure of the same bytes."""
        with socket.create_connection(("127.0.0.1", self.port)) as c:
            c.sendall(b"login database = SYSTEM user='u' password='p' version = '202'")
            c.recv(1)
            text = b"select * from big;"
            start = time.monotonic()
            c.sendall(b"?" + len(text).to_bytes(4, "big") + text + b"\0" + bytes(4))
            buf = bytearray(1 << 20)
            got = 0
            while got < self.reply_bytes:
                n = c.recv_into(buf)
                if not n:
                    break
                got += n
            return time.monotonic() - start

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)


def memcpy_bandwidth(size, times):
    src = bytearray(os.urandom(1 << 20)) * (size >> 20)
    dst = bytearray(len(src))
    best = None
    for _ in range(times):
        start = time.perf_counter()
        dst[:] = src
        w = time.perf_counter() - start
        best = w if best is None or w < best else best
    return len(src) / best


# ---------------------------------------------------------------- the run

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="100,000 rows and 2,000 statements")
    ap.add_argument("--rows", type=int)
    ap.add_argument("--statements", type=int)
    ap.add_argument("--rounds", type=int, default=3, help="runs of each case; the median is printed")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-perf"))
    ap.add_argument("--no-build", action="store_true", help="use the programs already in --build-dir")
    ap.add_argument("--only", help="comma-separated sections: "
                    "select,formats,layouts,spool,export,load,statements,growth,alone")
    a = ap.parse_args()
    rows = a.rows or (100_000 if a.quick else 1_000_000)
    statements = a.statements or (2_000 if a.quick else 10_000)
    sections = set((a.only or "select,formats,layouts,spool,export,load,statements,growth,alone").split(","))

    ensure_tools()
    if not a.no_build:
        build(a.build_dir)
    vnconsole = os.path.abspath(os.path.join(a.build_dir, "vnconsole"))
    vnlite_bin = os.path.abspath(os.path.join(a.build_dir, "vnlite"))
    canned_bin = os.path.abspath(os.path.join(a.build_dir, "canned_reply_server"))

    root = tempfile.mkdtemp(prefix="vnbench-")
    os.chmod(root, 0o755)
    server = pg = canned = None
    table = []  # (section title, [cases], unit name, units per run)
    growth = []  # (rows, case)
    alone = None  # (case, reply bytes, drain wall seconds)
    try:
        pki = os.path.join(root, "pki")
        subprocess.run([os.path.join(ROOT, "scripts", "make-test-pki.sh"), pki], check=True, timeout=300,
                       stdout=subprocess.DEVNULL)
        data = os.path.join(root, "vnlite")
        os.makedirs(data)
        db = os.path.join(data, "SYSTEM.db")
        log("making %d rows" % rows)
        fill_rows(db, rows)
        rows_file = os.path.join(root, "rows.txt")
        with open(rows_file, "wb") as f:
            subprocess.run(["sqlite3", "-noheader", "-separator", "|", db, "select * from big"], stdout=f, check=True,
                           timeout=900)
        rows_bytes = os.path.getsize(rows_file)
        server = Vnlite(vnlite_bin, data, pki)
        log("starting PostgreSQL")
        pg = Postgres(root)
        pg.fill(rows)
        pg.run("vacuum analyze big")

        env = dict(os.environ, VNCONSOLE_LINE_EDITING="off")

        def script(name, text):
            path = os.path.join(root, name)
            with open(path, "w") as f:
                f.write(text)
            return path

        def console(mode, script_path, stdout_path=os.devnull, output=None, layout=None, on_pty=False):
            args = [vnconsole, mode, "127.0.0.1", str(server.port), "SYSTEM", "bench", PASSWORD]
            run_env = dict(env, VNCONSOLE_OUTPUT=output) if output else env
            if layout:
                run_env = dict(run_env, VNCONSOLE_LAYOUT=layout)
            if on_pty:
                return lambda: measure_pty(args, script_path, cwd=pki, env=run_env)
            return lambda: measure(args, script_path, stdout_path, cwd=pki, env=run_env)

        def psql(*extra, on_pty=False):
            if on_pty:
                # At a terminal psql would start a pager.
                return lambda: measure_pty(pg.psql + ["-P", "pager=off"] + list(extra))
            return lambda: measure(pg.psql + list(extra))

        def sqlite(*commands, stdin_path=None):
            return lambda: measure(["sqlite3"] + list(commands), stdin_path)

        out_file = os.path.join(root, "out.txt")

        def lines_of(path, expect):
            def check():
                with open(path, "rb") as f:
                    n = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
                if n < expect:
                    raise RuntimeError("%s holds %d lines, not %d" % (path, n, expect))
                os.remove(path)
            return check

        def remove(path):
            return lambda: os.path.exists(path) and os.remove(path)

        query = "select * from big"
        sel = script("select.sql", "%s;\nexit\n" % query)

        if "select" in sections:
            log("select to /dev/null")
            cases = [Case("vnconsole plain", console("NSSL", sel), ours=True),
                     Case("vnconsole own cipher", console("ssl", sel), ours=True),
                     Case("vnconsole TLS", console("TLS", sel), ours=True),
                     Case("vnconsole NTLS", console("GMSSL", sel), ours=True),
                     Case("psql (aligned)", psql("-c", query)),
                     Case("psql -A -t", psql("-A", "-t", "-c", query)),
                     Case("sqlite3", sqlite(db, query))]
            run_section(cases, a.rounds)
            table.append(("select %d rows to /dev/null" % rows, cases, "rows/s", rows))

        if "formats" in sections:
            log("select as csv, tsv and json to /dev/null")
            cases = [Case("vnconsole table", console("NSSL", sel), ours=True)]
            cases += [Case("vnconsole %s" % f, console("NSSL", sel, output=f), ours=True) for f in ("csv", "tsv", "json")]
            cases += [Case("psql --csv", psql("--csv", "-c", query)),
                      Case("sqlite3 -csv -header", sqlite("-csv", "-header", db, query))]
            run_section(cases, a.rounds)
            table.append(("select %d rows in the row formats to /dev/null" % rows, cases, "rows/s", rows))

        if "layouts" in sections:
            for on_pty, where in ((False, "/dev/null"), (True, "a 120x24 pty")):
                log("select in the layouts to %s" % where)
                suffix = " (pty)" if on_pty else ""
                cases = [Case("vnconsole layout table" + suffix, console("NSSL", sel, on_pty=on_pty), ours=True)]
                cases += [Case("vnconsole %s%s" % (l, suffix), console("NSSL", sel, layout=l, on_pty=on_pty), ours=True)
                          for l in ("aligned", "vertical")]
                cases += [Case("psql (aligned)" + suffix, psql("-c", query, on_pty=on_pty)),
                          Case("psql -x (vertical)" + suffix, psql("-x", "-c", query, on_pty=on_pty))]
                run_section(cases, a.rounds)
                table.append(("select %d rows in the layouts to %s" % (rows, where), cases, "rows/s", rows))
            log("layouts at ten times the rows")
            subprocess.run(["sqlite3", db, "create table if not exists ten (x integer); delete from ten; "
                            "insert into ten values (1),(2),(3),(4),(5),(6),(7),(8),(9),(10);"], check=True, timeout=60)
            tenfold = script("tenfold.sql", "select big.* from big, ten;\nexit\n")
            cases = [Case("vnconsole %s %d rows" % (l, rows * 10), console("NSSL", tenfold, layout=l), ours=True)
                     for l in ("aligned", "vertical")]
            run_section(cases, 1)
            table.append(("the layouts at %d rows to /dev/null (one run)" % (rows * 10), cases, "rows/s", rows * 10))

        if "spool" in sections:
            log("select spooled to a file")
            spool = script("spool.sql", "spool %s\n%s;\nspool off\nexit\n" % (out_file, query))
            cases = [Case("vnconsole SPOOL", console("NSSL", spool), prepare=remove(out_file),
                          check=lines_of(out_file, rows), ours=True),
                     Case("psql -o (aligned)", psql("-o", out_file, "-c", query), check=lines_of(out_file, rows)),
                     Case("psql -A -t -o", psql("-A", "-t", "-o", out_file, "-c", query), check=lines_of(out_file, rows)),
                     Case("sqlite3 .output", sqlite(db, ".output %s" % out_file, query), check=lines_of(out_file, rows))]
            run_section(cases, a.rounds)
            table.append(("the same select spooled to a file", cases, "rows/s", rows))

        if "export" in sections:
            log("export")
            exp = script("export.sql", "%s >$ %s;\nexit\n" % (query, out_file))
            cases = [Case("vnconsole >$", console("NSSL", exp), prepare=remove(out_file),
                          check=lines_of(out_file, rows), ours=True),
                     Case("psql \\copy (select) to", psql("-c", "\\copy (%s) to '%s'" % (query, out_file)),
                          check=lines_of(out_file, rows)),
                     Case("sqlite3 .output (list |)", sqlite(db, ".mode list", ".separator |", ".output %s" % out_file,
                                                           query), check=lines_of(out_file, rows))]
            run_section(cases, a.rounds)
            table.append(("export %d rows to a '|' file" % rows, cases, "rows/s", rows))

        if "load" in sections:
            log("load")
            fresh = script("fresh.sql", "drop table if exists t;\ncreate table t %s;\nexit\n" % ROW_SCHEMA)
            tabldr = script("tabldr.sql", "tabldr table=t datafile=%s ft='|' rt=X'0a' log=%s errlog=%s\nexit\n"
                            % (rows_file, os.path.join(root, "load.log"), os.path.join(root, "err.log")))
            load_out = os.path.join(root, "load-out.txt")
            import_db = os.path.join(root, "import.db")

            def vn_fresh():
                console("NSSL", fresh)()

            def vn_loaded():
                with open(load_out, "rb") as f:
                    if b"Sucessed" not in f.read():
                        raise RuntimeError("TABLDR did not succeed")

            def sqlite_fresh():
                for suffix in ("", "-journal", "-wal", "-shm"):
                    if os.path.exists(import_db + suffix):
                        os.remove(import_db + suffix)
                subprocess.run(["sqlite3", import_db, "create table t %s;" % ROW_SCHEMA], check=True, timeout=60)

            cases = [Case("vnconsole TABLDR", console("NSSL", tabldr, load_out), prepare=vn_fresh, check=vn_loaded,
                          ours=True),
                     Case("psql \\copy from", psql("-c", "\\copy t from '%s' with (format text, delimiter '|')" % rows_file),
                          prepare=lambda: pg.run("drop table if exists t; create table t %s" % ROW_SCHEMA)),
                     Case("sqlite3 .import", sqlite(import_db, ".mode list", ".separator |", ".import %s t" % rows_file),
                          prepare=sqlite_fresh)]
            run_section(cases, a.rounds)
            table.append(("load the %.0f MB '|' file" % (rows_bytes / 1e6), cases, "rows/s", rows))

        if "statements" in sections:
            log("small statements")
            body = "".join("insert into s values (%d, 'name %d');\n" % (i, i) for i in range(statements))
            stmts = script("statements.sql", body)
            piped = script("piped.sql", body + "exit\n")
            execfile2 = script("execfile2.sql", "execfile2 %s\nexit\n" % stmts)
            lite_db = os.path.join(root, "statements.db")
            lite_script = script("sqlite-statements.sql", "pragma journal_mode=wal;\npragma synchronous=normal;\n" + body)
            fresh_s = script("fresh-s.sql", "drop table if exists s;\ncreate table s (i integer, t varchar(20));\nexit\n")

            def sqlite_fresh_s():
                for suffix in ("", "-journal", "-wal", "-shm"):
                    if os.path.exists(lite_db + suffix):
                        os.remove(lite_db + suffix)
                subprocess.run(["sqlite3", lite_db, "create table s (i integer, t varchar(20));"], check=True, timeout=60)

            vn_fresh_s = console("NSSL", fresh_s)
            pg_fresh_s = lambda: pg.run("drop table if exists s; create table s (i integer, t varchar(20))")  # noqa: E731
            cases = [Case("vnconsole EXECFILE2", console("NSSL", execfile2), prepare=vn_fresh_s, ours=True),
                     Case("vnconsole piped script", console("NSSL", piped), prepare=vn_fresh_s, ours=True),
                     Case("psql -f", psql("-f", stmts), prepare=pg_fresh_s),
                     Case("sqlite3 < file", sqlite(lite_db, stdin_path=lite_script), prepare=sqlite_fresh_s)]
            run_section(cases, a.rounds)
            table.append(("%d small statements (inserts) from a script" % statements, cases, "stmts/s", statements))

        if "growth" in sections:
            log("growth")
            subprocess.run(["sqlite3", db, "create table if not exists ten (x integer); delete from ten; "
                            "insert into ten values (1),(2),(3),(4),(5),(6),(7),(8),(9),(10);"], check=True, timeout=60)
            for n, q in ((rows // 10, "%s limit %d" % (query, rows // 10)), (rows, query),
                         (rows * 10, "select big.* from big, ten")):
                growth.append((n, Case("vnconsole %d rows" % n, console("NSSL", script("growth-%d.sql" % n,
                                                                                      "%s;\nexit\n" % q)),
                                       ours=True)))
            run_section([c for _, c in growth], a.rounds)

        if "alone" in sections:
            log("console alone")
            canned = CannedServer(canned_bin, rows)
            args = [vnconsole, "NSSL", "127.0.0.1", str(canned.port), "SYSTEM", "bench", "x"]
            case = Case("vnconsole (canned reply)", lambda: measure(args, sel, env=env), ours=True)
            # The same process without the select: start, login and exit,
            # which the plain reader does not pay.
            idle = Case("vnconsole login and exit", lambda: measure(args, script("exit.sql", "exit\n"), env=env),
                        ours=True)
            drains = []
            for _ in range(a.rounds):
                idle.once()
                case.once()
                drains.append(canned.drain())
            alone = (case, idle, canned.reply_bytes, statistics.median(drains))

        log("machine limits")
        tcp = loopback_throughput((256 if a.quick else 1024) << 20)
        mem = memcpy_bandwidth((64 if a.quick else 256) << 20, 5)
    finally:
        if canned is not None:
            canned.stop()
        if server is not None:
            server.stop()
        if pg is not None:
            pg.stop()
        shutil.rmtree(root, ignore_errors=True)

    load = os.getloadavg()
    print("vnconsole benchmark: %d rows of (integer, bigint, varchar(20), numeric(10,2), timestamp); "
          "median of %d runs; %d cores, load average %.1f" % (rows, a.rounds, os.cpu_count(), load[0]))
    print("ratio = wall time / fastest peer's wall time in the section; cpu = user+sys of that client process alone")
    print()
    fmt = "%-28s %9s %7s %12s %9s %9s"
    print(fmt % ("case", "wall s", "ratio", "per second", "cpu s", "peak MiB"))
    figures = {}
    for title, cases, unit, units in table:
        print("-- %s (%s)" % (title, unit))
        best = min((c.median(0) for c in cases if not c.ours), default=None)
        for c in cases:
            wall, cpu, rss = c.median(0), c.median(1), c.median(2)
            figures[c.name] = (wall, cpu, rss)
            print(fmt % (c.name, "%.3f" % wall, "%.2f" % (wall / best) if best else "-", "%.0f" % (units / wall),
                         "%.3f" % cpu, "%.1f" % rss))
    if growth:
        print("-- how the select grows (one process each; per M rows = per 1,000,000 rows)")
        gfmt = "%-28s %9s %9s %9s %13s %13s"
        print(gfmt % ("rows", "wall s", "cpu s", "peak MiB", "wall/M rows", "cpu/M rows"))
        for n, c in growth:
            wall, cpu, rss = c.median(0), c.median(1), c.median(2)
            figures[c.name] = (wall, cpu, rss)
            print(gfmt % ("{:,}".format(n), "%.3f" % wall, "%.3f" % cpu, "%.1f" % rss, "%.3f" % (wall * 1e6 / n),
                          "%.3f" % (cpu * 1e6 / n)))
    if alone:
        case, idle, reply_bytes, drain = alone
        print("-- the console alone: %d rows (%.1f MB) from canned_reply_server" % (rows, reply_bytes / 1e6))
        for c in (case, idle):
            wall, cpu, rss = c.median(0), c.median(1), c.median(2)
            figures[c.name] = (wall, cpu, rss)
            print(fmt % (c.name, "%.3f" % wall, "-", "-", "%.3f" % cpu, "%.1f" % rss))
        own = case.median(0) - idle.median(0)
        print("%-28s %9.3f %7s %12.0f" % ("  the select itself", own, "-", rows / own))
        print("%-28s %9.3f %7s %12.0f  (a plain reader of the same reply)" % ("loopback TCP reader", drain, "-",
                                                                             rows / drain))
        print("  console %.0f MB/s, loopback %.0f MB/s: the console runs at %.2f of loopback"
              % (reply_bytes / own / 1e6, reply_bytes / drain / 1e6, drain / own))
    print("-- limits of this machine")
    print("%-28s %9.0f MB/s" % ("loopback TCP (one stream)", tcp / 1e6))
    print("%-28s %9.0f MB/s" % ("memory copy", mem / 1e6))

    def target(text, value, limit, at_most=True):
        if value is None:
            return
        ok = value <= limit if at_most else value >= limit
        print("  %-58s %6.2f  %s %.2f  %s" % (text, value, "<=" if at_most else ">=", limit, "met" if ok else "NOT met"))

    def ratio(a_name, b_name, i=0):
        if a_name in figures and b_name in figures:
            return figures[a_name][i] / figures[b_name][i]
        return None

    print()
    print("targets")
    target("select wall / psql -A -t", ratio("vnconsole plain", "psql -A -t"), 0.5)
    target("select wall / sqlite3", ratio("vnconsole plain", "sqlite3"), 0.8)
    target("select CPU / psql -A -t CPU", ratio("vnconsole plain", "psql -A -t", 1), 0.2)
    target("select CPU / sqlite3 CPU", ratio("vnconsole plain", "sqlite3", 1), 0.3)
    target("select peak memory / psql -A -t", ratio("vnconsole plain", "psql -A -t", 2), 0.75)
    target("own cipher / plain (select wall)", ratio("vnconsole own cipher", "vnconsole plain"), 1.05)
    target("TLS / plain (select wall)", ratio("vnconsole TLS", "vnconsole plain"), 1.3)
    target("NTLS / plain (select wall)", ratio("vnconsole NTLS", "vnconsole plain"), 1.3)
    target("SPOOL wall / sqlite3 .output", ratio("vnconsole SPOOL", "sqlite3 .output"), 2.0)
    for f in ("csv", "tsv", "json"):
        target("%s / table (select wall)" % f, ratio("vnconsole " + f, "vnconsole table"), 1.2)
    r = ratio("psql \\copy (select) to", "vnconsole >$")
    target("export rows/s / psql \\copy to", r, 1.2, at_most=False)
    if "vnconsole TABLDR" in figures:
        wall, cpu, _ = figures["vnconsole TABLDR"]
        target("load: vnconsole CPU / elapsed", cpu / wall, 0.10)
    target("load wall / sqlite3 .import", ratio("vnconsole TABLDR", "sqlite3 .import"), 0.8)
    target("load wall / psql \\copy from", ratio("vnconsole TABLDR", "psql \\copy from"), 1.0)
    target("statements/s (EXECFILE2) / psql -f", ratio("psql -f", "vnconsole EXECFILE2"), 2.0, at_most=False)
    target("statements/s (piped) / psql -f", ratio("psql -f", "vnconsole piped script"), 2.0, at_most=False)
    if growth:
        peaks = {n: figures[c.name][2] for n, c in growth}
        small, mid, large = sorted(peaks)
        target("peak MiB at %s rows" % "{:,}".format(mid), peaks[mid], 32.0)
        target("peak MiB at %s rows" % "{:,}".format(large), peaks[large], 32.0)
        target("peak MiB: %s rows minus %s rows" % ("{:,}".format(large), "{:,}".format(mid)),
               abs(peaks[large] - peaks[mid]), 8.0)
    if alone:
        case, idle, _, drain = alone
        target("console alone / loopback (MB/s)", drain / (case.median(0) - idle.median(0)), 0.2, at_most=False)
    for suffix in ("", " (pty)"):
        for l in ("aligned", "vertical"):
            ours = "vnconsole %s%s" % (l, suffix)
            where = "pty" if suffix else "/dev/null"
            target("%s / table, wall (%s)" % (l, where), ratio(ours, "vnconsole layout table" + suffix), 1.3)
            target("%s / table, CPU (%s)" % (l, where), ratio(ours, "vnconsole layout table" + suffix, 1), 1.3)
            peer = "psql (aligned)" if l == "aligned" else "psql -x (vertical)"
            target("%s / %s, wall (%s)" % (l, peer, where), ratio(ours, peer + suffix), 0.5)
            target("%s / %s, CPU (%s)" % (l, peer, where), ratio(ours, peer + suffix, 1), 1.0)
            if ours in figures:
                target("peak MiB of %s (%s, %s rows)" % (l, where, "{:,}".format(rows)), figures[ours][2], 32.0)
    for l in ("aligned", "vertical"):
        name = "vnconsole %s %d rows" % (l, rows * 10)
        if name in figures:
            target("peak MiB of %s at %s rows" % (l, "{:,}".format(rows * 10)), figures[name][2], 32.0)
    for name in ("vnconsole >$", "vnconsole TABLDR"):
        if name in figures:
            print("  %-58s %6.1f MiB" % ("peak memory of " + name, figures[name][2]))


if __name__ == "__main__":
    sys.exit(main())
