"""Harness for end-to-end tests: a real vnlite in a temporary data directory on a
free loopback port, and the real vnconsole on a pseudo-terminal.

Transcripts are byte-exact: the terminal neither echoes input nor rewrites line
ends (no "\\n" -> "\\r\\n"), so what a test reads is exactly what vnconsole wrote.

    with Server() as srv:
        con = Console(srv)                  # logged in, at the first "SQL> "
        out = con.run("select 1;")          # bytes up to (not including) the next prompt
        con.exit()
"""
import os
import re
import resource
import secrets
import shutil
import subprocess
import sys
import atexit
import tempfile
import termios
import unittest

import pexpect

VNCONSOLE = os.path.abspath(os.environ.get("VNCONSOLE", "build/vnconsole"))
VNLITE = os.path.abspath(os.environ.get("VNLITE", "build/vnlite"))
SOURCE_DIR = os.environ.get("VN_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

TIMEOUT = 30
PROMPT = b"\r\nSQL> "


def _raw_output_terminal():
    # Runs in the child before exec: no output processing, so bytes pass unchanged.
    attrs = termios.tcgetattr(0)
    attrs[1] &= ~termios.OPOST
    attrs[3] &= ~(termios.ECHO | termios.ECHONL)
    termios.tcsetattr(0, termios.TCSANOW, attrs)


_running_servers = set()


@atexit.register
def _stop_leftover_servers():
    # A test that failed before its cleanup must not leave a server behind.
    for server in list(_running_servers):
        server.stop()


class Server:
    """vnlite on 127.0.0.1 with a fresh data directory and one admin user."""

    def __init__(self, user="demo", password=None, extra_args=(), init_demo=False, data_dir=None, stderr=None,
                 address_space=None):
        """stderr: a file (opened for writing) for vnlite's log; by default the test's own.
        address_space: a cap in bytes on vnlite's address space (RLIMIT_AS), so that a
        test of its memory never puts the machine at risk."""
        self.address_space = address_space
        self.user = user
        self.stderr = stderr
        self.password = password or ("pw" + secrets.token_hex(8))
        self.extra_args = list(extra_args)
        self.init_demo = init_demo
        self._own_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="vnlite-")
        self.proc = None
        self.port = None

    def add_user(self, name, password, admin=False):
        args = [VNLITE, "--data", self.data_dir, "--add-user", name] + (["--admin"] if admin else [])
        env = dict(os.environ, VNLITE_PASSWORD=password)
        subprocess.run(args, env=env, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=TIMEOUT)

    def start(self):
        if not os.path.exists(os.path.join(self.data_dir, ".users-made")):
            self.add_user(self.user, self.password, admin=True)
            open(os.path.join(self.data_dir, ".users-made"), "w").close()
        if self.init_demo:
            subprocess.run([VNLITE, "--data", self.data_dir, "--init-demo"], check=True,
                           stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        # A restart keeps the port, so consoles can reconnect to it.
        args = [VNLITE, "--data", self.data_dir, "--listen", "127.0.0.1:%d" % (self.port or 0)] + self.extra_args
        limit, env = None, None
        if self.address_space:
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (self.address_space, self.address_space))
            # Few malloc arenas: each reserves address space that the cap would count.
            env = dict(os.environ, MALLOC_ARENA_MAX="2")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=self.stderr,
                                     preexec_fn=limit, env=env)
        _running_servers.add(self)
        line = self.proc.stdout.readline().decode(errors="replace")
        m = re.match(r"vnlite listening on 127\.0\.0\.1:(\d+)", line)
        if not m:
            self.stop()
            raise RuntimeError("vnlite did not start: %r" % line)
        self.port = int(m.group(1))
        return self

    def stop(self):
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.terminate()
                try:
                    self.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            self.proc.stdout.close()
            self.proc = None
        _running_servers.discard(self)

    def restart(self):
        self.stop()
        return self.start()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        if self._own_dir:
            shutil.rmtree(self.data_dir, ignore_errors=True)


