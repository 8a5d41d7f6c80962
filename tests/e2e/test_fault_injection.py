"""Faults between the console and vnlite: a proxy on loopback cuts the
connection after N bytes in either direction, or the server is restarted. The
console must neither crash nor hang, must say what happened, reconnect where a
statement was lost, and leave exactly the committed rows behind."""
import os
import sqlite3
import sys
import unittest

import pexpect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultproxy import FaultProxy  # noqa: E402
from vnharness import Console, Server, TranscriptCase  # noqa: E402

LOST = b"Net disconnect,reconnect.\r\n\r\nConnect ok.\r\n"


class Via:
    """The server as the console sees it: behind the proxy."""

    def __init__(self, server, proxy):
        self.port = proxy.port
        self.user = server.user
        self.password = server.password


def committed(server, query="select a from t order by a"):
    db = sqlite3.connect(os.path.join(server.data_dir, "SYSTEM.db"))
    try:
        return [r[0] for r in db.execute(query).fetchall()]
    finally:
        db.close()


class FaultCase(TranscriptCase):
    def setUp(self):
        self.server = Server().start()
        self.proxy = FaultProxy(self.server.port).start()
        self.consoles = []

    def tearDown(self):
        for c in self.consoles:
            c.close()
        self.proxy.close()
        self.server.stop()

    def console(self, **kw):
        c = Console(Via(self.server, self.proxy), **kw)
        self.consoles.append(c)
        return c

    def table(self, con, rows=()):
        con.run("create table t(a int, b varchar(40));")
        for a in rows:
            con.run("insert into t values(%d, 'row %d');" % (a, a))


class LoginFaults(FaultCase):
    def test_cut_login_falls_back_to_the_prompts(self):
        # Console to server: inside the login text. Server to console: before the status.
        for direction, after in (("up", 30), ("up", 1), ("down", 0)):
            with self.subTest(direction=direction, after=after):
                self.proxy.arm(direction, cut_after=after)
                con = self.console(login=False)
                con.expect_exact(b"Please input server URL:")
                self.assertNotIn(b"Connect ok.", con.transcript)
                con.close()
        self.assertEqual(self.proxy.cuts, 3)
        # The server is unharmed: a clean login still works.
        con = self.console()
        self.assertIn(b"Execute successful.", con.run("create table x(a int);"))


class StatementFaults(FaultCase):
    def test_lost_request_is_sent_again_once(self):
        con = self.console()
        self.table(con, [1])
        for after in (1, 5, 20):  # marker, length, statement text
            with self.subTest(after=after):
                self.proxy.arm("up", cut_after=after)
                out = con.run("insert into t values(%d, 'again');" % (after + 100))
                self.assertTrue(out.startswith(LOST), out)
                self.assertIn(b"Total 1 records effected.", out)
        self.assertEqual(committed(self.server), [1, 101, 105, 120])

    def test_cut_column_descriptor_then_rows(self):
        con = self.console()
        self.table(con, [1, 2, 3])
        # 12 bytes: "A", the column count and part of the first name. The
        # statement is lost before any row: the console reconnects and runs it again.
        self.proxy.arm("down", cut_after=12)
        out = con.run("select a, b from t order by a;")
        self.assertTrue(out.startswith(LOST), out)
        self.assertIn(b"Total 3 records.", out)
        # Inside the row stream: the rows that arrived are shown; the next
        # statement finds the connection gone and reconnects.
        self.proxy.arm("down", cut_after=75)
        out = con.run("select a, b from t order by a;")
        self.assertIn(b"1 | row 1|", out)
        self.assertNotIn(b"3 | row 3|", out)
        out = con.run("select count(*) from t;")
        self.assertTrue(out.startswith(LOST), out)
        self.assertIn(b"3 |", out)
        self.assertEqual(committed(self.server), [1, 2, 3])

    def test_corrupted_byte_does_not_hang_or_crash(self):
        con = self.console()
        self.table(con, [1, 2])
        # A marker turned into an unknown one, a count or a length turned
        # huge, a value changed; the connection then breaks. The console
        # reads what came, gives the connection up and reconnects.
        for offset in (0, 2, 5, 20, 40):
            with self.subTest(offset=offset):
                self.proxy.arm("down", corrupt_at=offset, then_cut=True)
                con.run("select a, b from t order by a;")
                out = con.run("select count(*) from t;")
                self.assertIn(b"2 |", out)
        self.assertEqual(committed(self.server), [1, 2])


class UncommittedWork(FaultCase):
    def test_server_restart_replays_uncommitted_changes_once(self):
        con = self.console()
        self.table(con)
        con.run("set auto_commit off")
        con.run("insert into t values(1, 'one');")
        con.run("insert into t values(2, 'two');")
        self.server.restart()
        out = con.run("insert into t values(3, 'three');")
        self.assertTrue(out.startswith(LOST), out)
        self.assertIn(b"Execute successful.", con.run("commit;"))
        self.assertEqual(committed(self.server), [1, 2, 3])

    def test_cut_request_replays_uncommitted_changes_once(self):
        con = self.console()
        self.table(con)
        con.run("set auto_commit off")
        con.run("insert into t values(1, 'one');")
        con.run("update t set b = 'uno' where a = 1;")
        self.proxy.arm("up", cut_after=10)
        out = con.run("insert into t values(2, 'two');")
        self.assertTrue(out.startswith(LOST), out)
        # Nothing reached the table before the commit.
        self.assertEqual(committed(self.server), [])
        con.run("commit;")
        self.assertEqual(committed(self.server), [1, 2])
        self.assertEqual(committed(self.server, "select b from t order by a"), ["uno", "two"])


class LoadFaults(FaultCase):
    def write(self, con, name, rows):
        path = os.path.join(con.cwd, name)
        with open(path, "w") as f:
            for i in rows:
                f.write("%d|r%d\n" % (i, i))
        return path

    def test_cut_load_is_reported_and_nothing_half_loaded_stays(self):
        con = self.console()
        self.table(con)
        path = self.write(con, "d.txt", range(1, 20001))
        load = "tabldr table=t datafile=%s ft='|' rt=X'0a'" % path
        # Inside the LOAD statement, inside a data chunk, inside the reply to
        # the statement and inside the stream's start.
        for direction, after, said in (("up", 200, b"Load table t failed\r\n"),
                                       ("up", 60000, b"Load table t failed\r\n"),
                                       ("down", 3, b"reconnected...\r\n"),
                                       ("down", 9, b"reconnected...\r\n")):
            with self.subTest(direction=direction, after=after):
                self.proxy.arm(direction, cut_after=after)
                out = con.run(load, timeout=120)
                self.assertIn(said, out)
                self.assertNotIn(b"Sucessed", out)
                self.assertIn(b"Total 1 records.", con.run("select count(*) from t;"))
                self.assertEqual(committed(self.server), [])
        # A whole load afterwards: every row once.
        out = con.run(load, timeout=120)
        self.assertIn(b"Load table t Sucessed", out)
        self.assertEqual(committed(self.server), list(range(1, 20001)))

if __name__ == "__main__":
    unittest.main(verbosity=2)
