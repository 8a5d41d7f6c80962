"""Ctrl+C at a terminal: typed text given up, a wait cut off (its connection
closed, the statement never sent again), a long table's reading stopped, a
login given up, scripts, loads and exports stopped at their next step. With
input that is no terminal, Ctrl+C ends the console as it always has."""
import os
import re
import signal
import socket
import subprocess
import termios
import time

import pexpect

from faultproxy import FaultProxy
from vnharness import PROMPT, TIMEOUT, VNCONSOLE, Console, ServerCase, console_environment, main

CTRL_C = b"\x03"
READ_CANCELLED = b"\r\nCancelled, connection closed: the statement only reads, so no harm is done.\r\n"
IN_DOUBT = (b"\r\nCancelled, connection closed: the statement may or may not have been carried out and was not "
            b"sent again.\r\n")
IN_DOUBT_END = (b"\r\nCancelled, connection closed: the statement may or may not have been carried out and was not "
                b"sent again, so the uncommitted changes before it are either committed or gone and will not be "
                b"replayed.\r\n")
ROLLED_BACK = b"\r\nCancelled, connection closed: the uncommitted changes are rolled back with it.\r\n"
LOGIN_GIVEN_UP = (b"Connect failed.\r\n\r\nCancelled: the login was given up, the statement was not sent and there "
                  b"is no connection.\r\n")
# Rows enough to run for minutes.
ENDLESS = "with recursive c(x) as (select 1 union all select x + 1 from c where x < 2000000000) "


def wait_until(condition, what, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise AssertionError("never happened: " + what)
        time.sleep(0.02)


class ProxiedCase(ServerCase):
    """A console logged in through a fault proxy, so a test can hold the
    server's reply back and count what the server was sent."""

    def setUp(self):
        self.proxy = FaultProxy(self.srv.port).start()
        self.addCleanup(self.proxy.close)
        self.con = self.console()

    def tearDown(self):
        self.con.close()

    def console(self, **options):
        args = ["NSSL", "127.0.0.1", str(self.proxy.port), "SYSTEM", self.srv.user, self.srv.password]
        return Console(self.srv, args=args, **options)

    def sent(self, text):
        return bytes(self.proxy.log["up"]).count(text.encode())

    def interrupt_while_held(self, con, line, marker=None):
        """Types `line` with the server's reply held back; once the server has
        the marker (the line by default), presses Ctrl+C."""
        marker = (marker or line).encode()
        self.proxy.arm("down", hold=True, after_up=marker)
        con.sendline(line)
        wait_until(lambda: marker in self.proxy.log["up"], "the server got %r" % marker)
        con.send(CTRL_C)


class CancelWaitTest(ProxiedCase):
    setup_statements = ("create table kept (a int);",)

    def test_cancel_says_what_became_of_the_statement_and_never_sends_it_again(self):
        # (statements before it, the cancelled statement, the line it prints,
        #  what the next statement's reconnect replays, then what the table holds)
        cases = [
            ("read", [], "select 5;", READ_CANCELLED, []),
            ("change in doubt", ["delete from kept;", "set auto_commit off;", "insert into kept values (1);"],
             "insert into kept values (2);", IN_DOUBT, ["insert into kept values (1);"]),
            ("commit in doubt", ["delete from kept;", "set auto_commit off;", "insert into kept values (3);"],
             "commit;", IN_DOUBT_END, []),
            ("rollback", ["delete from kept;", "set auto_commit off;", "insert into kept values (4);"],
             "rollback;", ROLLED_BACK, []),
        ]
        for name, before, statement, said, replayed in cases:
            with self.subTest(name):
                con = self.console()
                self.addCleanup(con.close)
                for line in before:
                    con.run(line)
                self.proxy.log["up"].clear()
                self.interrupt_while_held(con, statement)
                self.assertBytes(con.expect_exact(PROMPT), said)
                self.proxy.release()
                out = con.run("select 9;")
                self.assertTrue(out.startswith(b"Connect ok.\r\n"), out)
                self.assertIn(b"9 |\r\n", out)
                self.assertEqual(self.sent(statement), 1)
                for line in replayed:
                    self.assertEqual(self.sent(line), 1, line)
                con.run("commit;")
                con.exit()

    def test_slash_after_a_cancel_runs_the_cancelled_statement_again_on_purpose(self):
        self.interrupt_while_held(self.con, "select 11;")
        self.assertBytes(self.con.expect_exact(PROMPT), READ_CANCELLED)
        self.proxy.release()
        out = self.con.run("/")
        self.assertTrue(out.startswith(b"Connect ok.\r\n"), out)
        self.assertIn(b"11 |\r\n", out)
        self.assertEqual(self.sent("select 11;"), 2)

    def test_a_reconnect_given_up_leaves_no_connection_until_the_next_statement(self):
        self.interrupt_while_held(self.con, "select 12;")
        self.con.expect_exact(PROMPT)
        # The next statement logs in again; that login's answer is held back.
        self.proxy.arm("down", hold=True)
        self.con.sendline("select 13;")
        wait_until(lambda: self.proxy.connections == 2, "the console logged in again")
        time.sleep(0.3)  # the login request is on its way
        self.con.send(CTRL_C)
        self.assertBytes(self.con.expect_exact(PROMPT), LOGIN_GIVEN_UP)
        self.proxy.release()
        # Without a connection a statement only brings it back, as after any failed reconnect.
        self.assertBytes(self.con.run("select 14;"), b"Connect ok.\r\nreconnected...\r\n")
        self.assertEqual(self.sent("select 13;") + self.sent("select 14;"), 0)
        self.assertIn(b"14 |\r\n", self.con.run("/"))


class PipedInputTest(ProxiedCase):
    def test_with_input_from_a_pipe_ctrl_c_ends_the_console_as_before(self):
        args = ["NSSL", "127.0.0.1", str(self.proxy.port), "SYSTEM", self.srv.user, self.srv.password]
        self.proxy.arm("down", hold=True, after_up=b"select 21;")
        p = subprocess.Popen([VNCONSOLE] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=console_environment())
        try:
            p.stdin.write(b"select 21;\nselect 22;\n")
            p.stdin.flush()
            wait_until(lambda: b"select 21;" in self.proxy.log["up"], "the server got the statement")
            p.send_signal(signal.SIGINT)
            p.communicate(timeout=TIMEOUT)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, -signal.SIGINT)
        self.assertEqual(self.sent("select 21;"), 1)
        self.assertEqual(self.sent("select 22;"), 0)


