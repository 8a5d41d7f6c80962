"""vnlite as a program: its command line, its stop on SIGTERM, its user file
and its demo database, seen through a real vnconsole."""
import os
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness  # noqa: E402
from vnharness import VNLITE, Console, Server  # noqa: E402


class VnliteProgram(unittest.TestCase):
    def test_stops_cleanly_on_sigterm_with_a_session_open(self):
        with Server() as srv:
            sock = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
            login = "login database = SYSTEM user='%s' password='%s' auto_commit = 'on' version = '202'" % (
                srv.user, srv.password)
            sock.sendall(login.encode())
            self.assertEqual(sock.recv(1), b"K")
            srv.proc.send_signal(signal.SIGTERM)
            self.assertEqual(srv.proc.wait(timeout=10), 0)
            self.assertEqual(sock.recv(1), b"")  # the session was closed, not left hanging
            sock.close()

    def test_sigterm_interrupts_a_statement_that_never_ends_and_keeps_committed_data(self):
        with Server() as srv:
            def session():
                sock = socket.create_connection(("127.0.0.1", srv.port), timeout=10)
                sock.sendall(("login database = SYSTEM user='%s' password='%s' auto_commit = 'on' version = '202'"
                              % (srv.user, srv.password)).encode())
                self.assertEqual(sock.recv(1), b"K")
                return sock

            def request(sock, text):
                sock.sendall(b"?" + struct.pack(">i", len(text)) + text.encode() + b"\0" + struct.pack(">i", 0))

            first = session()
            request(first, "create table kept (a integer); insert into kept values (42)")
            reply = b""
            while not reply.endswith(b"K"):
                reply += first.recv(100)
            endless = session()
            request(endless, "with recursive c(n) as (select 1 union all select n + 1 from c) select count(*) from c")
            time.sleep(0.3)
            srv.proc.send_signal(signal.SIGTERM)
            # Without the interrupt it would run on and the server would never end.
            self.assertEqual(srv.proc.wait(timeout=5), 0)
            first.close()
            endless.close()
            db = sqlite3.connect(os.path.join(srv.data_dir, "SYSTEM.db"))
            self.assertEqual(db.execute("select a from kept").fetchall(), [(42,)])
            db.close()

    def test_passwords_are_stored_only_as_salted_hashes(self):
        with Server(password="Open-Sesame-42") as srv:
            srv.add_user("second", "Open-Sesame-42")
            hashes = set()
            for name in os.listdir(srv.data_dir):
                with open(os.path.join(srv.data_dir, name), "rb") as f:
                    self.assertNotIn(b"Open-Sesame-42", f.read(), name)
            with open(os.path.join(srv.data_dir, "users")) as f:
                for line in f:
                    fields = line.split()
                    hashes.add(fields[-1])
            self.assertEqual(len(hashes), 2)  # same password, different salts

    def test_bad_command_lines_are_refused_with_usage(self):
        for args in ([], ["--data"], ["--data", "/tmp/x", "--listen", "nowhere"], ["--data", "/tmp/x", "--bogus"],
                     ["--data", "/tmp/x", "--login-timeout", "0"], ["--data", "/tmp/x", "--max-pending-logins", "x"],
                     ["--data", "/tmp/x", "--memory-budget", "8"], ["--data", "/tmp/x", "--statement-time-limit", "-1"],
                     ["--data", "/tmp/x", "--max-cursors-per-session", "0"],
                     ["--data", "/tmp/x", "--max-sessions-per-user", "x"]):
            r = subprocess.run([VNLITE] + args, capture_output=True, timeout=10)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(b"usage: vnlite", r.stderr)

    def test_demo_database_through_the_console(self):
        with Server(init_demo=True) as srv:
            con = Console(srv, database="demo")
            out = con.run("select count(*) from history;")
            self.assertIn(b"Total 1 records.", out)
            out = con.run("select title from history where happened < '0000-01-01';")
            self.assertIn(b"Total 2 records.", out)
            con.exit()


if __name__ == "__main__":
    unittest.main()
