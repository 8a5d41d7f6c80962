"""Faults between the console and vnlite: a proxy on loopback cuts the
connection after N bytes in either direction, corrupts or delays it, or the
server is killed and restarted. The console must neither crash nor hang, must
say what happened, reconnect where a statement was lost, never send a
statement twice that may have been carried out, and leave exactly the
committed rows behind. test_fault_modes.py runs the most telling cases in the
plain, the own-cipher and the TLS mode; the loads here run in the first two."""
import atexit
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultproxy import FaultProxy  # noqa: E402
from vnharness import SOURCE_DIR, Console, Server, TranscriptCase  # noqa: E402

LOST = b"Net disconnect,reconnect.\r\n\r\nConnect ok.\r\n"
IN_DOUBT = (b"Warning: the reply was lost; the statement may or may not have been carried out and was not sent "
            b"again.\r\n")
IN_DOUBT_END = (b"Warning: the reply was lost; the statement may or may not have been carried out and was not sent "
                b"again, so the uncommitted changes before it are either committed or gone and were not replayed.\r\n")
MODES = ("NSSL", "ssl", "TLS")
# The console's request for "SELECT * FROM DUAL", which the loader sends
# before the LOAD statement: "?", length, text, zero byte, no parameters.
PROBE_BYTES = 1 + 4 + len("SELECT * FROM DUAL") + 1 + 4
LOAD_ROWS = 20000

_PKI = []


def pki():
    """Certificates for the TLS mode, made once per run."""
    if not _PKI:
        d = tempfile.mkdtemp(prefix="vn-pki-")
        atexit.register(shutil.rmtree, d, True)
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "make-test-pki.sh"), d], check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _PKI.append(d)
    return _PKI[0]


def connected(mode):
    """What a reconnect that works prints."""
    return b"Connect ok.\r\n" if mode == "NSSL" else b"SSL Connect ok.\r\n"


def lost(mode):
    """What the console prints when a reply is lost and the reconnect works."""
    return b"Net disconnect,reconnect.\r\n\r\n" + connected(mode)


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
        self.server = Server(extra_args=["--tls-dir", os.path.join(pki(), "ssl")]).start()
        self.proxy = FaultProxy(self.server.port).start()
        self.consoles = []

    def tearDown(self):
        for c in self.consoles:
            c.close()
            shutil.rmtree(c.cwd, ignore_errors=True)
        self.proxy.close()
        self.server.__exit__(None, None, None)

    def console(self, mode="NSSL", **kw):
        cwd = tempfile.mkdtemp(prefix="vnconsole-")
        if mode.upper() == "TLS":
            os.makedirs(os.path.join(cwd, "ssl"))
            for name in ("ca.crt", "ca.crl", "driver.crt", "driver.key"):
                shutil.copy(os.path.join(pki(), "ssl", name), os.path.join(cwd, "ssl", name))
        c = Console(Via(self.server, self.proxy), mode=mode, cwd=cwd, **kw)
        self.consoles.append(c)
        return c

    def finish(self, con):
        # No crash and no hang: the console still leaves cleanly.
        self.assertEqual(con.exit(), 0)

    def table(self, con, rows=(), name="t"):
        con.run("create table %s(a int, b varchar(40));" % name)
        for a in rows:
            con.run("insert into %s values(%d, 'row %d');" % (name, a, a))

    def kill_and_restart(self):
        # No chance to roll back or to say goodbye: the uncommitted work of
        # every session is gone with the process.
        self.server.proc.kill()
        self.server.proc.wait(timeout=10)
        self.server.stop()
        self.server.start()