class TypedTextTest(ServerCase):
    def test_ctrl_c_gives_up_the_line_and_the_unfinished_statement(self):
        # The line editor sets the terminal's own output mode, so line ends may
        # come back translated: texts are compared with the plain ones.
        for editing in (False, True):
            with self.subTest(line_editing=editing):
                con = Console(self.srv, line_editing=editing, login=False)
                self.addCleanup(con.close)
                con.expect_exact(b"SQL> ")
                con.sendline("select 7;")
                ran = con.expect_exact(b"SQL> ").replace(b"\r\r\n", b"\r\n")
                con.sendline("select 42")
                con.expect_exact(b"2    ")
                con.send("from")
                con.send(CTRL_C)
                con.expect_exact(b"SQL> ")
                con.send("selec")
                con.send(CTRL_C)
                con.expect_exact(b"SQL> ")
                # "/" runs the statement that ran before, never the half-typed one.
                con.sendline("/")
                again = con.expect_exact(b"SQL> ").replace(b"\r\r\n", b"\r\n")
                self.assertIn(b"7 |\r\n", again)
                self.assertNotIn(b"42", again)
                self.assertEqual(ran.count(b"Total 1 records."), 1)
                self.assertEqual(again.count(b"Total 1 records."), 1)
                # The same session: no new login was needed.
                self.assertNotIn(b"Connect ok.", again)
                con.send(b"\x04")  # Ctrl+D on an empty first line leaves
                self.assertEqual(con.wait(), 0)
                if editing:
                    with open(os.path.join(con.cwd, ".vnconsole_history"), "rb") as f:
                        history = f.read()
                    self.assertIn(b"select 7;", history)
                    self.assertNotIn(b"select 42", history)
                    self.assertNotIn(b"selec\n", history)


