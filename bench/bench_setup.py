"""What the benchmark scripts share: a free loopback port, vnlite started on a
data directory with the admin user bench, the installed PostgreSQL, the rows of
run_all.py in a SQLite file, and for the single-case scripts the 1,000,000-row
table of five columns in a SQLite file served by vnlite and the same rows in a
throw-away PostgreSQL cluster."""
import argparse
import contextlib
import os
import re
import shutil
import socket
import subprocess
import tempfile

PASSWORD = "bench-" + os.urandom(6).hex()
COLUMNS = "id integer, name varchar(20), amount double precision, total bigint, note varchar(30)"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fill_sqlite(path, rows):
    sql = ("create table big (%s);"
           "with recursive c(x) as (select 1 union all select x + 1 from c where x < %d) "
           "insert into big select x, 'name' || x, x * 1.25, x * 1000003, 'note number ' || (x %% 977) from c;"
           % (COLUMNS.replace("double precision", "double"), rows))
    subprocess.run(["sqlite3", path, sql], check=True)


# The rows of run_all.py and win64_select.py: integer, bigint, varchar(20),
# numeric(10,2) and timestamp.
ROW_SCHEMA = "(a integer, b bigint, c varchar(20), d numeric(10,2), e timestamp)"


def fill_rows(path, rows):
    sql = ("create table big %s;"
           "with recursive c(x) as (select 1 union all select x + 1 from c where x < %d) "
           "insert into big select x, x * 1000003, 'name' || x, (x %% 10000000) / 100.0, "
           "datetime(1600000000 + x * 37, 'unixepoch') from c;" % (ROW_SCHEMA, rows))
    subprocess.run(["sqlite3", path, sql], check=True, timeout=900)


def pg_bindir():
    """The programs of the newest installed PostgreSQL (15 when there), or None."""
    base = "/usr/lib/postgresql"
    versions = sorted(os.listdir(base)) if os.path.isdir(base) else []
    if not versions:
        return None
    return "%s/%s/bin" % (base, "15" if "15" in versions else versions[-1])


def start_vnlite(vnlite, data, extra_args=()):
    """vnlite on a free loopback port with the user bench; returns (process, port)."""
    env = dict(os.environ, VNLITE_PASSWORD=PASSWORD)
    subprocess.run([vnlite, "--data", data, "--add-user", "bench", "--admin"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=60)
    proc = subprocess.Popen([vnlite, "--data", data, "--listen", "127.0.0.1:0"] + list(extra_args),
                            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    line = proc.stdout.readline().decode()
    m = re.match(r"vnlite listening on 127\.0\.0\.1:(\d+)", line)
    if not m:
        proc.terminate()
        raise RuntimeError("vnlite did not start: %r" % line)
    return proc, int(m.group(1))


def start_postgres(root, rows, over_tcp):
    """A private cluster in `root`, run as the postgres user when started as root:
    on 127.0.0.1 only when over_tcp, else on a Unix socket in `root` only.
    Returns (bindir, pgdata, psql command, user), or None without PostgreSQL."""
    bindir = pg_bindir()
    if not bindir:
        return None
    pgdata = os.path.join(root, "pg")
    os.makedirs(pgdata)
    user = "postgres" if os.geteuid() == 0 else None
    if user:
        shutil.chown(root, user)
        shutil.chown(pgdata, user)
    subprocess.run([bindir + "/initdb", "-D", pgdata, "-A", "trust", "-U", "bench"], check=True,
                   stdout=subprocess.DEVNULL, user=user)
    if over_tcp:
        port = free_port()
        listen = "-c listen_addresses=127.0.0.1 -p %d" % port
        psql = ["psql", "-h", "127.0.0.1", "-p", str(port), "-U", "bench", "-d", "postgres", "-q"]
    else:
        listen = "-c listen_addresses=''"
        psql = ["psql", "-h", root, "-U", "bench", "-d", "postgres", "-q"]
    subprocess.run([bindir + "/pg_ctl", "-D", pgdata, "-w", "-l", os.path.join(root, "pg.log"), "-o",
                    "-k %s %s" % (root, listen), "start"], check=True, stdout=subprocess.DEVNULL, user=user)
    sql = ("create table big (%s);"
           "insert into big select x, 'name' || x, x * 1.25, x::bigint * 1000003, 'note number ' || (x %% 977) "
           "from generate_series(1, %d) x;" % (COLUMNS, rows))
    subprocess.run(psql + ["-c", sql], check=True, stdout=subprocess.DEVNULL, user=user)
    return bindir, pgdata, psql, user


def arguments():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vnconsole", default="build/vnconsole")
    ap.add_argument("--vnlite", default="build/vnlite")
    ap.add_argument("--rows", type=int, default=1000000)
    ap.add_argument("--repeat", type=int, default=3, help="runs per client; the best is kept")
    return ap.parse_args()


@contextlib.contextmanager
def servers(a, prefix, over_tcp):
    """vnlite and PostgreSQL with the rows, in a temporary folder that goes with
    them at the end. Yields (folder, vnconsole command line, PostgreSQL or None)."""
    root = tempfile.mkdtemp(prefix=prefix)
    os.chmod(root, 0o755)
    vnlite_proc = None
    pg = None
    try:
        data = os.path.join(root, "vnlite")
        os.makedirs(data)
        fill_sqlite(os.path.join(data, "SYSTEM.db"), a.rows)
        vnlite_proc, port = start_vnlite(a.vnlite, data)
        pg = start_postgres(root, a.rows, over_tcp)
        yield root, [a.vnconsole, "NSSL", "127.0.0.1", str(port), "SYSTEM", "bench", PASSWORD], pg
    finally:
        if vnlite_proc is not None:
            vnlite_proc.terminate()
            vnlite_proc.wait()
        if pg is not None:
            bindir, pgdata, _, user = pg
            subprocess.run([bindir + "/pg_ctl", "-D", pgdata, "-w", "-m", "fast", "stop"],
                           stdout=subprocess.DEVNULL, user=user)
        shutil.rmtree(root, ignore_errors=True)
