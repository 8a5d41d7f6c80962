"""Both programs as installed tools: --help and --version (exactly that one
argument), and vnlite's --add-user, which never replaces a password unless
--reset-password asks for it."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import pexpect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness as h  # noqa: E402
from vnharness import VNCONSOLE, VNLITE, Console, Server  # noqa: E402

BANNER_START = b"\nVNDBMS Windows Console Release V1.2.1 Win64\n"


def cmake_version():
    with open(os.path.join(h.SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(vnconsole VERSION ([0-9.]+)", f.read()).group(1)


class HelpAndVersion(h.TranscriptCase):
    def run_program(self, program, *args):
        return subprocess.run([program] + list(args), capture_output=True, stdin=subprocess.DEVNULL,
                              env=h.console_environment(), timeout=10)

    def test_help_and_version_print_and_exit_0(self):
        version = cmake_version().encode()
        for program, name in ((VNCONSOLE, b"vnconsole"), (VNLITE, b"vnlite")):
            with self.subTest(program=name):
                r = self.run_program(program, "--version")
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertTrue(r.stdout.startswith(name + b" " + version + b"\n"), r.stdout)
                self.assertIn(b"V1.2.1", r.stdout)  # says how it relates to the banner's release
                r = self.run_program(program, "--help")
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertTrue(r.stdout.startswith(b"usage: " + name + b" "), r.stdout)
                self.assertIn(b"--version", r.stdout)

    def test_help_and_version_are_read_only_as_the_one_argument(self):
        # Any other argument count is what it always was: the console ignores
        # the arguments and opens the dialogue; vnlite refuses unknown words.
        for args in (["--help", "x"], ["x", "--version"], ["-h"], ["--HELP"]):
            with self.subTest(args=args):
                con = Console(args=args, login=False)
                con.expect_exact(b"Please input server URL:")
                self.assertTrue(con.transcript.startswith(BANNER_START))
                con.close()
        for args in (["--help", "--data", "/tmp/x"], ["--data", "/tmp/x", "--version"], ["-h"]):
            with self.subTest(args=args):
                r = self.run_program(VNLITE, *args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertIn(b"usage: vnlite", r.stderr)


class AddUser(unittest.TestCase):
    def add(self, srv, name, password, *extra):
        env = dict(os.environ, VNLITE_PASSWORD=password)
        return subprocess.run([VNLITE, "--data", srv.data_dir, "--add-user", name] + list(extra), env=env,
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=30)

    def logs_in(self, srv, user, password):
        con = Console(srv, user=user, password=password, login=False)
        i = con.p.expect_exact([b"Connect ok.\r\n", b"Please input server URL:"])
        con.close()
        return i == 0

    def test_an_existing_user_keeps_its_password_unless_reset_is_asked_for(self):
        with Server(password="first-pw") as srv:
            users_file = os.path.join(srv.data_dir, "users")
            with open(users_file, "rb") as f:
                before = f.read()
            # The same name in another letter case is the same user.
            for name in (srv.user, srv.user.upper()):
                with self.subTest(name=name):
                    r = self.add(srv, name, "second-pw")
                    self.assertEqual(r.returncode, 1)
                    self.assertIn(b"exists already; --reset-password", r.stderr)
                    self.assertEqual(r.stdout, b"")
            with open(users_file, "rb") as f:
                self.assertEqual(f.read(), before)
            self.assertTrue(self.logs_in(srv, srv.user, "first-pw"))

            r = self.add(srv, "nobody", "x-pw", "--reset-password")
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"there is no user nobody", r.stderr)

            r = self.add(srv, srv.user, "second-pw", "--reset-password")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"user %s has a new password (administrator)\n" % srv.user.encode())
            self.assertFalse(self.logs_in(srv, srv.user, "first-pw"))
            self.assertTrue(self.logs_in(srv, srv.user, "second-pw"))

            r = self.add(srv, "plain", "plain-pw")
            self.assertEqual((r.returncode, r.stdout), (0, b"user plain added\n"))
            r = subprocess.run([VNLITE, "--data", srv.data_dir, "--reset-password"], capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=10)
            self.assertEqual(r.returncode, 2)
            self.assertIn(b"--reset-password goes with --add-user", r.stderr)


class AddUserAtATerminal(unittest.TestCase):
    """The password typed at a terminal is not echoed, and the echo comes back
    even when the program is ended while it waits for the password."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vnlite_tty_")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def spawn(self, script):
        env = {k: v for k, v in os.environ.items() if k != "VNLITE_PASSWORD"}
        env["VNLITE"] = VNLITE
        env["DATA"] = self.dir
        p = pexpect.spawn("/bin/sh", ["-c", script], env=env, timeout=20)
        self.addCleanup(p.close, True)
        return p

    def test_the_password_is_not_echoed(self):
        p = self.spawn('"$VNLITE" --data "$DATA" --add-user typed')
        p.expect_exact(b"Password: ")
        p.sendline(b"hidden-pw")
        p.expect_exact(b"Password again: ")
        p.sendline(b"hidden-pw")
        p.expect(pexpect.EOF)
        self.assertNotIn(b"hidden-pw", p.before)
        self.assertIn(b"user typed added (administrator)", p.before)

    def test_the_echo_comes_back_when_the_program_is_ended_at_the_prompt(self):
        # The shell waits for vnlite and then shows the terminal's echo setting.
        p = self.spawn('"$VNLITE" --data "$DATA" --add-user ended </dev/tty & echo "pid=$!"; wait; '
                       'stty -a | tr " " "\\n" | grep -x -e echo -e -echo')
        p.expect(rb"pid=(\d+)")
        pid = int(p.match.group(1))
        p.expect_exact(b"Password: ")
        os.kill(pid, signal.SIGTERM)
        p.expect(pexpect.EOF)
        self.assertEqual(p.before.split()[-1:], [b"echo"], p.before)


if __name__ == "__main__":
    unittest.main()