class LongTableTest(ServerCase):
    def test_second_ctrl_c_stops_reading_the_rest_of_a_table(self):
        con = Console(self.srv)
        self.addCleanup(con.close)
        con.run("set pagesize 3;")
        con.run("set b_pause on;")
        con.sendline(ENDLESS + "select x, x * 2 from c;")
        con.expect_exact(b"3 | 6 |")  # the first page, waiting for its key
        con.send(CTRL_C)  # at a page pause: stops the display, as always
        con.send(" ")
        con.expect_exact(b"\r\n")
        con.send(CTRL_C)  # while the rest is read: the cancel
        self.assertBytes(con.expect_exact(PROMPT), READ_CANCELLED)
        out = con.run("select 31;")
        self.assertTrue(out.startswith(b"Connect ok.\r\n"), out)
        self.assertIn(b"31 |\r\n", out)


class LoginTest(ServerCase):
    def test_ctrl_c_gives_up_a_login_and_the_dialogue_asks_again(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)
        self.addCleanup(silent.close)
        con = Console(args=["NSSL", "127.0.0.1", str(silent.getsockname()[1]), "SYSTEM", "demo", "pw"])
        self.addCleanup(con.close)
        peer, _ = silent.accept()
        self.addCleanup(peer.close)
        peer.settimeout(TIMEOUT)
        self.assertTrue(peer.recv(4096))  # the login text; no answer comes
        con.send(CTRL_C)
        con.expect_exact(b"Login abandoned (Ctrl+C); asking again.\r\n")
        con.expect_exact(b"Please input server URL:")
        con.answer_login_prompts(self.srv)
        con.sendline(self.srv.password)
        con.expect_exact(b"Connect ok.\r\n")
        con.expect_exact(PROMPT)
        self.assertIn(b"32 |\r\n", con.run("select 32;"))


    def test_ctrl_c_at_the_password_entry_ends_the_console_with_the_terminal_as_it_was(self):
        con = Console(self.srv, args=[], login=False)
        self.addCleanup(con.close)
        con.expect_exact(b"Please input server URL:")
        con.answer_login_prompts(self.srv)
        con.send("pw")
        con.expect_exact(b"**")
        con.send(CTRL_C)
        con.p.expect(pexpect.EOF, timeout=TIMEOUT)
        self.assertTrue(termios.tcgetattr(con.p.child_fd)[3] & termios.ICANON)
        con.p.close()
        self.assertEqual(con.p.signalstatus, signal.SIGINT)