class StatementFaults(FaultCase):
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
        # statement finds the connection gone, says so and reconnects before it is sent.
        self.proxy.arm("down", cut_after=75)
        out = con.run("select a, b from t order by a;")
        self.assertIn(b"1 | row 1|", out)
        self.assertNotIn(b"3 | row 3|", out)
        out = con.run("select count(*) from t;")
        self.assertTrue(out.startswith(LOST), out)
        self.assertIn(b"3 |", out)
        self.finish(con)
        self.assertEqual(committed(self.server), [1, 2, 3])


    def test_lost_desc_sends_the_desc_again(self):
        # DESC is not a tracked statement; after its reply is lost, the
        # statement sent again must be its own query, not the INSERT before it.
        con = self.console()
        self.table(con, [1, 2])
        want = con.run("desc t")
        self.assertIn(b"a", want)
        for direction, after in (("up", 3), ("down", 0)):
            with self.subTest(direction=direction):
                con.run("insert into t values(3, 'row 3');")
                self.proxy.arm(direction, cut_after=after, after_up=1)
                out = con.run("desc t")
                self.assertTrue(self.proxy.wait_cut(0))
                self.assertBytes(out, LOST + want)
                con.run("delete from t where a = 3;")
        self.finish(con)
        self.assertEqual(committed(self.server), [1, 2])

    def test_lost_use_still_moves_the_later_reconnects(self):
        con = self.console()
        con.run("create database db2;")
        con.run("create database db3;")
        # The reply to USE is lost; recovery sends it again, and the
        # database becomes the one later reconnects log into, as when the
        # first reply comes.
        self.proxy.arm("down", cut_after=0, after_up=1)
        self.assertBytes(con.run("use db2;").split(b"Use time:")[0],
                         LOST + b" db_name db2 \n\r\nExecute successful.")
        con.run("create table only_in_db2 (a int);")
        self.assertBytes(con.run("reconnect"), b"Connect ok.\r\nreconnected...\r\n")
        self.assertIn(b"Total 0 records.", con.run("select a from only_in_db2;"))
        # The server is gone when USE is sent: it is sent once the server is back.
        self.server.proc.kill()
        self.server.proc.wait(timeout=10)
        self.server.stop()
        self.assertTrue(con.run("use db3;").endswith(b"Reconnect failed\r\n"))
        self.server.start()
        self.assertTrue(con.run("select 1;").startswith(b"Connect ok.\r\n db_name db3 \n"))
        con.run("create table only_in_db3 (a int);")
        self.assertBytes(con.run("reconnect"), b"Connect ok.\r\nreconnected...\r\n")
        self.assertIn(b"Total 0 records.", con.run("select a from only_in_db3;"))
        self.finish(con)

    def test_slow_connection_is_waited_for(self):
        con = self.console()
        self.table(con, [1, 2, 3])
        # Every chunk in one direction waits 0.4 s: the console waits with
        # it, shows the same rows, and neither reconnects nor resends.
        for direction in ("down", "up"):
            with self.subTest(direction=direction):
                want = con.run("select a, b from t order by a;")
                self.proxy.arm(direction, delay=0.4)
                out = con.run("select a, b from t order by a;")
                self.assertEqual(out.split(b"Use time:")[0], want.split(b"Use time:")[0])
                self.assertGreaterEqual(int(out.split(b"Use time:")[1].split(b" ")[0]), 400)
                self.assertIn(b"Total 1 records effected.", con.run("insert into t values(%d, 'late');"
                                                                    % (10 if direction == "down" else 11)))
                self.proxy.disarm()
        self.assertEqual(self.proxy.connections, 1)
        self.finish(con)
        self.assertEqual(committed(self.server), [1, 2, 3, 10, 11])

    def test_lost_reply_of_a_committed_insert_is_not_sent_again(self):
        # With AUTO_COMMIT on, the server has committed the insert when its
        # reply is lost. The console cannot know that: it says so and does
        # not send the statement again. The row is there once.
        con = self.console()
        self.table(con)
        self.proxy.arm("down", cut_after=0, after_up=1)
        out = con.run("insert into t values(7, 'seven');")
        self.assertBytes(out, LOST + IN_DOUBT)
        self.assertEqual(self.proxy.log["up"].count(b"insert into t values(7, 'seven');"), 1)
        self.finish(con)
        self.assertEqual(committed(self.server), [7])

    def test_lost_query_is_sent_again(self):
        con = self.console()
        self.table(con, [1, 2])
        for direction, after in (("up", 3), ("down", 0)):
            with self.subTest(direction=direction):
                self.proxy.arm(direction, cut_after=after, after_up=1)
                out = con.run("select count(*) from t;")
                self.assertTrue(out.startswith(LOST), out)
                self.assertIn(b"\r\n2 |\r\n", out)
        self.assertEqual(self.proxy.log["up"].count(b"select count(*) from t;"), 4)
        self.finish(con)


