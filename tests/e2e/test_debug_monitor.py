"""The debug monitor against vnlite: "#" starts a second connection, in the
main connection's mode, whose debug pipe shows what this user's other sessions
do; "#" again stops it."""
import re

import vnharness
from vnharness import Console, Server, TranscriptCase


class DebugMonitorTest(TranscriptCase):
    def test_start_show_and_stop(self):
        with Server() as srv:
            con = Console(srv)
            self.assertBytes(con.run("#"), b"")
            con.expect_exact(b"Debug monitor beging:\r\n")
            con.sendline("select 41 + 1 as answer;")
            # The console's own table and the monitor's line arrive in either order.
            pending = [re.compile(rb"\[session \d+\] select 41 \+ 1 as answer;? -> ok, 1 rows?, \d+ ms"),
                       re.compile(rb"Total 1 records\.\r\n")]
            while pending:
                con.expect(pending)
                del pending[con.p.match_index]
            con.sendline("#")
            con.expect_exact(b"Debug monitor stop.\r\n")
            self.assertEqual(con.exit(), 0)

    def test_server_closing_the_pipe_and_a_failed_login(self):
        with Server() as srv:
            con = Console(srv)
            con.run("#")
            con.expect_exact(b"Debug monitor beging:\r\n")
            srv.stop()
            con.expect_exact(b"Debug monitor stop.\r\n")
            # No server: the monitor cannot log in.
            con.sendline("#")
            con.expect_exact(b"Create Debug Connect failed.\r\n")
            # The server is back: a fresh monitor starts.
            srv.start()
            con.sendline("#")
            con.expect_exact(b"Debug monitor beging:\r\n")
            con.sendline("#")
            con.expect_exact(b"Debug monitor stop.\r\n")
            con.close()

    def test_monitor_beside_an_own_cipher_connection_uses_the_cipher_too(self):
        # The pipe's lines reach the monitor through its own cipher.
        with Server() as srv:
            con = Console(srv, mode="SSL")
            con.run("#")
            con.expect_exact(b"Debug monitor beging:\r\n")
            con.sendline("select 7;")
            con.expect(re.compile(rb"\[session \d+\] select 7;? -> ok"))
            con.sendline("#")
            con.expect_exact(b"Debug monitor stop.\r\n")
            con.close()


if __name__ == "__main__":
    vnharness.main()
