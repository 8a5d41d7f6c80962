#!/usr/bin/env python3
"""The Windows console against the Linux one: the same piped scripts, each run
by the Linux vnconsole and by vnconsole.exe under wine against a fresh Linux
vnlite on 127.0.0.1, in each transport mode. The Windows output must be the
Linux output byte for byte after the one mapping text mode makes (every line
feed written reaches the pipe as CR LF); the timings ("Use time:N ms.") and
the servers' ports are blanked in both. Files the scripts write (SPOOL, the
redirections) are compared as they are.

    tests/windows/piped_transcripts.py [LINUX_BUILD [WINDOWS_BUILD]]

The builds default to build/ and build-win64/ (scripts/build-win64.sh).
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
LINUX_BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
WINDOWS_BUILD = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(TOP, "build-win64"))
os.environ.setdefault("VNCONSOLE", os.path.join(LINUX_BUILD, "vnconsole"))
os.environ.setdefault("VNLITE", os.path.join(LINUX_BUILD, "vnlite"))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import vnharness  # noqa: E402

EXE = os.path.join(WINDOWS_BUILD, "vnconsole.exe")
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
TIMEOUT = 60

BASICS = b"""create table t (id int primary key, name varchar(20), amount real, note text);
insert into t values (1, 'Smith, Ann', -12.5, null);
insert into t values (2, '\xe5\xbc\xa0\xe4\xb8\x89', 0.05, 'two
lines');
insert into t
values (3, 'tab\there', 1e10, '');
select * from t order by id;
select count(*) as n,
       sum(amount) as s
from t;
update t set amount = amount * 2 where id > 1;
delete from t where id = 3;
select no_such_column from t;
select * from no_such_table;
set pagesize 2;
show pagesize;
select id, name from t;
set heading off;
select id from t;
reset heading;
desc t;
spool spooled.txt;
select name from t where id = 1;
spool off;
select 1
"""

MODES = b"""create table m (a int, b varchar(10));
insert into m values (1, 'x');
select * from m;
"""

FILES = b"""create table docs (t text, b blob);
insert into docs values(?, ?); <% a.txt <# b.bin;
select length(t) as t, length(b) as b from docs;
select t, hex(b) as b from docs >$ export.txt;
select b from docs >#back.bin;
select t from docs >% back.txt;
execfile scripts
select count(*) as n from docs;
"""

SEEDS = {
    "a.txt": b"line one\r\nline two\n",
    "b.bin": bytes(range(256)),
    "scripts/1.sql": b"insert into docs values ('from a script', null);\n",
    "scripts/2.sql": b"select t from docs where b is null;\n",
}

LONG = b"select length('" + b"y" * 8168 + b"') as n;\n" + b"select length('" + b"y" * 8169 + b"') as n;\n"

CASES = [
    # name, mode, script, extra environment
    ("basics", "NSSL", BASICS, {}),
    ("files", "NSSL", FILES, {}),
    ("aligned", "NSSL", BASICS, {"VNCONSOLE_LAYOUT": "aligned"}),
    ("vertical", "NSSL", BASICS, {"VNCONSOLE_LAYOUT": "vertical"}),
    ("csv", "NSSL", MODES, {"VNCONSOLE_OUTPUT": "csv"}),
    ("tsv", "NSSL", MODES, {"VNCONSOLE_OUTPUT": "tsv"}),
    ("json", "NSSL", MODES, {"VNCONSOLE_OUTPUT": "json"}),
    ("stop_on_error", "NSSL", b"select 1;\nselect nothing from nowhere;\nselect 2;\n", {"VNCONSOLE_ON_ERROR": "stop"}),
    ("long_lines", "NSSL", LONG, {}),
    ("own_cipher", "ssl", MODES, {}),
    ("tls", "tls", MODES, {}),
    ("gmssl", "gmssl", MODES, {}),
    # A port nobody listens on, certificates that are not there: the
    # system's reason in the login's failure.
    ("refused", "NSSL", MODES, {"refused": True}),
    ("no_certificates", "tls", MODES, {"VNCONSOLE_CERT_DIR": "nowhere"}),
    ("no_sm2_certificates", "gmssl", MODES, {"VNCONSOLE_CERT_DIR": "nowhere"}),
]


FAILED_LOGINS = {"refused", "no_certificates", "no_sm2_certificates"}


def timeless(out):
    return re.sub(rb"Use time:\d+ ms\.", b"Use time:N ms.", out)


class PipedTranscripts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.mkdtemp(prefix="vn-win-pki-")
        subprocess.run([os.path.join(TOP, "scripts", "make-test-pki.sh"), cls.pki], check=True,
                       stdout=subprocess.DEVNULL)
        cls.server_args = ["--tls-dir", os.path.join(cls.pki, "ssl"), "--ntls-dir", os.path.join(cls.pki, "gmssl")]
        cls.wine_env = dict(os.environ, WINEDEBUG="-all")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pki, ignore_errors=True)

    def run_console(self, command, mode, script, extra, env):
        """One console on a fresh server; its standard output and error, its
        exit status and the files it left in its working directory."""
        with vnharness.Server(extra_args=self.server_args) as srv:
            cwd = tempfile.mkdtemp(prefix="vn-win-run-")
            try:
                for sub in ("ssl", "gmssl"):
                    shutil.copytree(os.path.join(self.pki, sub), os.path.join(cwd, sub))
                for name, content in SEEDS.items():
                    os.makedirs(os.path.dirname(os.path.join(cwd, name)), exist_ok=True)
                    with open(os.path.join(cwd, name), "wb") as f:
                        f.write(content)
                port = srv.port
                if extra.get("refused"):
                    with socket.socket() as unused:
                        unused.bind(("127.0.0.1", 0))
                        port = unused.getsockname()[1]
                args = command + [mode, "127.0.0.1", str(port), "SYSTEM", srv.user, srv.password]
                variables = {k: v for k, v in extra.items() if k != "refused"}
                full_env = dict(env, **vnharness.console_environment(**variables))
                done = subprocess.run(args, input=script, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      cwd=cwd, env=full_env, timeout=TIMEOUT)
                files = {}
                for name in os.listdir(cwd):
                    path = os.path.join(cwd, name)
                    if os.path.isfile(path):
                        with open(path, "rb") as f:
                            files[name] = f.read()
                # Each server has a port of its own.
                where = b"127.0.0.1:%d" % port
                return (done.stdout.replace(where, b"127.0.0.1:PORT"), done.stderr.replace(where, b"127.0.0.1:PORT"),
                        done.returncode, files)
            finally:
                shutil.rmtree(cwd, ignore_errors=True)

    def test_cases(self):
        for name, mode, script, extra in CASES:
            with self.subTest(name):
                linux = self.run_console([vnharness.VNCONSOLE], mode, script, extra, os.environ)
                windows = self.run_console([WINE, EXE], mode, script, extra, self.wine_env)
                out, err, status, files = linux
                # The row formats put the text on standard error.
                self.assertIn(b"Login failed" if name in FAILED_LOGINS else b"Connect ok.", out + err)
                self.assertEqual(timeless(windows[0]), timeless(out).replace(b"\n", b"\r\n"))
                self.assertEqual(timeless(windows[1]), timeless(err).replace(b"\n", b"\r\n"))
                self.assertEqual(windows[2], status)
                self.assertEqual(windows[3], files)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
