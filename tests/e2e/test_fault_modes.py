"""The most telling faults in each transport mode (plain, own cipher, TLS):
cut logins, lost requests, rows cut part-way, corrupted bytes, and the server
killed during uncommitted work. The cases and their rules are those of
test_fault_injection.py."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_fault_injection import IN_DOUBT, MODES, FaultCase, committed, connected, lost  # noqa: E402


class EveryMode(FaultCase):
    """The cases that matter in each transport mode."""

    def test_cut_login_falls_back_to_the_prompts(self):
        # Console to server: in the greeting or the login text (for TLS, in
        # the handshake). Server to console: before the status or inside the
        # handshake's answer.
        for mode in MODES:
            for direction, after in (("up", 1), ("up", 30), ("down", 0)) + ((("down", 40),) if mode != "NSSL" else ()):
                with self.subTest(mode=mode, direction=direction, after=after):
                    self.proxy.arm(direction, cut_after=after)
                    con = self.console(mode, login=False)
                    con.expect_exact(b"Please input server URL:")
                    self.assertTrue(self.proxy.wait_cut(0))
                    self.assertNotIn(b"Connect ok.", con.transcript)
                    con.close()
        # The server is unharmed: a clean login still works.
        for mode in MODES:
            con = self.console(mode)
            self.assertIn(b"Execute successful.", con.run("create table x_%s(a int);" % mode))
            self.finish(con)

    def test_cut_request_is_not_sent_again(self):
        # The whole request left the console; where it was cut on its way the
        # console cannot tell, so it says the insert may have been carried out
        # and does not send it again. (Here it never was.)
        for mode in MODES:
            with self.subTest(mode=mode):
                name = "t_" + mode
                con = self.console(mode)
                self.table(con, [1], name=name)
                for after in (1, 5, 20):  # plain mode: marker, length, statement text
                    self.proxy.arm("up", cut_after=after)
                    out = con.run("insert into %s values(%d, 'again');" % (name, after + 100))
                    self.assertBytes(out, lost(mode) + IN_DOUBT)
                self.finish(con)
                self.assertEqual(committed(self.server, "select a from %s order by a" % name), [1])

    def test_server_restart_and_idle_drop_run_the_statement_once(self):
        # The server goes away between two statements: restarted, then (with
        # an idle limit of 1 second that the console did not read at its
        # login) dropping the idle session. Each time the console sees the
        # closed connection before it sends, says so, logs in again and runs
        # the statement once.
        tls_args = list(self.server.extra_args)
        for mode in MODES:
            with self.subTest(mode=mode):
                name = "t_" + mode
                self.server.extra_args = list(tls_args)
                self.server.restart()
                con = self.console(mode)
                self.table(con, name=name)
                self.server.extra_args += ["--max-idle-time", "1"]
                self.server.restart()
                for a in (1, 2):
                    if a == 2:
                        time.sleep(2.5)
                    out = con.run("insert into %s values(%d, 'once');" % (name, a))
                    self.assertTrue(out.startswith(lost(mode) + b"\r\nTotal 1 records effected."), out)
                    if mode == "NSSL":
                        sent = b"insert into %s values(%d, 'once');" % (name.encode(), a)
                        self.assertEqual(self.proxy.log["up"].count(sent), 1)
                self.assertEqual(committed(self.server, "select a from %s order by a" % name), [1, 2])
                self.finish(con)

    def test_cut_inside_the_rows_shows_what_arrived(self):
        con = self.console()
        con.run("create table t(a int, b varchar(40));")
        con.run("insert into t with recursive c(x) as (select 1 union all select x + 1 from c where x < 2000) "
                "select x, 'row ' || x from c;")
        self.finish(con)
        for mode in MODES:
            with self.subTest(mode=mode):
                con = self.console(mode)
                # 20000 bytes into a reply of about 40000: inside a row (and,
                # with TLS, inside a record). The rows that arrived whole are
                # shown, in order, and counted; the next statement finds the
                # connection gone, says so and reconnects before it is sent.
                self.proxy.arm("down", cut_after=20000, after_up=1)
                out = con.run("select a, b from t order by a;")
                self.assertTrue(self.proxy.wait_cut(0))
                body = out.split(b"-" * 78 + b"\r\n", 1)[1]
                shown = [line for line in body.split(b"\r\n") if line.endswith(b"|")]
                self.assertGreater(len(shown), 0 if mode == "TLS" else 500, out[-200:])
                self.assertLess(len(shown), 2000)
                self.assertEqual(shown, [b"%d | row %d|" % (i, i) for i in range(1, len(shown) + 1)])
                self.assertIn(b"\r\nTotal %d records.\r\n" % len(shown), out)
                out = con.run("select count(*) from t;")
                self.assertTrue(out.startswith(lost(mode)), out)
                self.assertIn(b"2000 |", out)
                self.finish(con)
        self.assertEqual(committed(self.server), list(range(1, 2001)))

    def test_corrupted_byte_does_not_hang_or_crash(self):
        # Plain and own-cipher mode: a marker turned into an unknown one, a
        # count or a length turned huge, a value changed. TLS: a record that
        # fails its check. The connection then breaks; the console reads what
        # came, gives the connection up and reconnects.
        for mode in MODES:
            with self.subTest(mode=mode):
                name = "t_" + mode
                con = self.console(mode)
                self.table(con, [1, 2], name=name)
                for offset in (0, 2, 5, 20, 40):
                    self.proxy.arm("down", corrupt_at=offset, then_cut=True, after_up=1)
                    first = con.run("select a, b from %s order by a;" % name)
                    self.assertTrue(self.proxy.wait_cut(0))
                    # The loss shows in the select (no reply: it is sent
                    # again at once) or, when rows were cut, in the next
                    # statement, which reconnects before it is sent.
                    second = con.run("select count(*) from %s;" % name)
                    self.assertEqual((first + second).count(connected(mode)), 1, (offset, first, second))
                    self.assertIn(b"\r\n2 |\r\n\r\nTotal 1 records.\r\n", second)
                self.finish(con)
                self.assertEqual(committed(self.server, "select a from %s order by a" % name), [1, 2])

    def test_server_killed_during_uncommitted_work(self):
        for mode in MODES:
            with self.subTest(mode=mode):
                name = "t_" + mode
                con = self.console(mode)
                self.table(con, name=name)
                con.run("set auto_commit off")
                con.run("insert into %s values(1, 'one');" % name)
                con.run("update %s set b = 'uno' where a = 1;" % name)
                con.run("insert into %s values(2, 'two');" % name)
                self.kill_and_restart()
                self.assertEqual(committed(self.server, "select a from %s" % name), [])
                # The next statement finds the connection gone before it is
                # sent: the console says so, reconnects, replays the two inserts and the
                # update, and sends the statement once; nothing is committed yet.
                out = con.run("insert into %s values(3, 'three');" % name)
                self.assertTrue(out.startswith(lost(mode) + b"\r\nTotal 1 records effected."), out)
                self.assertIn(b"Total 1 records effected.", out)
                self.assertEqual(committed(self.server, "select a from %s" % name), [])
                self.assertIn(b"Execute successful.", con.run("commit;"))
                self.assertEqual(committed(self.server, "select a || b from %s order by a" % name),
                                 ["1uno", "2two", "3three"])
                self.finish(con)


if __name__ == "__main__":
    unittest.main(verbosity=2)
