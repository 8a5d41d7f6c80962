"""The TLS and NTLS modes end to end: vnconsole in modes TLS/tls and gmssl/GMSSL
against vnlite with --tls-dir and --ntls-dir, with a PKI made for the run by
scripts/make-test-pki.sh. Statements, export, the bytes on the wire, every
certificate file message, and servers the console must refuse."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness as h  # noqa: E402
from test_own_cipher import Proxied, RecordingProxy  # noqa: E402

BANNER = (b"\nVNDBMS Windows Console Release V1.2.1 Win64\n\n"
          b"Type HELP for the console commands, EXIT to leave.\n\n")
CLEAR = b"\x1b[H\x1b[2J"
USE_TIME = re.compile(rb"Use time:\d+ ms\.")
CONSOLE_FILES = {"ssl": ["ca.crt", "ca.crl", "driver.crt", "driver.key"],
                 "gmssl": ["driver-sign.crt", "driver-sign.key", "driver-enc.crt", "driver-enc.key", "ca.crt"]}

PKI = None


def setUpModule():
    global PKI
    PKI = tempfile.mkdtemp(prefix="vn-pki-")
    subprocess.run([os.path.join(h.SOURCE_DIR, "scripts", "make-test-pki.sh"), PKI], check=True, timeout=120)


def tearDownModule():
    shutil.rmtree(PKI, ignore_errors=True)


def console_dir(leave_out=None):
    """A working directory with the console's ssl/ and gmssl/ files, minus one."""
    d = tempfile.mkdtemp(prefix="vnconsole-")
    for sub, names in CONSOLE_FILES.items():
        os.makedirs(os.path.join(d, sub))
        for name in names:
            if (sub, name) != leave_out:
                shutil.copy(os.path.join(PKI, sub, name), os.path.join(d, sub, name))
    return d


def server_dir(files):
    """A directory for --tls-dir/--ntls-dir: {name in the dir: path in the PKI}."""
    d = tempfile.mkdtemp(prefix="vnlite-certs-")
    for name, source in files.items():
        shutil.copy(os.path.join(PKI, source), os.path.join(d, name))
    return d


def failed_attempt(message, why):
    """A failed secure login at a terminal: the step's message without a line
    end, the reason in a line of its own, and the reason again after the clear."""
    line = b"Login failed: " + why + b"\r\n"
    return BANNER + message + b"\r\n" + line + CLEAR + line + BANNER + b"Please input server URL:"


def normalised(transcript):
    return USE_TIME.sub(b"Use time:N ms.", transcript)


SESSION = [
    "create table secure_probe (id int, word varchar(40));",
    "insert into secure_probe values (1, 'PLAINTEXT_MARKER_42');",
    "insert into secure_probe values (2, 'second row');",
    "select id, word from secure_probe order by id;",
    "select id, word from secure_probe order by id >$ export.txt;",
    "update secure_probe set word = 'changed' where id = 2;",
    "select * from secure_probe where id = 99;",
    "drop table secure_probe;",
]


def records(stream, start):
    """(type, length) of each record from `start` on."""
    out = []
    i = start
    while i + 5 <= len(stream):
        out.append((stream[i], int.from_bytes(stream[i + 3:i + 5], "big")))
        i += 5 + out[-1][1]
    return out


