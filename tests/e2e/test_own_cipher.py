"""The own encryption mode end to end: vnconsole in mode ssl or SSL against vnlite,
through a recording proxy where the test looks at the bytes on the wire."""
import os
import re
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness as h  # noqa: E402

USE_TIME = re.compile(rb"Use time:\d+ ms\.")


def normalised(transcript):
    return USE_TIME.sub(b"Use time:N ms.", transcript)


class RecordingProxy:
    """Forwards one loopback connection at a time to the server and keeps every
    byte that passed, per direction. Each wait is bounded; stop() ends it."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(h.TIMEOUT)
        self.port = self.listener.getsockname()[1]
        self.to_server = bytearray()
        self.to_client = bytearray()
        self.sockets = []
        self.threads = []
        self.accepter = threading.Thread(target=self._accept, daemon=True)
        self.accepter.start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port), timeout=h.TIMEOUT)
            self.sockets += [client, server]
            for src, dst, sink in ((client, server, self.to_server), (server, client, self.to_client)):
                t = threading.Thread(target=self._pump, args=(src, dst, sink), daemon=True)
                t.start()
                self.threads.append(t)

    @staticmethod
    def _pump(src, dst, sink):
        src.settimeout(300)
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                sink.extend(data)
                dst.sendall(data)
        except OSError:
            pass
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def stop(self):
        self.listener.close()
        for s in self.sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for t in self.threads:
            t.join(timeout=10)
        for s in self.sockets:
            s.close()


class Proxied:
    """Just enough of a server for Console: the proxy's port, the real credentials."""

    def __init__(self, srv, proxy):
        self.port = proxy.port
        self.user = srv.user
        self.password = srv.password


SESSION = [
    "create table cipher_probe (id int, word varchar(40));",
    "insert into cipher_probe values (1, 'PLAINTEXT_MARKER_42');",
    "insert into cipher_probe values (2, 'second row');",
    "select id, word from cipher_probe order by id;",
    "update cipher_probe set word = 'changed' where id = 2;",
    "select * from cipher_probe where id = 99;",
    "drop table cipher_probe;",
]


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def run_session(con):
    return b"".join(con.run(line) for line in SESSION)


class OwnCipherEndToEnd(h.TranscriptCase):
    def test_ssl_and_SSL_run_statements_exactly_as_plain_mode(self):
        with h.Server() as srv:
            plain = h.Console(srv, mode="NSSL")
            want = normalised(run_session(plain))
            self.assertEqual(plain.exit(), 0)
            self.assertIn(b"1 | PLAINTEXT_MARKER_42|\r\n", want)
            for mode in ("ssl", "SSL"):
                with self.subTest(mode=mode):
                    con = h.Console(srv, mode=mode)
                    self.assertBytes(normalised(run_session(con)), want)
                    self.assertEqual(con.exit(), 0)

    def test_wrong_password_is_refused(self):
        with h.Server() as srv:
            con = h.Console(srv, mode="ssl", password=srv.password + "x", login=False)
            con.expect_exact(b"Please input server URL:")
            self.assertNotIn(b"Connect ok.", con.transcript)
            con.close()

    def test_wire_carries_no_plaintext(self):
        with h.Server() as srv:
            secrets_on_wire = [b"cipher_probe", b"PLAINTEXT_MARKER_42", b"select", b"login database",
                               srv.password.encode(), srv.user.encode()]
            for mode in ("NSSL", "ssl"):
                with self.subTest(mode=mode):
                    proxy = RecordingProxy(srv.port)
                    try:
                        con = h.Console(Proxied(srv, proxy), mode=mode)
                        run_session(con)
                        self.assertEqual(con.exit(), 0)
                    finally:
                        proxy.stop()
                    wire = bytes(proxy.to_server) + bytes(proxy.to_client)
                    if mode == "NSSL":
                        # The capture itself works: in clear every probe is there.
                        for s in secrets_on_wire:
                            self.assertIn(s, wire)
                        continue
                    self.assertEqual(bytes(proxy.to_server[:5]), b"~ssl~")
                    e = bytes(proxy.to_client[:32])
                    n = bytes(proxy.to_client[32:64])
                    self.assertEqual(int.from_bytes(e, "little"), 65537)
                    self.assertGreater(int.from_bytes(n, "little"), 2 ** 255)
                    for s in secrets_on_wire:
                        self.assertNotIn(s, wire, s)
                        self.assertNotIn(s.upper(), wire.upper(), s)

    def test_export_through_a_cursor_matches_plain_mode(self):
        with h.Server() as srv:
            setup = h.Console(srv, mode="NSSL")
            out = setup.run("create table ex as with recursive c(x) as (select 1 union all select x + 1 from c "
                            "where x < 12001) select x as id, 'v' || x || '|' || (x * 7) as v from c;")
            self.assertIn(b"Execute successful.", out)
            self.assertEqual(setup.exit(), 0)
            files = {}
            for mode in ("NSSL", "ssl"):
                con = h.Console(srv, mode=mode)
                # Three cursor fetches of 5000, 5000 and 2001 rows, and a column dump.
                self.assertBytes(con.run("select * from ex order by id >$ rows.txt;"), b"\r\nTotal:12001 record")
                con.run("select v from ex order by id >% col.txt;")
                self.assertEqual(con.exit(), 0)
                files[mode] = [read_file(os.path.join(con.cwd, name)) for name in ("rows.txt", "col.txt")]
            self.assertTrue(files["ssl"][0].startswith(b"1|v1|7|\r\n2|v2|14|\r\n"), files["ssl"][0][:40])
            self.assertTrue(files["ssl"][0].endswith(b"12001|v12001|84007|\r\n"), files["ssl"][0][-40:])
            self.assertGreater(len(files["ssl"][1]), 12001)
            self.assertEqual(files["ssl"], files["NSSL"])

    def test_million_row_select(self):
        with h.Server() as srv:
            con = h.Console(srv, mode="ssl")
            con.run("create table big (n int, s varchar(20));")
            out = con.run("insert into big with recursive c(x) as (select 1 union all select x + 1 from c "
                          "where x < 1000000) select x, 'row' || x from c;", timeout=120)
            self.assertIn(b"Total 1000000 records effected.", out)
            con.p.maxread = 1 << 16
            con.sendline("select n, s from big order by n;")
            con.p.expect_exact(b"Total 1000000 records.\r\n", timeout=240, searchwindowsize=256)
            rows = con.p.before
            # The first and the last rows came through intact, the last after
            # thousands of keystream refills.
            self.assertIn(b"\r\n1 | row1|\r\n2 | row2|\r\n", rows[:4096])
            self.assertTrue(rows.endswith(b"999999 | row999999|\r\n1000000 | row1000000|\r\n\r\n"), rows[-100:])
            del rows
            con.p.expect_exact(h.PROMPT, timeout=30)
            self.assertTrue(con.p.before.startswith(b"Use time:"))
            out = con.run("select count(*), sum(n), max(s) from big;")
            self.assertIn(b"1000000 | 500000500000 | row999999|", out)
            self.assertEqual(con.exit(), 0)


if __name__ == "__main__":
    h.main()
