"""Bounded load on vnlite: 32 sessions at once mixing inserts, queries,
updates, cursors and stream loads for 60 seconds (VN_SOAK_SECONDS shortens it
for a quick local run). Every committed row is accounted for, no session sees
an error beyond the expected ones, and vnlite's memory stays flat."""
import os
import sqlite3
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vnharness import VNLITE, Server  # noqa: E402

SESSIONS = 32
SECONDS = float(os.environ.get("VN_SOAK_SECONDS", "60"))
LOAD_ROWS = 40  # good records per stream load; each load also carries one bad record
MAX_OPS = 100000  # per session, a second bound beside the time


class Reply:
    def __init__(self):
        self.rows = []
        self.errors = []
        self.count = 0


class Client:
    """The plain protocol, as the console speaks it."""

    def __init__(self, port, user, password):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.s.sendall(("login database = SYSTEM user='%s' password='%s' auto_commit = 'on' version = '202'"
                        % (user, password)).encode())
        status = self.exact(1)
        if status != b"K":
            raise RuntimeError("login refused: %r" % status)

    def exact(self, n):
        data = b""
        while len(data) < n:
            got = self.s.recv(n - len(data))
            if not got:
                raise EOFError("server closed")
            data += got
        return data

    def int32(self):
        return struct.unpack(">i", self.exact(4))[0]

    def text(self):
        return self.exact(self.int32())

    def run(self, sql):
        b = sql.encode()
        self.s.sendall(b"?" + struct.pack(">i", len(b)) + b + b"\x00" + struct.pack(">i", 0))
        reply = Reply()
        columns = 0
        while True:
            m = self.exact(1)
            if m == b"K":
                return reply
            if m == b"$":
                self.exact(4)
                return reply
            if m == b"A":
                columns = self.int32()
                for _ in range(columns):
                    self.text()
                    self.exact(12)
            elif m == b"R":
                reply.rows.append([self.text() for _ in range(columns)])
            elif m in (b"U", b"D"):
                reply.count += self.int32()
            elif m == b"I":
                self.text()
                reply.count += 1
            elif m in (b"E", b"F", b"W"):
                reply.errors.append(self.text().decode(errors="replace"))
            elif m == b"M":
                self.text()
            elif m == b"O":
                self.exact(4)
                n = self.int32()
                if n > 0:
                    self.exact(n)
            else:
                raise RuntimeError("unknown marker %r" % m)

    def load(self, table, records):
        """A stream load in append mode, as the console's loader runs it.
        Returns (bad-row warnings, errors). The records are few and small, so
        they all go out before the replies are read."""
        sql = ("LOAD APPEND TABLE %s  FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'  "
               "PARALLEL 0,0 ;" % table).encode()
        self.s.sendall(b"?" + struct.pack(">i", len(sql)) + sql + b"\x00" + struct.pack(">i", 0))
        if self.exact(1) == b"E":
            text = self.text().decode(errors="replace")
            self.exact(1)
            return [], [text]
        self.s.sendall(bytes(8))
        self.exact(8)
        block = b"".join(struct.pack(">i", len(r)) + r for r in records)
        self.s.sendall(struct.pack(">ii", len(records), len(block)) + block + struct.pack(">i", 0))
        warnings, errors = [], []
        while True:
            kind = self.exact(1)
            if kind == b"K":
                return warnings, errors
            if kind == b"W":
                warnings.append(self.text().decode(errors="replace"))
            elif kind == b"E":
                errors.append(self.text().decode(errors="replace"))

    def close(self):
        self.s.close()


def number(cell):
    if len(cell) == 8:
        return struct.unpack(">q", cell)[0]
    if len(cell) == 4:
        return struct.unpack(">i", cell)[0]
    return int(cell.decode())