def console_environment(**extra):
    """The environment for a vnconsole run: the caller's, without the variables
    that let scripts pass a password, stop on errors, take rows in another
    format or layout or read certificates elsewhere (a developer's own settings must not change the
    transcripts), and
    with the password file pointed at a path that does not exist. `extra` sets
    any of them back."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("VNCONSOLE_PASSWORD", "VNCONSOLE_PASSFILE", "VNCONSOLE_ON_ERROR", "VNCONSOLE_OUTPUT",
                        "VNCONSOLE_LAYOUT", "VNCONSOLE_CERT_DIR")}
    env["VNCONSOLE_PASSFILE"] = "/nonexistent/vnconsole-test-pass"
    env.update(extra)
    return env


class Console:
    """vnconsole on a pseudo-terminal. With login=True (and a server) it is logged
    in and waiting at the first prompt when the constructor returns."""

    def __init__(self, server=None, mode="NSSL", database="SYSTEM", user=None, password=None,
                 args=None, cwd=None, env=None, login=True, line_editing=False, timeout=TIMEOUT):
        if args is None:
            if server is None:
                args = []
            else:
                args = [mode, "127.0.0.1", str(server.port), database, user or server.user,
                        password if password is not None else server.password]
        full_env = console_environment()
        self.cwd = cwd or tempfile.mkdtemp(prefix="vnconsole-")
        if not line_editing:
            full_env["VNCONSOLE_LINE_EDITING"] = "off"
        else:
            # Line editing keeps a history file: never the tester's own.
            full_env["VNCONSOLE_HISTFILE"] = os.path.join(self.cwd, ".vnconsole_history")
        if env:
            full_env.update(env)
        self.p = pexpect.spawn(VNCONSOLE, args, cwd=self.cwd, env=full_env, echo=False, timeout=timeout,
                               dimensions=(50, 200), preexec_fn=_raw_output_terminal)
        self.transcript = b""
        if login and server is not None:
            self.expect_exact(b"Connect ok.\r\n")
            self.expect_exact(PROMPT)

    def expect_exact(self, pattern, timeout=-1):
        self.p.expect_exact(pattern, timeout=timeout)
        got = self.p.before + self.p.after
        self.transcript += got
        return self.p.before

    def expect(self, pattern, timeout=-1):
        self.p.expect(pattern, timeout=timeout)
        self.transcript += self.p.before + self.p.after
        return self.p.before

    def send(self, text):
        self.p.send(text.encode() if isinstance(text, str) else text)

    def sendline(self, text=""):
        self.send((text.encode() if isinstance(text, str) else text) + b"\n")

    def run(self, line, prompt=PROMPT, timeout=-1):
        """Sends one line and returns everything printed up to the next prompt."""
        self.sendline(line)
        return self.expect_exact(prompt, timeout=timeout)

    def answer_login_prompts(self, server, database="system"):
        """Answers the server URL (address and port on one line), database and
        user prompts for `server`; returns at the password prompt."""
        self.sendline("127.0.0.1 %d" % server.port)
        self.expect_exact(b"Please input database name:")
        self.sendline(database)
        self.expect_exact(b"Please input user name:")
        self.sendline(server.user)
        self.expect_exact(b"Please input password:")

    def exit(self, timeout=TIMEOUT):
        """Types EXIT and returns the exit status."""
        self.sendline("exit")
        return self.wait(timeout)

    def wait(self, timeout=TIMEOUT):
        self.p.expect(pexpect.EOF, timeout=timeout)
        self.transcript += self.p.before
        self.p.close()
        return self.p.exitstatus

    def close(self):
        if self.p.isalive():
            self.p.terminate(force=True)


def visible(data):
    """Shows \\r and \\n so that a differing transcript is readable."""
    if isinstance(data, bytes):
        data = data.decode("utf-8", errors="backslashreplace")
    return data.replace("\r", "\\r").replace("\n", "\\n\n")


class TranscriptCase(unittest.TestCase):
    def assertBytes(self, got, want):
        if got != want:
            self.fail("transcript differs\n--- want\n%s\n--- got\n%s" % (visible(want), visible(got)))


class ServerCase(TranscriptCase):
    """One vnlite for the whole class, made with `server_options` (Server's
    arguments) and stopped, its data gone, after the last test. The statements
    of `setup_statements` run first, through a console that then exits; a
    class that needs more overrides prepare_server."""
    server_options = {}
    setup_statements = ()

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.srv = Server(**cls.server_options).start()
        cls.addClassCleanup(cls.srv.__exit__, None, None, None)
        cls.prepare_server()

    @classmethod
    def prepare_server(cls):
        if cls.setup_statements:
            con = Console(cls.srv)
            for statement in cls.setup_statements:
                con.run(statement)
            con.exit()


class ConsoleCase(ServerCase):
    """ServerCase with a fresh console logged in to it for each test: self.con."""

    def setUp(self):
        self.con = Console(self.srv)

    def tearDown(self):
        self.con.close()


def main():
    unittest.main(verbosity=2)