class UncommittedWork(FaultCase):
    def test_server_restart_replays_uncommitted_changes_once(self):
        con = self.console()
        self.table(con)
        con.run("set auto_commit off")
        con.run("insert into t values(1, 'one');")
        con.run("insert into t values(2, 'two');")
        self.server.restart()
        # The console sees the closed connection before it sends: it says so,
        # logs in again, replays the two inserts, and sends the third once.
        out = con.run("insert into t values(3, 'three');")
        self.assertTrue(out.startswith(LOST + b"\r\nTotal 1 records effected."), out)
        self.assertIn(b"Execute successful.", con.run("commit;"))
        self.finish(con)
        self.assertEqual(committed(self.server), [1, 2, 3])
        self.assertEqual(self.proxy.log["up"].count(b"insert into t values(3, 'three');"), 1)

    def test_lost_change_is_not_sent_again_but_the_changes_before_it_are_replayed(self):
        # AUTO_COMMIT off: the request of an UPDATE is cut, or its reply is.
        # The server drops the session's uncommitted work with the connection,
        # so the changes before the UPDATE are replayed; the UPDATE itself may
        # have been carried out there and is not sent again.
        con = self.console()
        for direction in ("up", "down"):
            self.table(con, name="t_" + direction)
        con.run("set auto_commit off")
        for direction, after in (("up", 10), ("down", 0)):
            with self.subTest(direction=direction):
                name = "t_" + direction
                con.run("insert into %s values(1, 'one');" % name)
                con.run("update %s set b = 'uno' where a = 1;" % name)
                self.proxy.arm(direction, cut_after=after, after_up=1)
                out = con.run("update %s set b = 'dos' where a = 1;" % name)
                self.assertBytes(out, LOST + IN_DOUBT)
                self.assertIn(b"Execute successful.", con.run("commit;"))
                rows = committed(self.server, "select a || b from %s" % name)
                self.assertEqual(rows, ["1uno"])
                log = self.proxy.log["up"]
                self.assertEqual(log.count(b"update %s set b = 'dos' where a = 1;" % name.encode()), 1)
                # Sent once, and replayed once on the new session.
                self.assertEqual(log.count(b"insert into %s values(1, 'one');" % name.encode()), 2)
                self.assertEqual(log.count(b"update %s set b = 'uno' where a = 1;" % name.encode()), 2)
        self.finish(con)

    def test_lost_commit_is_neither_replayed_nor_sent_again(self):
        # The COMMIT's reply is lost (the server committed), or its request is
        # cut (it never did). The console cannot tell which: it says the
        # uncommitted changes are committed or gone and sends none of them,
        # nor the COMMIT, again.
        con = self.console()
        for direction in ("up", "down"):
            self.table(con, name="t_" + direction)
        con.run("set auto_commit off")
        for direction, after, kept in (("down", 0, [1, 2]), ("up", 3, [])):
            with self.subTest(direction=direction):
                name = "t_" + direction
                con.run("insert into %s values(1, 'one');" % name)
                con.run("insert into %s values(2, 'two');" % name)
                before = self.proxy.log["up"].count(b"commit;")
                self.proxy.arm(direction, cut_after=after, after_up=1)
                out = con.run("commit;")
                self.assertBytes(out, LOST + IN_DOUBT_END)
                self.assertEqual(committed(self.server, "select a from %s order by a" % name), kept)
                # Nothing is left to replay: a later loss sends only its own statement.
                self.proxy.arm("down", cut_after=0, after_up=1)
                self.assertTrue(con.run("select count(*) from %s;" % name).startswith(LOST))
                log = self.proxy.log["up"]
                self.assertEqual(log.count(b"commit;"), before + 1)
                for a, b in ((1, b"one"), (2, b"two")):
                    self.assertEqual(log.count(b"insert into %s values(%d, '%s');" % (name.encode(), a, b)), 1)
        self.finish(con)

    def test_server_down_at_the_reconnect(self):
        con = self.console()
        self.table(con)
        con.run("set auto_commit off")
        con.run("insert into t values(1, 'one');")
        self.server.proc.kill()
        self.server.proc.wait(timeout=10)
        self.server.stop()
        # The console sees the closed connection before it sends and says so;
        # both attempts to log in again fail, and the statement is not sent.
        out = con.run("insert into t values(2, 'two');")
        self.assertBytes(out, b"Net disconnect,reconnect.\r\n\r\nConnect failed.\r\n"
                              b"Net disconnect,reconnect.\r\n\r\nConnect failed.\r\nReconnect failed\r\n")
        self.server.start()
        # The statement typed now only brings the connection back: the one
        # that was never sent goes in its place. The change before it went
        # with the old session and cannot be replayed any more; the console
        # says so.
        out = con.run("insert into t values(3, 'three');")
        self.assertTrue(out.startswith(b"Connect ok.\r\nWarning: uncommitted work lost with the connection is not "
                                       b"replayed: insert into t values(1, 'one');\r\n\r\nTotal 1 records effected."),
                        out)
        # The statement typed stays in the buffer, and "/" sends it.
        self.assertIn(b"Total 1 records effected.", con.run("/"))
        self.assertIn(b"Execute successful.", con.run("commit;"))
        self.finish(con)
        self.assertEqual(committed(self.server), [2, 3])

    def test_uncommitted_load_lost_with_the_server_is_reported(self):
        con = self.console()
        self.table(con)
        path = os.path.join(con.cwd, "d.txt")
        with open(path, "w") as f:
            f.write("".join("%d|r%d\n" % (i, i) for i in range(10, 20)))
        with open(os.path.join(con.cwd, "b.txt"), "w") as f:
            f.write("from a file")
        script = os.path.join(con.cwd, "s.sql")
        with open(script, "w") as f:
            f.write("insert into t values(40, 'script');\n")
        load = "tabldr table=t datafile=%s ft='|' rt=X'0a' mode=append" % path
        con.run("set auto_commit off")
        con.run("insert into t values(1, 'one');")
        self.assertIn(b"Load table t Sucessed", con.run(load))
        self.assertNotIn(b"Error", con.run("insert into t values(30, ?); <% b.txt;"))
        self.assertIn(b"Use time:", con.run("execfile2 %s" % script))
        self.assertEqual(committed(self.server), [])
        self.kill_and_restart()
        # The insert is replayed; the load, the statement with a file
        # parameter and the script cannot be, and the console says so rather
        # than let the COMMIT look as if it kept their rows.
        out = con.run("insert into t values(2, 'two');")
        warning = b"Warning: uncommitted work lost with the connection is not replayed: "
        self.assertTrue(out.startswith(LOST + warning + load.encode() + b"\r\n" +
                                       warning + b"insert into t values(30, ?)\r\n" +
                                       warning + b"EXECFILE2 " + script.encode() + b"\r\n"), out)
        self.assertIn(b"Total 1 records effected.", out)
        self.assertIn(b"Execute successful.", con.run("commit;"))
        self.finish(con)
        self.assertEqual(committed(self.server), [1, 2])