def sanitized(program):
    """Whether the program carries a sanitizer runtime: its memory figures then
    tell of the sanitizer's shadow and quarantine more than of the program."""
    with open(program, "rb") as f:
        data = f.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class LoadSoak(unittest.TestCase):
    def test_thirty_two_sessions(self):
        with Server(extra_args=["--max-sessions", "40"]) as srv:
            setup = Client(srv.port, srv.user, srv.password)
            self.assertEqual(setup.run("create table t(s int, n int, v varchar(40))").errors, [])
            # Each session works on its own rows: with the index a statement
            # touches only those, so the write lock is held for a short time
            # however large the table grows.
            self.assertEqual(setup.run("create index t_s_n on t(s, n)").errors, [])
            setup.close()
            inserted = [0] * SESSIONS
            loads = [0] * SESSIONS
            failures = []
            rss = []
            deadline = time.monotonic() + SECONDS

            def session(k):
                try:
                    c = Client(srv.port, srv.user, srv.password)
                    ops = 0
                    while time.monotonic() < deadline and ops < MAX_OPS:
                        step = ops % 7
                        if step in (0, 1):
                            r = c.run("insert into t values(%d, %d, 'session %d row %d')" % (k, inserted[k], k, inserted[k]))
                            if r.errors or r.count != 1:
                                failures.append((k, "insert", r.errors))
                            else:
                                inserted[k] += 1
                        elif step == 2:
                            r = c.run("select count(*) from t where s = %d" % k)
                            if r.errors or number(r.rows[0][0]) != inserted[k]:
                                failures.append((k, "count", r.errors, r.rows))
                        elif step == 3:
                            r = c.run("update t set v = 'updated' where s = %d and n = 0" % k)
                            if r.errors:
                                failures.append((k, "update", r.errors))
                        elif step == 4:
                            name = "c%d" % k
                            for sql in ("declare %s cursor for select n from t where s = %d" % (name, k),
                                        "open %s" % name, "fetch 5 from %s" % name, "close %s" % name):
                                r = c.run(sql)
                                if r.errors:
                                    failures.append((k, sql, r.errors))
                        elif step == 5:
                            r = c.run("select * from nosuch_%d" % k)
                            if not r.errors:  # the one expected error
                                failures.append((k, "missing table answered"))
                        else:
                            # The next LOAD_ROWS numbers of the session, and one
                            # record with too few fields: the expected warning.
                            first = inserted[k]
                            records = [b"%d|%d|load %d|" % (k, first + i, first + i) for i in range(LOAD_ROWS)]
                            records.insert(LOAD_ROWS // 2, b"%d|" % k)
                            warnings, errors = c.load("t", records)
                            if errors or len(warnings) != 1:
                                failures.append((k, "load", warnings, errors))
                            else:
                                inserted[k] += LOAD_ROWS
                                loads[k] += 1
                        ops += 1
                    c.close()
                except Exception as e:  # noqa: BLE001 - reported as a failure of the session
                    failures.append((k, "session", repr(e)))

            threads = [threading.Thread(target=session, args=(k,)) for k in range(SESSIONS)]
            for t in threads:
                t.start()
            while any(t.is_alive() for t in threads):
                rss.append(rss_kib(srv.proc.pid))
                threads[0].join(timeout=1)
            for t in threads:
                t.join(timeout=SECONDS + 120)
            self.assertEqual(failures[:5], [])
            db = sqlite3.connect(os.path.join(srv.data_dir, "SYSTEM.db"))
            for k in range(SESSIONS):
                got = [r[0] for r in db.execute("select n from t where s = ? order by n", (k,))]
                self.assertEqual(got, list(range(inserted[k])), "session %d" % k)
            db.close()
            total = sum(inserted)
            self.assertGreater(total, SESSIONS)
            self.assertTrue(all(loads), loads)
            # Memory flat: the second half of the run grows by less than a
            # quarter over the first half's peak (SQLite's cache fills early).
            half = len(rss) // 2
            if half >= 2 and not sanitized(VNLITE):
                self.assertLess(max(rss[half:]), max(rss[:half]) * 1.25 + 8192, rss)
            print("load: %d sessions, %.0f s, %d rows committed (%d by %d stream loads), vnlite RSS %d..%d KiB"
                  % (SESSIONS, SECONDS, total, sum(loads) * LOAD_ROWS, sum(loads), min(rss or [0]), max(rss or [0])),
                  file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
