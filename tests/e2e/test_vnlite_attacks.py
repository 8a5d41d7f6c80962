"""The real vnlite against an ordinary user who means harm, and against
password guessing: the refusals as the console shows them, the server's log,
and the modes of the files it makes."""
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_load_soak import sanitized  # noqa: E402
from vnharness import SOURCE_DIR, VNLITE, Console, Server  # noqa: E402

# A sanitizer runtime reserves terabytes of shadow address space and keeps freed
# memory in quarantine: no address-space cap and no peak figure make sense then.
SANITIZED = sanitized(VNLITE)


def plain_login(port, user, password):
    """The status byte of a plain login (b"" when the server closed without one)."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        text = "login database = SYSTEM user='%s' password='%s' auto_commit = 'on' version = '202'" % (user, password)
        sock.sendall(text.encode())
        return sock.recv(1)


class VnliteAttacks(unittest.TestCase):
    def test_a_crash_and_a_file_write_of_an_ordinary_user_are_plain_errors(self):
        with Server() as srv:
            srv.add_user("mallory", "mallory-pw")
            outside = os.path.join(tempfile.gettempdir(), "vnlite-e2e-stolen-%d" % os.getpid())
            con = Console(srv, user="mallory", password="mallory-pw")
            out = con.run("select fts3_tokenizer('evil', x'4141414141414141');")
            self.assertIn(b"Error: fts3_tokenizer() is not allowed: it reads and replaces code addresses of the server"
                          b"\r\n", out)
            out = con.run("create virtual table boom using fts3(x, tokenize=evil);")
            self.assertIn(b"Error: unknown tokenizer: evil\r\n", out)
            out = con.run("vacuum into '%s';" % outside)
            self.assertIn(b"Error: VACUUM INTO is not allowed", out)
            self.assertFalse(os.path.exists(outside))
            out = con.run("select 6*7;")
            self.assertIn(b"42", out)
            self.assertIsNone(srv.proc.poll())  # the server is alive, and serves others
            other = Console(srv)
            self.assertIn(b"Total 1 records.", other.run("select 1;"))
            self.assertEqual(other.exit(), 0)
            self.assertEqual(con.exit(), 0)

    def test_cursors_over_huge_rows_stay_within_the_memory_budget(self):
        # Each cursor's second row is a 100 MB value that would stay in the
        # server between fetches; under a 2 GiB cap of its address space.
        cap = None if SANITIZED else 2 << 30
        with Server(extra_args=["--memory-budget", "256"], address_space=cap) as srv:
            srv.add_user("mallory", "mallory-pw")
            con = Console(srv, user="mallory", password="mallory-pw")
            query = ("select case x when 1 then 'tiny' else randomblob(100000000) end as v"
                     " from (select 1 as x union all select 2)")
            refusals = 0
            for i in range(8):
                con.sendline("declare c%d cursor for %s" % (i, query))  # a block: it ends with "/"
                self.assertNotIn(b"Error", con.run("/"))
                con.run("open c%d;" % i)
                out = con.run("fetch 1 from c%d;" % i, timeout=60)
                if b"Error: cursor c%d closed: its next row (96 MiB) would stay in memory beyond this session's " \
                   b"share of the server's memory budget (32 MiB)" % i in out:
                    refusals += 1
            self.assertEqual(refusals, 8)
            con.sendline("declare c9 cursor for select 1")
            out = con.run("/")
            self.assertIn(b"Error: a session may have 8 cursors declared at once: close one first", out)
            # One statement alone may not take more than the budget either.
            out = con.run("select length(randomblob(200000000) || randomblob(200000000));", timeout=60)
            self.assertIn(b"Error: statement refused: it needs more memory than this server's memory budget"
                          b" (256 MiB) has left", out)
            self.assertIn(b"Total 1 records.", con.run("select 6*7;"))
            other = Console(srv)
            self.assertIn(b"Total 1 records.", other.run("select 1;"))
            self.assertEqual(other.exit(), 0)
            self.assertEqual(con.exit(), 0)
            if not SANITIZED:
                with open("/proc/%d/status" % srv.proc.pid) as f:
                    peak_kib = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
                self.assertLess(peak_kib, 400 * 1024)  # the budget and the server's own few MiB
            self.assertIsNone(srv.proc.poll())

    def test_failed_logins_are_logged_without_passwords_and_slowed(self):
        with tempfile.TemporaryFile() as log:
            with Server(stderr=log) as srv:
                started = time.monotonic()
                for i in range(4):
                    self.assertEqual(plain_login(srv.port, "demo", "Wrong-Guess-%d" % i), b"E")
                self.assertEqual(plain_login(srv.port, "ghost", "Wrong-Guess-9"), b"E")
                # The right password still gets in, after its wait.
                self.assertEqual(plain_login(srv.port, srv.user, srv.password), b"K")
                # Waits of 250 and 500 ms came before the fourth guess and the right password;
                # the guess for another name waited for nothing.
                self.assertGreaterEqual(time.monotonic() - started, 0.7)
            log.seek(0)
            text = log.read().decode()
        self.assertNotIn("Wrong-Guess", text)
        self.assertNotIn(srv.password, text)
        lines = [line for line in text.splitlines() if "login failed" in line]
        self.assertEqual(lines, [
            "vnlite: login failed for user 'demo' from 127.0.0.1: wrong user name or password"
            " (1 in the last minute for this name from this address)",
            "vnlite: login failed for user 'demo' from 127.0.0.1: wrong user name or password"
            " (2 in the last minute for this name from this address)",
            "vnlite: login failed for user 'demo' from 127.0.0.1: wrong user name or password"
            " (3 in the last minute for this name from this address; its next login waits 250 ms)",
            "vnlite: login failed for user 'demo' from 127.0.0.1: wrong user name or password"
            " (4 in the last minute for this name from this address; its next login waits 500 ms)",
            "vnlite: login failed for user 'ghost' from 127.0.0.1: wrong user name or password"
            " (1 in the last minute for this name from this address)",
        ])

    def test_a_silent_connection_ends_at_the_login_timeout(self):
        with tempfile.TemporaryFile() as log:
            with Server(stderr=log, extra_args=["--login-timeout", "1"]) as srv:
                with socket.create_connection(("127.0.0.1", srv.port), timeout=30) as sock:
                    started = time.monotonic()
                    sock.sendall(b"login")
                    self.assertEqual(sock.recv(1), b"")
                    self.assertLess(time.monotonic() - started, 20)
                self.assertEqual(plain_login(srv.port, srv.user, srv.password), b"K")
            log.seek(0)
            self.assertIn(b"vnlite: login from 127.0.0.1 not completed within 1 s; closed\n", log.read())

    def test_secure_handshakes_that_trickle_end_at_the_login_timeout(self):
        pki = tempfile.mkdtemp(prefix="vn-pki-")
        try:
            subprocess.run([os.path.join(SOURCE_DIR, "scripts", "make-test-pki.sh"), pki], check=True, timeout=120,
                           stdout=subprocess.DEVNULL)
            # A greeting, then a record header that announces 512 bytes, whose
            # bytes come one every 100 ms: each read is quick, the whole is not.
            starts = {"TLS": b"~tls~" + bytes([0x16, 0x03, 0x01, 0x02, 0x00]),
                      "NTLS": b"gmssl" + bytes([0x16, 0x01, 0x01, 0x02, 0x00]),
                      "own cipher": b"~ssl~"}
            held = {}

            def trickle(name, port):
                with socket.create_connection(("127.0.0.1", port), timeout=60) as sock:
                    started = time.monotonic()
                    sock.sendall(starts[name])
                    try:
                        for _ in range(300):
                            sock.sendall(b"\0")
                            time.sleep(0.1)
                    except OSError:
                        pass  # the server closed
                    held[name] = time.monotonic() - started

            with tempfile.TemporaryFile() as log:
                with Server(stderr=log, extra_args=["--login-timeout", "1", "--tls-dir", os.path.join(pki, "ssl"),
                                                    "--ntls-dir", os.path.join(pki, "gmssl")]) as srv:
                    threads = [threading.Thread(target=trickle, args=(name, srv.port)) for name in starts]
                    for t in threads:
                        t.start()
                    for t in threads:
                        t.join()
                log.seek(0)
                self.assertEqual(log.read().count(b"vnlite: login from 127.0.0.1 not completed within 1 s; closed\n"), 3)
            for name in starts:
                self.assertLess(held[name], 20, name)  # 30 s of bytes were on offer
        finally:
            shutil.rmtree(pki, ignore_errors=True)

    def test_files_are_private_whatever_the_umask_and_folder(self):
        old = os.umask(0o022)
        try:
            parent = tempfile.mkdtemp(prefix="vnlite-modes-")
            data = os.path.join(parent, "data")
            os.mkdir(data, 0o755)  # made by the operator, open to all
            with Server(data_dir=data, init_demo=True) as srv:
                srv.add_user("second", "second-pw")
                con = Console(srv)
                con.run("create database extra;")
                con.run("use extra;")
                con.run("create table t (a int);")
                con.run("insert into t values (1);")
                # The log and shared-memory files exist while the sessions run.
                names = sorted(n for n in os.listdir(data) if n != ".users-made")
                modes = {n: stat.S_IMODE(os.stat(os.path.join(data, n)).st_mode) for n in names}
                con.exit()
        finally:
            os.umask(old)
            shutil.rmtree(parent, ignore_errors=True)
        for must in ("users", "SYSTEM.db", "DEMO.db", "EXTRA.db", "EXTRA.db-wal", "EXTRA.db-shm"):
            self.assertIn(must, modes)
        self.assertEqual({n: oct(m) for n, m in modes.items()}, {n: "0o600" for n in modes})


if __name__ == "__main__":
    unittest.main()