class SecureModes(h.ServerCase):
    @classmethod
    def setUpClass(cls):
        # The PKI is made when the module's tests begin.
        cls.server_options = {"extra_args": ["--tls-dir", os.path.join(PKI, "ssl"),
                                             "--ntls-dir", os.path.join(PKI, "gmssl")]}
        super().setUpClass()

    def session(self, mode):
        con = h.Console(self.srv, mode=mode, cwd=console_dir())
        out = normalised(b"".join(con.run(line) for line in SESSION))
        with open(os.path.join(con.cwd, "export.txt"), "rb") as f:
            exported = f.read()
        self.assertEqual(con.exit(), 0)
        shutil.rmtree(con.cwd, ignore_errors=True)
        return out, exported

    def test_statements_and_export_as_in_plain_mode(self):
        want, want_export = self.session("NSSL")
        self.assertIn(b"1 | PLAINTEXT_MARKER_42|\r\n", want)
        self.assertIn(b"PLAINTEXT_MARKER_42", want_export)
        for mode in ("TLS", "tls", "gmssl", "GMSSL"):
            with self.subTest(mode=mode):
                got, export = self.session(mode)
                self.assertBytes(got, want)
                self.assertEqual(export, want_export)

    def test_wire_carries_only_the_greeting_and_records(self):
        probes = [b"secure_probe", b"PLAINTEXT_MARKER_42", b"select", b"login database",
                  self.srv.password.encode(), self.srv.user.encode()]
        for mode, greeting, version, login_record in (("TLS", b"~tls~", None, 256 + 1 + 16),
                                                      ("gmssl", b"gmssl", b"\x01\x01", 8 + 256 + 16)):
            with self.subTest(mode=mode):
                proxy = RecordingProxy(self.srv.port)
                try:
                    con = h.Console(Proxied(self.srv, proxy), mode=mode, cwd=console_dir())
                    for line in SESSION:
                        con.run(line)
                    self.assertEqual(con.exit(), 0)
                finally:
                    proxy.stop()
                up, down = bytes(proxy.to_server), bytes(proxy.to_client)
                self.assertEqual(up[:5], greeting)
                self.assertEqual(len(down) > 2, True)
                self.assertEqual(down[:2], b"OK")
                if version:
                    self.assertEqual(up[6:8], version)  # TLCP from the first record on
                # The login buffer is one application record: 256 bytes and the suite's overhead.
                sent = records(up, 5)
                self.assertIn((23, login_record), sent)
                for p in probes:
                    self.assertNotIn(p, up + down, p)
                    self.assertNotIn(p.upper(), (up + down).upper(), p)

    def test_debug_monitor_keeps_the_connections_mode(self):
        # At a relay, neither the monitor's login (with its password) nor the
        # pipe's lines pass in the clear, in any secure mode.
        for mode in ("SSL", "TLS", "gmssl"):
            with self.subTest(mode=mode):
                proxy = RecordingProxy(self.srv.port)
                try:
                    con = h.Console(Proxied(self.srv, proxy), mode=mode, cwd=console_dir())
                    con.run("#")
                    con.expect_exact(b"Debug monitor beging:\r\n")
                    con.sendline("select 'PIPE_MARKER_77' as v;")
                    # The table and the monitor's line arrive in either order.
                    pending = [re.compile(rb"\[session \d+\] select 'PIPE_MARKER_77' as v;? -> ok"),
                               re.compile(rb"Total 1 records\.\r\n")]
                    while pending:
                        con.expect(pending)
                        del pending[con.p.match_index]
                    con.sendline("#")
                    con.expect_exact(b"Debug monitor stop.\r\n")
                    self.assertEqual(con.exit(), 0)
                finally:
                    proxy.stop()
                wire = bytes(proxy.to_server) + bytes(proxy.to_client)
                for probe in (self.srv.password.encode(), b"password=", b"PIPE_MARKER_77", b"[session",
                              b"debug_pipe"):
                    self.assertNotIn(probe, wire, probe)

    def test_each_unusable_file_prints_its_message_and_gives_no_connection(self):
        cases = [
            ("TLS", "ssl", "ca.crt", b"Load CA certificate file failed", b"the CA certificate"),
            ("TLS", "ssl", "ca.crl", b"Load CA certificate revocation list file failed", b"the CA's revocation list"),
            ("TLS", "ssl", "driver.crt", b"Load driver certificate file failed", b"the console's certificate"),
            ("TLS", "ssl", "driver.key", b"Load driver private key file failed",
             b"the console's private key, which must belong to ssl/driver.crt"),
            ("gmssl", "gmssl", "driver-sign.crt", b"Load driver signature certificate file failed",
             b"the console's SM2 signing certificate"),
            ("gmssl", "gmssl", "driver-sign.key", b"Load driver signature private key file failed",
             b"the console's SM2 signing key, which must belong to gmssl/driver-sign.crt"),
            ("gmssl", "gmssl", "driver-enc.crt", b"Load driver encrypt certificate file failed",
             b"the console's SM2 encryption certificate"),
            ("gmssl", "gmssl", "driver-enc.key", b"Load driver encrypt private key file failed",
             b"the console's SM2 encryption key, which must belong to gmssl/driver-enc.crt"),
            ("gmssl", "gmssl", "ca.crt", b"Load CA certificate file failed", b"the CA certificate"),
        ]
        for mode, sub, name, message, what in cases:
            with self.subTest(file=sub + "/" + name):
                con = h.Console(self.srv, mode=mode, cwd=console_dir(leave_out=(sub, name)), login=False)
                con.expect_exact(b"Please input server URL:")
                # The message has no line end; the reason names the file, and
                # it is shown again after the dialogue clears the screen.
                why = b"certificate check: cannot load %s/%s (%s): No such file or directory." % (
                    sub.encode(), name.encode(), what)
                self.assertBytes(con.transcript, failed_attempt(message, why))
                con.close()
                shutil.rmtree(con.cwd, ignore_errors=True)

    def test_a_login_needs_only_its_own_modes_files(self):
        for mode, other in (("TLS", "gmssl"), ("gmssl", "ssl")):
            with self.subTest(mode=mode):
                cwd = console_dir()
                shutil.rmtree(os.path.join(cwd, other))
                con = h.Console(self.srv, mode=mode, cwd=cwd)
                self.assertIn(b"\r\n2 |", con.run("select 1+1;"))
                self.assertEqual(con.exit(), 0)
                shutil.rmtree(cwd, ignore_errors=True)


    def test_certificate_folder_from_the_environment(self):
        # An installed console is started anywhere: VNCONSOLE_CERT_DIR names the
        # folder holding ssl/ and gmssl/ (with or without a trailing slash, or
        # relative to the working directory); unset or empty, the working
        # directory is used as before.
        certs = console_dir()
        empty = tempfile.mkdtemp(prefix="vnconsole-empty-")
        parent = os.path.dirname(certs)
        try:
            cases = [(empty, certs, True), (empty, certs + "/", True),
                     (parent, os.path.basename(certs), True),
                     (certs, "", True), (empty, "", False), (certs, empty, False)]
            for mode in ("TLS", "gmssl"):
                for cwd, cert_dir, works in cases:
                    with self.subTest(mode=mode, cwd=cwd, cert_dir=cert_dir):
                        env = h.console_environment(VNCONSOLE_CERT_DIR=cert_dir)
                        con = h.Console(self.srv, mode=mode, cwd=cwd, env=env, login=works)
                        if works:
                            self.assertIn(b"\r\n2 |", con.run("select 1+1;"))
                            self.assertEqual(con.exit(), 0)
                        else:
                            # The login from the arguments failed: the dialogue asks again.
                            con.expect_exact(b"Please input server URL:")
                            self.assertNotIn(b"Connect ok", con.transcript)
                            con.close()
        finally:
            shutil.rmtree(certs, ignore_errors=True)
            shutil.rmtree(empty, ignore_errors=True)


