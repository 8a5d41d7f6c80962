"""Failures a user must see: refused logins and connections with their reasons,
the transport mode kept across attempts, page pauses that never eat a script's
input, failed statements of script files, markers inside quotes, mode words in
any letter case, and the reason for a reconnect. First through a pipe (exit
statuses and the statements the server received), then on a terminal."""
import os
import re
import select
import shutil
import socket
import subprocess
import tempfile

import pexpect

import vnharness
from vnharness import PROMPT, Console, Server, ServerCase, console_environment

BANNER = (b"\nVNDBMS Windows Console Release V1.2.1 Win64\n\n"
          b"Type HELP for the console commands, EXIT to leave.\n\n")
CLEAR = b"\x1b[H\x1b[2J"
REFUSED = b"Login failed: the server refused it; check the database, user name and password."
NO_CA = b"Login failed: certificate check: cannot load ssl/ca.crt (the CA certificate): No such file or directory."
PLAIN_WARNING = (b'WARNING: the transport mode "%s" is none of NSSL, SSL, TLS and GMSSL; the connection is plain '
                 b"TCP and not encrypted.\n")


def closed_port():
    """A loopback port nothing listens on."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class PipedScripts(ServerCase):
    """Each case runs one script through a pipe and names its own table; the
    rows in it are the statements the server received."""

    @classmethod
    def prepare_server(cls):
        cls.work = tempfile.mkdtemp(prefix="vnconsole-visible-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)

    def args(self, mode="NSSL", host="127.0.0.1", port=None, password=None):
        return [mode, host, str(port or self.srv.port), "SYSTEM", self.srv.user,
                self.srv.password if password is None else password]

    def prompted(self, password):
        return b"127.0.0.1 %d\nSYSTEM\n%s\n%s\n" % (self.srv.port, self.srv.user.encode(), password)

    def pipe(self, args, script, **env):
        done = subprocess.run([vnharness.VNCONSOLE] + args, input=script, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=console_environment(**env), cwd=self.work,
                              timeout=vnharness.TIMEOUT)
        return done.returncode, done.stdout, done.stderr

    def received(self, table):
        status, out, err = self.pipe(self.args(), b"select a from %s order by a;\n" % table.encode())
        self.assertEqual((status, err), (0, b""), out)
        return [int(v) for v in re.findall(rb"\r\n(-?\d+) \|", out)]

    def test_scripts_fail_visibly_and_nothing_after_a_failed_login_is_sent(self):
        good = self.srv.password.encode()
        with open(os.path.join(self.work, "bad.sql"), "wb") as f:
            f.write(b"EXECBEGIN insert into t_exec values (1) EXECEND\n\n"
                    b"EXECBEGIN\ninsert into nosuch values (2) EXECEND\n"
                    b"EXECBEGIN insert into t_exec values (3) EXECEND\n")
        with open(os.path.join(self.work, "bad2.sql"), "wb") as f:
            f.write(b"insert into t_exec2 values (1);\ninsert into nosuch values (2);\n")
        port = closed_port()
        cases = [
            # (table, arguments, script with "{t}" for the table, environment,
            #  status, standard error, rows received, a text the output holds)
            ("t_refused", self.args(password="wrong"), b"insert into {t} values (1);\n", {},
             2, REFUSED + b"\n", [], None),
            ("t_refused_stop", self.args(password="wrong"), b"insert into {t} values (1);\n",
             {"VNCONSOLE_ON_ERROR": "stop"}, 2, REFUSED + b"\n", [], None),
            # The script's SQL lines were once taken for the next attempt's values.
            ("t_refused_prompted", [], self.prompted(b"wrong") + b"insert into {t} values (1);\n" +
             self.prompted(good), {}, 2, REFUSED + b"\n", [], None),
            ("t_no_server", self.args(port=port), b"insert into {t} values (1);\n", {},
             2, b"Login failed: cannot connect to 127.0.0.1:%d: Connection refused.\n" % port, [], None),
            ("t_bad_address", self.args(host="localhost"), b"insert into {t} values (1);\n", {},
             2, b'Login failed: the server address "localhost" is not a dotted IPv4 address.\n', [],
             b"URL set error \r\n"),
            ("t_login_command", self.args(), b"insert into {t} values (1);\nlogin\n" + self.prompted(b"wrong") +
             b"insert into {t} values (2);\n", {}, 2, REFUSED + b"\n", [1], None),
            # A secure mode in another letter case is that mode: here it needs
            # certificates the working directory does not have.
            ("t_tls_case", self.args(mode="Tls"), b"insert into {t} values (1);\n", {},
             2, NO_CA + b"\n", [], b"Load CA certificate file failed\r\n"),
            ("t_plain_word", self.args(mode="plain"), b"insert into {t} values (1);\nlogin\n" +
             self.prompted(good) + b"insert into {t} values (2);\n", {}, 0, PLAIN_WARNING % b"plain", [1, 2], None),
            ("t_nssl_lower", self.args(mode="nssl"), b"insert into {t} values (1);\n", {}, 0, b"", [1], None),
            # Output that is no terminal never pauses, and the next line stays whole.
            ("t_pause", self.args(), b"insert into {t} values (1);\ninsert into {t} values (2);\n"
             b"insert into {t} values (3);\nset pagesize 2\nselect a from {t} order by a;\ninsert into {t} values (42);\n",
             {}, 0, b"", [1, 2, 3, 42], b"\r\n3 |\r\n"),
            ("t_exec", self.args(), b"execfile bad.sql\ninsert into {t} values (4);\n", {},
             0, b"", [1, 3, 4], b"bad.sql:4: Error: no such table: nosuch\r\n\r\n"),
            ("t_exec", self.args(), b"delete from {t};\nexecfile bad.sql\ninsert into {t} values (4);\n",
             {"VNCONSOLE_ON_ERROR": "stop"}, 3, b"", [1], b"Stopped in bad.sql: a statement failed"),
            ("t_exec2", self.args(), b"execfile2 bad2.sql\n", {}, 0, b"", [1],
             b"bad2.sql: Error: no such table: nosuch\r\n\r\n"),
            ("t_num_size", self.args(), b"insert into {t} values (1);\nset num_size 39\ninsert into {t} values (2);\n",
             {}, 3, b"", [1], None),
            ("t_quoted_marker", self.args(), b"insert into {t} select 5 where 'a >% b' <> '';\n"
             b"select 'cost >% 5' as x;\n", {}, 0, b"", [5], b"cost >% 5|"),
        ]
        for table, args, script, env, status, err, rows, shown in cases:
            with self.subTest(table, env=env):
                self.pipe(self.args(), b"create table %s (a int);\n" % table.encode())
                got_status, out, got_err = self.pipe(args, script.replace(b"{t}", table.encode()), **env)
                self.assertEqual(got_status, status, vnharness.visible(out))
                self.assertEqual(got_err, err)
                self.assertEqual(self.received(table), rows)
                if shown is not None:
                    self.assertIn(shown, out)


class ShellConsole(Console):
    """A shell command on a pseudo-terminal, read as Console reads vnconsole."""

    def __init__(self, command, cwd):
        self.cwd = cwd
        self.transcript = b""
        self.p = pexpect.spawn("/bin/sh", ["-c", command], cwd=cwd,
                               env=console_environment(VNCONSOLE_LINE_EDITING="off"), echo=False,
                               timeout=vnharness.TIMEOUT, dimensions=(50, 200),
                               preexec_fn=vnharness._raw_output_terminal)


class AtATerminal(ServerCase):
    setup_statements = ("create table paged (a int);",
                        "insert into paged values (1), (2), (3);")

    def test_refused_login_says_why_before_and_after_the_clear(self):
        for name, args, why in [
                ("refused", ["NSSL", "127.0.0.1", str(self.srv.port), "SYSTEM", self.srv.user, "wrong"], REFUSED),
                ("no server", ["NSSL", "127.0.0.1", str(closed_port()), "SYSTEM", self.srv.user, "x"],
                 None)]:
            with self.subTest(name):
                con = Console(args=args, login=False)
                con.expect_exact(b"Please input server URL:")
                if why is None:
                    why = re.search(rb"Login failed: cannot connect to [^\r]*Connection refused\.", con.transcript).group(0)
                self.assertBytes(con.transcript, BANNER + why + b"\r\n" + CLEAR + why + b"\r\n" + BANNER +
                                 b"Please input server URL:")
                con.close()

    def test_the_mode_is_kept_for_the_next_attempt_and_matched_in_any_case(self):
        # No certificates here: every attempt in the secure mode fails the
        # same way, and none goes out in clear.
        cwd = tempfile.mkdtemp(prefix="vnconsole-")
        try:
            con = Console(args=["Tls", "127.0.0.1", str(self.srv.port), "SYSTEM", self.srv.user, self.srv.password],
                          cwd=cwd, login=False)
            con.expect_exact(b"Please input server URL:")
            con.answer_login_prompts(self.srv)
            con.send(self.srv.password.encode() + b"\r")
            con.expect_exact(b"Please input server URL:")
            once = b"Load CA certificate file failed\r\n" + NO_CA + b"\r\n" + CLEAR + NO_CA + b"\r\n" + BANNER
            self.assertEqual(con.transcript.count(once), 2, vnharness.visible(con.transcript))
            self.assertNotIn(b"Connect ok.", con.transcript)
            con.p.sendeof()
            self.assertEqual(con.wait(), 1)
        finally:
            shutil.rmtree(cwd, ignore_errors=True)

    def test_login_command_keeps_the_mode(self):
        con = Console(self.srv, mode="plain")
        self.assertIn(PLAIN_WARNING % b"plain", con.transcript.replace(b"\r\n", b"\n"))
        con.sendline("login")
        con.expect_exact(b"Please input server URL:")
        con.answer_login_prompts(self.srv)
        con.send(self.srv.password.encode() + b"\r")
        con.expect_exact(b"Connect ok.\r\n")
        con.expect_exact(PROMPT)
        # Said once for the process, not again at the second login.
        self.assertEqual(con.transcript.count(b"is none of NSSL"), 1)
        self.assertEqual(con.exit(), 0)

    def test_page_pause_takes_its_key_from_the_controlling_terminal(self):
        # Standard input is a script file, standard output the terminal: the
        # pause waits for a key typed at the terminal, and the script's next
        # statement arrives whole.
        cwd = tempfile.mkdtemp(prefix="vnconsole-")
        try:
            with open(os.path.join(cwd, "paged.sql"), "wb") as f:
                f.write(b"set pagesize 2\nselect a from paged order by a;\nselect 42 as answer;\n")
            command = "exec %s NSSL 127.0.0.1 %d SYSTEM %s %s < paged.sql" % (
                vnharness.VNCONSOLE, self.srv.port, self.srv.user, self.srv.password)
            con = ShellConsole(command, cwd)
            con.expect_exact(b"\r\n2 |")
            con.send(b"q")
            con.expect_exact(b"Total 3 records.")
            con.expect_exact(b"42 |")
            self.assertEqual(con.wait(), 0)
            self.assertNotIn(b"\r\n3 |", con.transcript)
        finally:
            shutil.rmtree(cwd, ignore_errors=True)

    def test_no_pause_without_a_terminal_to_read_the_key_from(self):
        # Standard output is a terminal, but standard input is a pipe and the
        # console has no controlling terminal: the rows go on without a pause.
        master, slave = os.openpty()
        try:
            proc = subprocess.Popen(
                [vnharness.VNCONSOLE, "NSSL", "127.0.0.1", str(self.srv.port), "SYSTEM", self.srv.user,
                 self.srv.password], stdin=subprocess.PIPE, stdout=slave, stderr=slave, start_new_session=True,
                env=console_environment(VNCONSOLE_LINE_EDITING="off"))
            os.close(slave)
            slave = None
            proc.stdin.write(b"set pagesize 2\nselect a from paged order by a;\nselect 42 as answer;\n")
            proc.stdin.close()
            # Read until the console's end closes the terminal (EIO), so it never
            # waits on a full terminal buffer; a pause would hang it here.
            got = b""
            while select.select([master], [], [], vnharness.TIMEOUT)[0]:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                got += chunk
            self.assertEqual(proc.wait(timeout=vnharness.TIMEOUT), 0)
            self.assertIn(b"3 |", got)
            self.assertIn(b"Total 3 records.", got)
            self.assertIn(b"42 |", got)
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)

    def test_script_errors_markers_and_num_size(self):
        con = Console(self.srv)
        path = os.path.join(con.cwd, "bad.sql")
        with open(path, "wb") as f:
            f.write(b"EXECBEGIN select 1 EXECEND\nEXECBEGIN select * from nosuch EXECEND\n")
        out = con.run("execfile bad.sql")
        self.assertIn(b"bad.sql:2: Error: no such table: nosuch\r\n\r\n", out)
        out = con.run("select 'cost >% 5' as x;")
        self.assertIn(b"cost >% 5|\r\n\r\nTotal 1 records.", out)
        con.sendline("set num_size 39")
        # At a terminal the end stays an ordinary one.
        self.assertEqual(con.wait(), 0)
        self.assertTrue(con.transcript.endswith(PROMPT + b"The specified precision too large"))

    def test_a_reconnect_after_the_server_closed_says_why(self):
        with Server() as srv:
            con = Console(srv)
            srv.restart()
            out = con.run("select 7 as seven;")
            self.assertTrue(out.startswith(b"Net disconnect,reconnect.\r\n\r\nConnect ok.\r\n"),
                            vnharness.visible(out))
            self.assertIn(b"7 |", out)
            self.assertEqual(con.exit(), 0)


if __name__ == "__main__":
    vnharness.main()
