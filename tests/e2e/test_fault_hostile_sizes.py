"""A hostile server announces sizes it never sends: a 2 GiB value, 2^31-1
columns, a row stream meant to run to a billion rows. The console's memory
grows only with the bytes that arrive, and once the server closes, the
console says so and carries on."""
import os
import socket
import struct
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_load_soak import sanitized  # noqa: E402
from vnharness import VNCONSOLE, Console, TranscriptCase  # noqa: E402

MIB = 1 << 20
# A sanitizer's shadow memory and quarantine make the console's peak say
# little about what it kept: the bounds apply to plain builds.
SANITIZED = sanitized(VNCONSOLE)


def be32(v):
    return struct.pack(">i", v)


def text(s):
    return be32(len(s)) + s


class HostileServer:
    """Accepts plain logins; answers "select hostile" with `reply` followed by
    `filler` bytes and a close, and every other request with "K"."""

    def __init__(self, reply, filler):
        self.reply = reply
        self.filler = filler
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.user, self.password = "u", "p"
        self.hostile_sent = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                s, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.session, args=(s,), daemon=True).start()

    @staticmethod
    def read_exact(s, n):
        data = b""
        while len(data) < n:
            got = s.recv(n - len(data))
            if not got:
                raise EOFError
            data += got
        return data

    def session(self, s):
        try:
            login = b""
            while not login.endswith(b"version = '202'"):
                got = s.recv(1)
                if not got:
                    return
                login += got
            s.sendall(b"K")
            while True:
                marker = self.read_exact(s, 1)
                if marker != b"?":
                    return
                n = struct.unpack(">i", self.read_exact(s, 4))[0]
                statement = self.read_exact(s, n + 1)
                self.read_exact(s, 4)  # no parameters
                if b"select hostile" in statement:
                    self.hostile_sent += 1
                    s.sendall(self.reply)
                    for at in range(0, len(self.filler), MIB):
                        s.sendall(self.filler[at:at + MIB])
                    return
                s.sendall(b"K")
        except (OSError, EOFError):
            pass
        finally:
            s.close()

    def close(self):
        self.listener.close()


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return -1


class HostileSizes(TranscriptCase):
    def check(self, reply, filler, want):
        server = HostileServer(reply, filler)
        con = Console(server)
        try:
            out = con.run("select hostile;", timeout=60)
            self.assertIn(want, out)
            # 2 GiB announced, 8 MiB sent: the console holds no more than
            # what arrived plus its own working set.
            if not SANITIZED:
                self.assertLess(peak_rss_mib(con.p.pid), 96)
            # The next statement finds the connection closed, says so and logs
            # in again before it is sent.
            self.assertTrue(con.run("select 1;").startswith(b"Net disconnect,reconnect.\r\n\r\nConnect ok.\r\n"))
            self.assertEqual(con.exit(), 0)
        finally:
            con.close()
            server.close()

    def test_two_gib_value(self):
        # A CLOB cell announced at 2^31-1 bytes; 8 MiB arrive, then the close.
        # The rows that arrived whole (none) are shown; the next statement
        # finds the connection gone.
        reply = b"A" + be32(1) + text(b"V") + be32(32) + be32(0) + be32(0) + b"R" + be32(0x7FFFFFFF)
        self.check(reply, b"x" * (8 * MIB), b"Total 0 records.")

    def test_two_billion_columns(self):
        # 2^31-1 column descriptors announced; 8 MiB of them arrive. The
        # statement is lost before its rows: the console reconnects, runs it
        # once more, and gives up when that breaks too.
        column = text(b"C") + be32(5) + be32(4) + be32(0)
        reply = b"A" + be32(0x7FFFFFFF)
        self.check(reply, column * (8 * MIB // len(column)), b"Net disconnect,reconnect.\r\n\r\nConnect ok.\r\nReconnect failed\r\n")

    def test_billion_rows(self):
        # Rows keep coming as if a billion were on their way; 8 MiB of them
        # arrive (about 930000 one-integer rows, or 4 Mi rows of no column,
        # a byte each), then the close. The rows are dumped with ">#", which
        # writes nothing of a cut stream and reports the loss at once.
        int_row = b"R" + be32(4) + be32(7)
        for name, reply, filler, rows, most_mib in (
                ("one integer column", b"A" + be32(1) + text(b"N") + be32(5) + be32(4) + be32(0),
                 int_row * (8 * MIB // len(int_row)), 8 * MIB // len(int_row), 64),
                ("no columns", b"A" + be32(0), b"R" * (4 * MIB), 4 * MIB, 64)):
            with self.subTest(name):
                server = HostileServer(reply, filler)
                con = Console(server)
                try:
                    out = con.run("select hostile >#rows.bin;", timeout=120)
                    self.assertRegex(out, rb"^Use time:\d+ ms\.      \r\n"
                                          rb"Net disconnect,reconnect\.\r\n\r\nConnect ok\.\r\nreconnected\.\.\.\r\n$")
                    self.assertFalse(os.path.exists(os.path.join(con.cwd, "rows.bin")))
                    # Each row costs its cells and a reference: for rows this
                    # narrow about 3 bytes kept per byte received (8 for rows
                    # of no column, 1 byte each). Nothing is set aside for
                    # rows still to come.
                    self.assertEqual(server.hostile_sent, 1)
                    if not SANITIZED:
                        self.assertLess(peak_rss_mib(con.p.pid), most_mib, "%d rows received" % rows)
                    self.assertIn(b"Execute successful.", con.run("create table x(a int);"))
                    self.assertEqual(con.exit(), 0)
                finally:
                    con.close()
                    server.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