class RefusedServers(h.TranscriptCase):
    def test_revoked_and_foreign_server_certificates_fail_the_handshake(self):
        revoked = server_dir({"server.crt": "ssl/revoked.crt", "server.key": "ssl/revoked.key",
                              "ca.crt": "ssl/ca.crt", "ca.crl": "ssl/ca.crl"})
        foreign_tls = server_dir({"server.crt": "ssl-other/server.crt", "server.key": "ssl-other/server.key",
                                  "ca.crt": "ssl/ca.crt"})
        foreign_ntls = server_dir({"server-sign.crt": "gmssl-other/server-sign.crt",
                                   "server-sign.key": "gmssl-other/server-sign.key",
                                   "server-enc.crt": "gmssl-other/server-enc.crt",
                                   "server-enc.key": "gmssl-other/server-enc.key",
                                   "ca.crt": "gmssl/ca.crt"})
        try:
            tls_check = b"certificate check: the server's certificate does not verify against ssl/ca.crt and ssl/ca.crl: "
            ntls_check = b"certificate check: the server's signing certificate does not verify against gmssl/ca.crt."
            for tls_dir, cases in ((revoked, (("TLS", tls_check + b"certificate revoked."), ("gmssl", ntls_check))),
                                   (foreign_tls, (("TLS", tls_check + b"unable to get local issuer certificate."),))):
                with h.Server(extra_args=["--tls-dir", tls_dir, "--ntls-dir", foreign_ntls]) as srv:
                    for mode, why in cases:
                        with self.subTest(server=os.path.basename(tls_dir), mode=mode):
                            con = h.Console(srv, mode=mode, cwd=console_dir(), login=False)
                            con.expect_exact(b"Please input server URL:")
                            self.assertBytes(con.transcript, failed_attempt(b"Connect ssl server failed", why))
                            con.close()
                            shutil.rmtree(con.cwd, ignore_errors=True)
        finally:
            for d in (revoked, foreign_tls, foreign_ntls):
                shutil.rmtree(d, ignore_errors=True)

    def test_ntls_pairs_issued_for_another_side_or_role_fail_the_handshake(self):
        def ntls_pair(sign, enc):
            files = {"server-sign.crt": sign + ".crt", "server-sign.key": sign + ".key",
                     "server-enc.crt": enc + ".crt", "server-enc.key": enc + ".key", "ca.crt": "gmssl/ca.crt"}
            return server_dir(files)

        def refused(srv, cwd, why):
            con = h.Console(srv, mode="gmssl", cwd=cwd, login=False)
            con.expect_exact(b"Please input server URL:")
            self.assertBytes(con.transcript, failed_attempt(b"Connect ssl server failed", b"certificate check: " + why))
            con.close()
            shutil.rmtree(cwd, ignore_errors=True)

        # Every console holds a client pair from the server's CA: it must not pass as a server's.
        for what, sign, enc, why in (
                ("client pair as the server's", "gmssl/driver-sign", "gmssl/driver-enc",
                 b"the server's signing certificate is not for server use."),
                ("server pair swapped", "gmssl/server-enc", "gmssl/server-sign",
                 b"the server's signing certificate's key usage does not allow signing.")):
            ntls_dir = ntls_pair(sign, enc)
            try:
                with self.subTest(server=what), h.Server(extra_args=["--ntls-dir", ntls_dir]) as srv:
                    refused(srv, console_dir(), why)
            finally:
                shutil.rmtree(ntls_dir, ignore_errors=True)

        # vnlite checks the console's pair the same way, for client use.
        with h.Server(extra_args=["--ntls-dir", os.path.join(PKI, "gmssl")]) as srv:
            for what, sign, enc in (("server pair as the console's", "server-sign", "server-enc"),
                                    ("console pair swapped", "driver-enc", "driver-sign")):
                with self.subTest(console=what):
                    cwd = console_dir()
                    for role, source in (("sign", sign), ("enc", enc)):
                        for ext in (".crt", ".key"):
                            shutil.copy(os.path.join(PKI, "gmssl", source + ext),
                                        os.path.join(cwd, "gmssl", "driver-" + role + ext))
                    refused(srv, cwd, b"the server refused the console's certificates gmssl/driver-sign.crt and "
                                      b"gmssl/driver-enc.crt (peer sent fatal alert 43).")
            # The proper pairs still log in.
            con = h.Console(srv, mode="gmssl", cwd=console_dir())
            self.assertIn(b"\r\n2 |", con.run("select 1+1;"))
            self.assertEqual(con.exit(), 0)
            shutil.rmtree(con.cwd, ignore_errors=True)


if __name__ == "__main__":
    h.main()