class ExportFaults(FaultCase):
    def test_cut_fetch_keeps_the_rows_written_and_says_so(self):
        con = self.console()
        con.run("create table t(a int, b varchar(40));")
        con.run("insert into t with recursive c(x) as (select 1 union all select x + 1 from c where x < 12001) "
                "select x, 'r' || x from c;")
        path = os.path.join(con.cwd, "out.txt")
        # About 85 KB per fetch of 5000 rows: 120000 bytes from the declare on
        # cut the reply to the second fetch.
        self.proxy.arm("down", cut_after=120000, after_up=b"declare printf_cur1")
        out = con.run("select a, b from t order by a >$ out.txt;")
        self.assertTrue(self.proxy.wait_cut(0))
        head = b"\r\nExport incomplete: "
        self.assertTrue(out.startswith(head), out)
        written = int(out[len(head):].split(b" ")[0])
        self.assertTrue(5000 < written < 10000, out)
        self.assertIn(b" records written to out.txt before the connection was lost.\r\n" + LOST + b"reconnected...\r\n",
                      out)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"".join(b"%d|r%d|\r\n" % (i, i) for i in range(1, written + 1)))
        # The connection is back: the same export runs whole.
        self.assertEqual(con.run("select a, b from t order by a >$ out.txt;"), b"\r\nTotal:12001 record")
        with open(path, "rb") as f:
            self.assertEqual(f.read().count(b"\r\n"), 12001)
        self.finish(con)
        self.assertEqual(len(committed(self.server)), 12001)


