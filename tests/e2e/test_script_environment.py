"""vnconsole in scripts and pipelines: the password from the environment or the
password file, and the stop on the first failure, through a pipe against vnlite."""
import os
import re
import shutil
import subprocess
import tempfile

from pexpect.popen_spawn import PopenSpawn

import vnharness
from vnharness import PROMPT, Console, Server, ServerCase, console_environment

BANNER = (b"\nVNDBMS Windows Console Release V1.2.1 Win64\n\n"
          b"Type HELP for the console commands, EXIT to leave.\n\n")
PROMPTS = (b"Please input server URL:Please input server port:Please input database name:"
           b"Please input user name:")
USE_TIME = re.compile(rb"Use time:\d+ ms\.")
EMPTY_PASSWORD = b"Login failed: the password is empty.\n"


class PipedConsoleCase(ServerCase):
    # Colons and a backslash: the password file must escape them.
    server_options = {"password": "pw:%s\\z" % os.urandom(4).hex()}

    @classmethod
    def prepare_server(cls):
        cls.work = tempfile.mkdtemp(prefix="vnconsole-pipe-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)

    def arguments(self, password=None):
        return ["NSSL", "127.0.0.1", str(self.srv.port), "SYSTEM", self.srv.user,
                self.srv.password if password is None else password]

    def prompted(self, password=b""):
        """Input answering the login prompts (the password line only when given)."""
        return b"127.0.0.1 %d\nSYSTEM\n%s\n" % (self.srv.port, self.srv.user.encode()) + (
            password + b"\n" if password else b"")

    def pipe(self, args, script, environment=None, **env):
        """Runs the console with the script on standard input; returns status, stdout and stderr."""
        done = subprocess.run([vnharness.VNCONSOLE] + args, input=script, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=environment or console_environment(**env), cwd=self.work,
                              timeout=vnharness.TIMEOUT)
        return done.returncode, done.stdout, done.stderr

    def connected(self, database=b"SYSTEM"):
        return b"\r\nConnect to 127.0.0.1:%d %s %s \r\nConnect ok.\r\n" % (
            self.srv.port, database, self.srv.user.encode())

    def rows(self, table):
        """The values in column a of the table, read by a console of its own."""
        status, out, _ = self.pipe(self.arguments(), b"select a from %s order by a;\n" % table.encode())
        self.assertEqual(status, 0, out)
        return [int(v) for v in re.findall(rb"\r\n(-?\d+) \|", out)]


class PasswordSourcesTest(PipedConsoleCase):
    def write_password_file(self, path, lines, mode=0o600):
        with open(path, "w") as f:
            f.write(lines)
        os.chmod(path, mode)

    def escaped_password(self):
        return self.srv.password.replace("\\", "\\\\").replace(":", "\\:")

    def test_password_from_the_environment(self):
        pw = self.srv.password.encode()
        cases = [
            # (name, arguments, input before the statement, environment, want before the statement's prompt)
            ("prompted values", [], self.prompted(), {"VNCONSOLE_PASSWORD": self.srv.password},
             BANNER + PROMPTS + self.connected()),
            ("empty password argument", self.arguments(""), b"", {"VNCONSOLE_PASSWORD": self.srv.password},
             BANNER + self.connected()),
            ("unset: asked for", [], self.prompted(pw), {},
             BANNER + PROMPTS + b"Please input password:" + b"*" * len(pw) + b"\n" + self.connected()),
        ]
        for name, args, login_input, env, want in cases:
            with self.subTest(name):
                status, out, err = self.pipe(args, login_input + b"select 7 as seven;\n", **env)
                self.assertEqual(status, 0, vnharness.visible(out))
                self.assertBytes(out[:len(want) + len(PROMPT)], want + PROMPT)
                self.assertIn(b"\r\nseven | ", out)
                self.assertNotIn(pw, out + err)
        # Unset, an empty argument stays an empty password, refused as before;
        # from a script that ends the console, the reason on standard error.
        status, out, err = self.pipe(self.arguments(""), b"")
        self.assertEqual(status, 2)
        self.assertBytes(out, BANNER + b"URL set error \r\n")
        self.assertEqual(err, EMPTY_PASSWORD)

    def test_login_command_takes_the_environment_password(self):
        status, out, _ = self.pipe(self.arguments(), b"login\n" + self.prompted() + b"select 8 as eight;\n",
                                   VNCONSOLE_PASSWORD=self.srv.password)
        self.assertEqual(status, 0, vnharness.visible(out))
        self.assertIn(PROMPT + BANNER + PROMPTS + self.connected() + PROMPT, out)
        self.assertIn(b"\r\neight | ", out)

    def test_password_file_with_wildcards_and_escapes(self):
        home = tempfile.mkdtemp(dir=self.work)
        # The default place, found through HOME; the first matching line wins.
        self.write_password_file(os.path.join(home, ".vnconsole_pass"),
                                 "# host:port:database:user:password\n"
                                 "127.0.0.1:*:SYSTEM:someone:other\n"
                                 "127.0.0.1:%d:OTHERDB:*:other\n"
                                 "127.0.0.1:*:*:%s:%s\r\n"
                                 "*:*:*:*:wrong" % (self.srv.port, self.srv.user, self.escaped_password()))
        env = console_environment(HOME=home)
        del env["VNCONSOLE_PASSFILE"]
        for name, args, login_input, want in [
                ("empty password argument", self.arguments(""), b"", BANNER + self.connected()),
                ("prompted values", [], self.prompted(), BANNER + PROMPTS + self.connected())]:
            with self.subTest(name):
                status, out, err = self.pipe(args, login_input + b"select 9 as nine;\n", environment=env)
                self.assertEqual(status, 0, vnharness.visible(out))
                self.assertBytes(out[:len(want) + len(PROMPT)], want + PROMPT)
                self.assertIn(b"\r\nnine | ", out)
                self.assertEqual(err, b"")

    def test_password_file_others_can_read_is_ignored_with_a_warning(self):
        path = os.path.join(self.work, "shared_pass")
        self.write_password_file(path, "*:*:*:*:%s\n" % self.escaped_password(), mode=0o644)
        status, out, err = self.pipe(self.arguments(""), b"", VNCONSOLE_PASSFILE=path)
        self.assertEqual(err.decode(), 'WARNING: password file "%s" has group or world access; it is ignored. '
                                       "Make it private with: chmod 600 %s\n" % (path, path) + EMPTY_PASSWORD.decode())
        self.assertEqual(status, 2)
        self.assertTrue(out.startswith(BANNER + b"URL set error \r\n"), vnharness.visible(out))
        # A missing file is no warning at all.
        status, out, err = self.pipe(self.arguments(""), b"", VNCONSOLE_PASSFILE=path + ".missing")
        self.assertEqual((status, err), (2, EMPTY_PASSWORD))


class StopOnErrorTest(PipedConsoleCase):
    def test_first_error_ends_the_console_and_nothing_after_it_is_sent(self):
        unknown = (b'WARNING: VNCONSOLE_ON_ERROR=exit is not known (only "stop" is); '
                   b"failures do not stop the console.\n")
        for table, env, want_status, want_rows, want_err in [
                ("kept_going", {}, 0, [1, 3], b""),
                ("unknown_value", {"VNCONSOLE_ON_ERROR": "exit"}, 0, [1, 3], unknown),
                ("stopped", {"VNCONSOLE_ON_ERROR": "stop"}, 3, [1], b"")]:
            with self.subTest(table):
                script = (b"create table %s (a int);\ninsert into %s values (1);\ninsert into nosuch values (2);\n"
                          b"insert into %s values (3);\n") % ((table.encode(),) * 3)
                status, out, err = self.pipe(self.arguments(), script, **env)
                self.assertEqual(status, want_status, vnharness.visible(out))
                self.assertEqual(err, want_err)
                if want_status == 3:
                    self.assertTrue(out.endswith(PROMPT + b"Error: no such table: nosuch\r\n\r\n"),
                                    vnharness.visible(out[-200:]))
                self.assertEqual(self.rows(table), want_rows)

    def test_failed_commands_and_login_end_the_console(self):
        self.pipe(self.arguments(), b"create table marks (a int);\n")
        bad_script = os.path.join(self.work, "bad.sql")
        with open(bad_script, "wb") as f:
            f.write(b"EXECBEGIN insert into nosuch values (1) EXECEND\nEXECBEGIN insert into marks values (2) EXECEND\n")
        missing = os.path.join(self.work, "no-dir", "x")
        cases = [
            ("spool", b"spool %s" % missing.encode(), "ERROR：指定文件的路径不正确！".encode()),
            ("script file", b"execfile %s.sql" % missing.encode(), b"the file_path is not a file \r\n"),
            ("script statement", b"execfile " + bad_script.encode(),
             b"Error: no such table: nosuch\r\n\r\nStopped in %s: a statement failed; the statements after it "
             b"were not sent.\r\n" % bad_script.encode()),
            ("export file", b"select 1 as a >$ " + missing.encode(), "ERROR:文件操作异常或指定盘符无操作权限！\\r\n".encode()),
            ("load", b"tabldr table=nosuch datafile=%s ft='|' rt=X'0a'" % bad_script.encode(),
             b"\r\nLoad table nosuch failed\r\n\r\nUse time:# ms.     \r\n"),
            ("setting", b"set pagesize x", b"Invalid number:x\r\n"),
        ]
        for name, line, want_end in cases:
            with self.subTest(name):
                status, out, _ = self.pipe(self.arguments(), line + b"\ninsert into marks values (1);\n",
                                           VNCONSOLE_ON_ERROR="stop")
                self.assertEqual(status, 3, vnharness.visible(out))
                self.assertTrue(USE_TIME.sub(b"Use time:# ms.", out).endswith(want_end), vnharness.visible(out[-300:]))
        self.assertEqual(self.rows("marks"), [])
        # A refused login ends it too, instead of asking again, with the status
        # of a failed login (as without the stop) and the reason on standard error.
        status, out, err = self.pipe(self.arguments("wrong"), b"insert into marks values (1);\n",
                                     VNCONSOLE_ON_ERROR="stop")
        self.assertEqual(status, 2)
        self.assertBytes(out, BANNER)
        self.assertEqual(err, b"Login failed: the server refused it; check the database, user name and password.\n")

    def test_a_connection_that_cannot_be_restored_ends_the_console(self):
        srv = Server().start()
        try:
            args = ["NSSL", "127.0.0.1", str(srv.port), "SYSTEM", srv.user, srv.password]
            con = PopenSpawn([vnharness.VNCONSOLE] + args, env=console_environment(VNCONSOLE_ON_ERROR="stop"),
                             cwd=self.work, timeout=vnharness.TIMEOUT)
            con.expect_exact(b"Connect ok.\r\n")
            con.send(b"select 1 as one;\n")
            con.expect_exact(b"Total 1 records.")
            srv.stop()
            con.send(b"select 2 as two;\nselect 3 as three;\n")
            con.sendeof()
            con.expect(vnharness.pexpect.EOF)
            self.assertTrue(con.before.endswith(b"Net disconnect,reconnect.\r\n\r\nConnect failed.\r\nReconnect failed\r\n"),
                            vnharness.visible(con.before))
            self.assertEqual(con.wait(), 3)
            con.proc.stdout.close()
        finally:
            srv.__exit__(None, None, None)

    def test_at_a_terminal_nothing_stops(self):
        con = Console(self.srv, env={"VNCONSOLE_ON_ERROR": "stop"})
        self.assertIn(b"Error: no such table: nosuch", con.run("select * from nosuch;"))
        self.assertIn(b"\r\nten | ", con.run("select 10 as ten;"))
        self.assertEqual(con.exit(), 0)


if __name__ == "__main__":
    vnharness.main()