class StepsTest(ProxiedCase):
    setup_statements = ("create table src (a int);",
                        "insert into src " + ENDLESS.replace("2000000000", "12000") + "select x from c;",
                        "create table dst (a int, b varchar(10));")

    def file(self, name, text):
        with open(os.path.join(self.con.cwd, name), "w") as f:
            f.write(text)

    def test_execfile_stops_before_its_next_statement(self):
        self.file("s.sql", "".join("EXECBEGIN\nselect %d\nEXECEND\n" % i for i in (41, 42, 43)))
        self.interrupt_while_held(self.con, "execfile s.sql", marker="select 42")
        time.sleep(0.3)  # the press is taken before the reply is let through
        self.proxy.release()
        out = self.con.expect_exact(PROMPT)
        self.assertTrue(out.endswith(b"Stopped by Ctrl+C in s.sql after 2 statements with a reply; the rest of it "
                                     b"was not sent.\r\n"), out)
        self.assertEqual((self.sent("select 41"), self.sent("select 42"), self.sent("select 43")), (1, 1, 0))
        self.assertIn(b"44 |\r\n", self.con.run("select 44;"))

    def test_execfile2_says_how_far_it_got(self):
        self.file("s2.sql", "select 45;\n")
        self.interrupt_while_held(self.con, "execfile2 s2.sql", marker="select 45")
        time.sleep(0.3)
        self.proxy.release()
        out = self.con.expect_exact(PROMPT)
        self.assertTrue(out.endswith(b"Stopped by Ctrl+C in s2.sql after 1 statements with a reply; the rest of it "
                                     b"was not sent.\r\n"), out)

    def test_second_ctrl_c_cuts_the_statement_a_script_waits_for(self):
        self.file("s3.sql", "".join("EXECBEGIN\nselect %d\nEXECEND\n" % i for i in (46, 47)))
        self.interrupt_while_held(self.con, "execfile s3.sql", marker="select 46")
        time.sleep(0.3)
        self.con.send(CTRL_C)
        out = self.con.expect_exact(PROMPT)
        self.assertIn(READ_CANCELLED, out)
        self.assertTrue(out.endswith(b"Stopped by Ctrl+C in s3.sql after 0 statements with a reply; the rest of it "
                                     b"was not sent.\r\n"), out)
        self.proxy.release()
        self.assertEqual(self.sent("select 47"), 0)
        self.assertTrue(self.con.run("select 48;").startswith(b"Connect ok.\r\n"))

    def test_export_stops_after_the_fetch_it_is_reading(self):
        self.interrupt_while_held(self.con, "select a from src order by a >$ part.txt;", marker="fetch 5000")
        time.sleep(0.3)
        self.proxy.release()
        out = self.con.expect_exact(PROMPT)
        self.assertTrue(out.endswith(b"\r\nExport stopped by Ctrl+C: 5000 records written to part.txt; the rest was "
                                     b"not fetched.\r\n"), out)
        with open(os.path.join(self.con.cwd, "part.txt"), "rb") as f:
            self.assertEqual(f.read().count(b"\r\n"), 5000)
        self.assertEqual(self.sent("fetch 5000"), 1)
        self.assertIn(b"49 |\r\n", self.con.run("select 49;"))

    def test_tabldr_stops_after_the_chunk_it_is_sending(self):
        rows = 3_000_000  # some 40 MiB: five chunks of the load
        self.file("rows.txt", "0|FIRST\n" + "".join("%d|r\n" % i for i in range(1, rows)))
        # Once the first rows are on their way the console's writes wait.
        self.proxy.arm("up", hold=True, after_up=b"FIRST")
        self.con.sendline("tabldr table=dst datafile=rows.txt ft=| rt=X'0a'")
        wait_until(lambda: b"FIRST" in self.proxy.log["up"], "the load began")
        time.sleep(0.5)  # the console's write is waiting
        self.con.send(CTRL_C)
        time.sleep(0.3)
        self.proxy.release()
        out = self.con.expect_exact(PROMPT, timeout=120)
        said = re.search(rb"\r\nLoad stopped by Ctrl\+C after (\d+) records; the rest of the data file was not "
                         rb"sent\.\r\n", out)
        self.assertIsNotNone(said, out)
        loaded = int(said.group(1))
        self.assertTrue(0 < loaded < rows, loaded)
        self.assertIn(b"\r\n%d |\r\n" % loaded, self.con.run("select count(*) from dst;"))


class ServerStopsCancelledStatementTest(ServerCase):
    setup_statements = ("create table busy (a int);",)

    def test_a_second_session_writes_right_after_a_cancelled_long_write(self):
        proxy = FaultProxy(self.srv.port).start()
        self.addCleanup(proxy.close)
        con = Console(self.srv, args=["NSSL", "127.0.0.1", str(proxy.port), "SYSTEM", self.srv.user,
                                      self.srv.password])
        self.addCleanup(con.close)
        statement = "insert into busy " + ENDLESS + "select x from c;"
        con.sendline(statement)
        wait_until(lambda: statement.encode() in proxy.log["up"], "the server got the statement")
        time.sleep(0.5)  # the server is busy with it
        con.send(CTRL_C)
        self.assertBytes(con.expect_exact(PROMPT), IN_DOUBT)
        other = Console(self.srv)
        self.addCleanup(other.close)
        self.assertIn(b"Total 1 records effected.", other.run("insert into busy values (1);"))
        self.assertIn(b"1 |\r\n", other.run("select count(*) from busy;"))


if __name__ == "__main__":
    main()
