#!/usr/bin/env python3
"""vnconsole.exe at a console, under wine in tmux, against a Linux vnlite on
127.0.0.1: the login dialogue with its masked entry, a paged table with its
pause keys, Ctrl+C at the prompt, during a statement and at a login prompt,
and Tab completion. wine's console redraws the pseudo-terminal with cursor
sequences of its own, so the screens are compared (tmux capture-pane), not
the bytes.

    tests/windows/terminal_screens.py [LINUX_BUILD [WINDOWS_BUILD]]
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
LINUX_BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
WINDOWS_BUILD = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(TOP, "build-win64"))
os.environ.setdefault("VNLITE", os.path.join(LINUX_BUILD, "vnlite"))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import vnharness  # noqa: E402

EXE = os.path.join(WINDOWS_BUILD, "vnconsole.exe")
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
TMUX = ["tmux", "-L", "vnconsole-win-%d" % os.getpid()]


class Screen:
    """One tmux window running vnconsole.exe with `args`; the shell line after
    it prints the exit status."""

    def __init__(self, args, cwd):
        command = " ".join(shlex.quote(a) for a in [WINE, EXE] + args)
        env = "WINEDEBUG=-all VNCONSOLE_PASSFILE=/nonexistent/pass"
        subprocess.run(TMUX + ["new-session", "-d", "-s", "console", "-x", "120", "-y", "50", "-c", cwd,
                               "%s %s; echo exit-status=$?; sleep 600" % (env, command)], check=True)

    def text(self):
        done = subprocess.run(TMUX + ["capture-pane", "-p", "-t", "console", "-S", "-200"], stdout=subprocess.PIPE,
                              check=True)
        return done.stdout.decode(errors="replace")

    def wait_for(self, what, timeout=20):
        return self.wait_until(lambda screen: what in screen, repr(what), timeout)

    def wait_until(self, holds, what, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            screen = self.text()
            if holds(screen):
                return screen
            time.sleep(0.1)
        raise AssertionError("%s not on the screen:\n%s" % (what, self.text()))

    def wait_for_prompt(self):
        return self.wait_until(lambda screen: screen.rstrip().endswith("SQL>"), "the prompt")

    def type(self, text):
        # tmux takes an argument's last ";" for the end of its command.
        if text.endswith(";"):
            text = text[:-1] + "\\;"
        subprocess.run(TMUX + ["send-keys", "-t", "console", "-l", text], check=True)

    def key(self, name):
        subprocess.run(TMUX + ["send-keys", "-t", "console", name], check=True)

    def line(self, text):
        self.type(text)
        self.key("Enter")

    def close(self):
        subprocess.run(TMUX + ["kill-server"], stderr=subprocess.DEVNULL)


class ConsoleScreens(unittest.TestCase):
    def setUp(self):
        self.srv = vnharness.Server().start()
        self.cwd = tempfile.mkdtemp(prefix="vn-win-screen-")
        self.screen = None

    def tearDown(self):
        if self.screen is not None:
            self.screen.close()
        self.srv.stop()
        shutil.rmtree(self.srv.data_dir, ignore_errors=True)
        shutil.rmtree(self.cwd, ignore_errors=True)

    def logged_in(self):
        self.screen = Screen(["NSSL", "127.0.0.1", str(self.srv.port), "SYSTEM", self.srv.user, self.srv.password],
                             self.cwd)
        self.screen.wait_for("Connect ok.")
        self.screen.wait_for("SQL>")
        return self.screen

    def test_login_dialogue_masks_the_password(self):
        s = self.screen = Screen([], self.cwd)
        s.wait_for("Please input server URL:")
        s.line("127.0.0.1 %d" % self.srv.port)
        s.wait_for("Please input database name:")
        s.line("SYSTEM")
        s.wait_for("Please input user name:")
        s.line(self.srv.user)
        s.wait_for("Please input password:")
        s.line(self.srv.password)
        screen = s.wait_for("Connect ok.")
        self.assertIn("Please input password:" + "*" * len(self.srv.password) + "\n", screen)
        self.assertNotIn(self.srv.password, screen)
        s.wait_for("SQL>")

    def test_paged_table_pauses_and_stops_at_its_keys(self):
        s = self.logged_in()
        s.line("create table big (n int);")
        s.wait_for("Execute successful.")
        s.line("insert into big with recursive c(x) as (select 1 union all select x+1 from c where x<30) "
               "select x from c;")
        s.wait_for("Total 30 records effected.")
        s.line("set pagesize 10;")
        s.line("set b_pause on;")
        s.wait_for("B_PAUSE ON")
        s.line("select n from big;")
        screen = s.wait_for("\n10 |")
        time.sleep(0.5)
        self.assertNotIn("\n11 |", s.text())
        s.key("Space")
        s.wait_for("\n20 |")
        time.sleep(0.5)
        self.assertNotIn("\n21 |", s.text())
        s.key("q")
        s.wait_for("Total 30 records.")
        self.assertNotIn("\n21 |", s.wait_for_prompt())

    def test_ctrl_c_gives_up_the_line_and_cuts_a_statement_off(self):
        s = self.logged_in()
        s.type("select n fr")
        time.sleep(0.3)
        s.key("C-c")
        s.wait_for("SQL> select n fr^C\nSQL>")  # as the Linux console's screen shows it
        s.line("select 7 as seven;")
        screen = s.wait_for("Total 1 records.")
        self.assertNotIn("frselect", screen)  # the line given up was not kept
        self.assertNotIn("syntax error", screen)
        s.line("with recursive c(x) as (select 1 union all select x+1 from c where x<2000000000) "
               "select count(*) from c;")
        time.sleep(1.5)
        s.key("C-c")
        s.wait_for("Cancelled, connection closed: the statement only reads, so no harm is done.")
        s.line("select 8 as eight;")
        self.assertIn("\n8 |", s.wait_for("\n8 |"))

    def test_ctrl_c_at_a_login_prompt_ends_the_console(self):
        s = self.screen = Screen([], self.cwd)
        s.wait_for("Please input server URL:")
        s.type("127.0")
        time.sleep(0.3)
        s.key("C-c")
        s.wait_for("exit-status=58")  # STATUS_CONTROL_C_EXIT, 0xC000013A, as wine passes it on

    def test_tab_completes_a_table_name(self):
        s = self.logged_in()
        s.line("create table inventory (n int);")
        s.wait_for("Execute successful.")
        s.type("select n from inv")
        s.key("Tab")
        s.wait_for("select n from inventory")
        s.line(";")  # after the blank the completion typed
        s.wait_for("select n from inventory ;")
        s.wait_for("Total 0 records.")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