class LoadFaults(FaultCase):
    def write(self, con, name, rows):
        path = os.path.join(con.cwd, name)
        with open(path, "w") as f:
            for i in rows:
                f.write("%d|r%d\n" % (i, i))
        return path

    def check_cut_loads(self, mode):
        con = self.console(mode)
        self.table(con)
        path = self.write(con, "d.txt", range(1, LOAD_ROWS + 1))
        load = "tabldr table=t datafile=%s ft='|' rt=X'0a'" % path
        failed = b"\r\nLoad table t failed\r\n"
        # Counted from the LOAD statement on. Console to server: inside the
        # statement, inside a data chunk. Server to console: the statement's
        # answer (1 byte), the start answer (8 bytes), the reply stream.
        for direction, after in (("up", 50), ("up", 60000), ("down", 0), ("down", 5)):
            with self.subTest(mode=mode, direction=direction, after=after):
                self.proxy.arm(direction, cut_after=after, after_up=PROBE_BYTES + 1)
                out = con.run(load, timeout=120)
                self.assertTrue(self.proxy.wait_cut(0))
                self.assertIn(failed, out)
                self.assertNotIn(b"Sucessed", out)
                out = con.run("select count(*) from t;")
                self.assertTrue(out.startswith(lost(mode)), out)
                self.assertIn(b"\r\n0 |\r\n", out)
                self.assertEqual(committed(self.server), [])
        # The whole stream went out and the server committed it, but its
        # closing answer is lost: the console cannot call that a success,
        # and says the rows may be there. They are, each once.
        self.proxy.arm("down", cut_after=9, after_up=PROBE_BYTES + 1)
        out = con.run(load, timeout=120)
        self.assertIn(b"\rload total %d record 0 bad rows.\r\nConnection lost before the server confirmed the load: "
                      b"the records sent may have been loaded.\r\n" % LOAD_ROWS + failed, out)
        self.assertEqual(committed(self.server), list(range(1, LOAD_ROWS + 1)))
        out = con.run("select count(*) from t;")
        self.assertTrue(out.startswith(lost(mode)), out)
        self.assertIn(b"\r\n%d |\r\n" % LOAD_ROWS, out)
        self.finish(con)

    def test_cut_load_in_plain_mode(self):
        self.check_cut_loads("NSSL")

    def test_cut_load_in_own_cipher_mode(self):
        self.check_cut_loads("ssl")


if __name__ == "__main__":
    unittest.main(verbosity=2)
