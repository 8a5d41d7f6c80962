"""vnlite as a program: its command line, its stop on SIGTERM, its user file
and its demo database, seen through a real vnconsole."""
import os
import re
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
from vnharness import VNLITE, Console, Server, ServerCase  # noqa: E402

RULE = b"\r\n" + b"-" * 78 + b"\r\n"
USE_TIME = re.compile(rb"Use time:\d+ ms\.")


def table(heading, *rows):
    """A result table as the console prints it, its time left out."""
    return (b"\r\n" + heading + RULE + b"".join(r + b"\r\n" for r in rows) +
            b"\r\nTotal %d records.\r\nUse time:# ms.     \r\n" % len(rows))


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


class VnliteHeadingsAndTypes(ServerCase):
    """Result columns of the demo database as a user reads them: headings that
    show what was written, exact numbers for what SQLite computes, FLOAT and
    REAL columns as the doubles SQLite keeps."""
    server_options = {"init_demo": True}

    def setUp(self):
        self.con = Console(self.srv, database="demo")
        self.addCleanup(self.con.close)

    def run_timeless(self, line):
        return USE_TIME.sub(b"Use time:# ms.", self.con.run(line))

    def test_headings_show_the_expression_or_name_whole(self):
        self.assertBytes(
            self.run_timeless("select upper(e.name), 1.0/3, e.emp_id % 3, e.name, e.salary as \"pct%\" "
                              "from employees e where emp_id = 1;"),
            table(b"upper(e.name) | 1.0/3 | e.emp_id % 3 | name | pct% | ",
                  b"LI WEI| 0.3333333333333333| 1 | Li Wei| 18500.00|"))

    def test_the_budget_total_is_exact_and_typed_numeric(self):
        self.assertBytes(self.run_timeless("select sum(budget) from departments;"),
                         table(b"sum(budget) | ", b"2080042.55|"))
        self.con.run("set show_type on;")
        self.assertBytes(self.run_timeless("select sum(budget), budget, rating from departments d, employees e "
                                           "where d.dept_id = 10 and emp_id = 1;"),
                         table(b"sum(budget)(NUMERIC) | budget(NUMERIC(12,2)) | rating(DOUBLE) | ",
                               b"1250000.5| 1250000.50| 4.500000e+00 |"))

    def test_float_and_real_columns_keep_their_eight_bytes(self):
        self.con.run("create table if not exists wide (f float, r real);")
        self.con.run("delete from wide;")
        self.con.run("insert into wide values (1e39, 1e-50);")  # out of a 4-byte float's range
        self.con.run("set show_type on;")
        self.assertBytes(self.run_timeless("select f, r, f * 2 from wide;"),
                         table(b"f(DOUBLE) | r(DOUBLE) | f * 2(NUMERIC) | ",
                               b"1.000000e+39 | 1.000000e-50 | 2000000000000000000000000000000000000000|"))
        self.assertBytes(self.con.run("desc wide;"),
                         b"Column_Name                                       NULL       Data_Type" + RULE +
                         b"f" + b" " * 47 + b" |          | DOUBLE \r\n" +
                         b"r" + b" " * 47 + b" |          | DOUBLE \r\n")

    def test_desc_and_export_heading_keep_the_table_columns_names(self):
        self.assertBytes(self.con.run("desc departments;"),
                         b"Column_Name                                       NULL       Data_Type" + RULE +
                         b"dept_id" + b" " * 41 + b" | NOT NULL | INTEGER \r\n" +
                         b"name" + b" " * 44 + b" | NOT NULL | CHAR(30) \r\n" +
                         b"location" + b" " * 40 + b" |          | CHAR(12) \r\n" +
                         b"budget" + b" " * 42 + b" |          | NUMERIC(12,2) \r\n" +
                         b"founded" + b" " * 41 + b" |          | DATE \r\n")
        self.con.run("set sput_head on;")
        self.assertBytes(self.con.run("select d.name, upper(d.name), d.budget * 2, sum(e.salary) from departments d "
                                      "join employees e using (dept_id) where dept_id = 10 >$ head.txt;"),
                         b"\r\nTotal:1 record")
        with open(os.path.join(self.con.cwd, "head.txt"), "rb") as f:
            self.assertEqual(f.read(), b"name|upper(d.name)|d.budget * 2|sum(e.salary)|\r\n"
                                       b"Research|RESEARCH|2500001|30500.75|\r\n")


if __name__ == "__main__":
    unittest.main()
