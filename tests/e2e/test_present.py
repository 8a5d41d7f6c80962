"""Result presentation end to end: tables, pages, headings, errors, idle
reconnect with replay, lost replies and Ctrl+C, on a real vnlite."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness  # noqa: E402
from vnharness import PROMPT, Console, ConsoleCase, Server, TranscriptCase  # noqa: E402

RULE = b"\r\n" + b"-" * 78 + b"\r\n"
USE_TIME = re.compile(rb"Use time:\d+ ms\.     \r\n")


def timeless(data):
    """The transcript with every elapsed time replaced by X."""
    return USE_TIME.sub(b"Use time:X ms.     \r\n", data)


def rows(first, last):
    return b"".join(b"%d | n%d|\r\n" % (i, i) for i in range(first, last + 1))


def make_numbers(con, table, count):
    con.run("create table %s (id integer, name varchar(10));" % table)
    values = ",".join("(%d,'n%d')" % (i, i) for i in range(1, count + 1))
    con.run("insert into %s values %s;" % (table, values))


class TablesOnVnlite(ConsoleCase):
    @classmethod
    def prepare_server(cls):
        con = Console(cls.srv)
        make_numbers(con, "t", 25)
        con.exit()

    def test_paged_table_stops_at_q_and_still_counts_every_row(self):
        con = self.con
        self.assertBytes(con.run("set b_pause on"), b"B_PAUSE ON\r\n")
        con.sendline("select id, name from t order by id;")
        heading = b"\r\nid | name | " + RULE
        # The pause comes after the tenth row, before its line end.
        page = con.expect_exact(b"10 | n10|") + b"10 | n10|"
        self.assertBytes(page, heading + rows(1, 9) + b"10 | n10|")
        con.send("q")
        rest = timeless(con.expect_exact(PROMPT))
        self.assertBytes(rest, b"\r\nTotal 25 records.\r\nUse time:X ms.     \r\n")

    def test_pages_continue_with_other_keys(self):
        con = self.con
        con.run("set b_pause on")
        con.sendline("select id, name from t where id <= 12 order by id;")
        heading = b"\r\nid | name | " + RULE
        con.expect_exact(b"10 | n10|")
        con.send(" ")
        rest = timeless(con.expect_exact(PROMPT))
        self.assertBytes(rest, b"\r\n" + heading + rows(11, 12) + b"\r\nTotal 12 records.\r\nUse time:X ms.     \r\n")

    def test_heading_off_and_show_type(self):
        con = self.con
        self.assertBytes(con.run("set heading off"), b"HEADING OFF\r\n")
        out = timeless(con.run("select id, name from t where id < 3 order by id;"))
        self.assertBytes(out, rows(1, 2) + b"\r\nTotal 2 records.\r\nUse time:X ms.     \r\n")
        con.run("set heading on")
        self.assertBytes(con.run("set show_type on"), b"SHOW_TYPE ON\r\n")
        out = timeless(con.run("select id, name from t where id > 100;"))
        self.assertBytes(out, b"\r\nid(INTEGER) | name(CHAR(10)) | " + RULE +
                         b"\r\nTotal 0 records.\r\nUse time:X ms.     \r\n")

    def test_error_reply_prints_only_its_message(self):
        out = self.con.run("select * from nosuch;")
        self.assertBytes(out, b"Error: no such table: nosuch\r\n\r\n")

    def test_spool_copy_of_a_table(self):
        con = self.con
        con.run("spool out.txt")
        con.run("select id, name from t where id < 3 order by id;")
        con.run("spool off")
        with open(os.path.join(con.cwd, "out.txt"), "rb") as f:
            spooled = f.read()
        # Every cell has a blank before it in the copy, the first one included.
        self.assertIn(b"\r\nid | name | " + RULE + b" 1 | n1|\r\n 2 | n2|\r\n", spooled)

    def test_desc_lists_the_columns(self):
        out = self.con.run("desc t")
        self.assertBytes(out, b"Column_Name                                       NULL       Data_Type" + RULE +
                         b"id" + b" " * 46 + b" |          | INTEGER \r\n" +
                         b"name" + b" " * 44 + b" |          | CHAR(10) \r\n")

    def test_ctrl_c_ends_a_long_table(self):
        con = self.con
        count = 200000
        con.sendline("with recursive c(x) as (select 1 union all select x+1 from c where x < %d) "
                     "select x from c;" % count)
        con.expect_exact(b"\r\n2000 |")
        con.send(b"\x03")
        out = con.expect_exact(PROMPT, timeout=60)
        self.assertIn(b"\r\nTotal %d records.\r\nUse time:" % count, out)
        printed = [int(m) for m in re.findall(rb"\r\n(\d+) \|", con.transcript)]
        self.assertLess(max(printed), count, "the table should have stopped early")
        # The console is still there and the break handler is gone with the table.
        out = timeless(con.run("select 1 as one;"))
        self.assertIn(b"\r\nTotal 1 records.\r\n", out)


    def test_stop_key_in_the_middle_of_a_table_larger_than_the_window(self):
        # 300,000 rows are far more than the console gathers before it starts
        # printing: the pause after row 200,000 comes while rows still arrive,
        # and the rest is read and counted after "q".
        con = self.con
        count = 300000
        con.run("set b_pause on")
        self.assertBytes(con.run("set pagesize 200000"), b"pagesize 200000\r\n")
        con.sendline("with recursive c(x) as (select 1 union all select x+1 from c where x < %d) "
                     "select x from c;" % count)
        con.expect_exact(b"\r\n199999 |\r\n200000 |")
        con.send("q")
        out = timeless(con.expect_exact(PROMPT, timeout=60))
        self.assertBytes(out, b"\r\nTotal 300000 records.\r\nUse time:X ms.     \r\n")
        out = timeless(con.run("select 1 as one;"))
        self.assertIn(b"\r\nTotal 1 records.\r\n", out)


class ConnectionLoss(TranscriptCase):
    def test_idle_drop_reconnects_and_replays_uncommitted_inserts(self):
        with Server(extra_args=["--max-idle-time", "2"]) as srv:
            con = Console(srv)
            con.run("create table r (id integer);")
            con.run("set auto_commit off")
            con.run("insert into r values (1);")
            con.run("insert into r values (2);")
            # Let the server's idle limit pass: the console notices before sending.
            time.sleep(3.5)
            out = timeless(con.run("set heading off"))
            out = timeless(con.run("select count(*) from r;"))
            self.assertBytes(out, b"Connect ok.\r\n2 |\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n")
            con.run("commit;")
            con.exit()
            # Nothing lost, nothing doubled, seen from a fresh session.
            check = Console(srv)
            check.run("set heading off")
            out = timeless(check.run("select id from r order by id;"))
            self.assertBytes(out, b"1 |\r\n2 |\r\n\r\nTotal 2 records.\r\nUse time:X ms.     \r\n")
            check.exit()

    def test_restarted_server_gets_the_statement_once(self):
        srv = Server().start()
        try:
            con = Console(srv)
            con.run("create table u (id integer);")
            port = srv.port
            srv.stop()
            # The same data on the same port: the console's socket is dead, the server is back.
            srv2 = Server(data_dir=srv.data_dir, password=srv.password,
                          extra_args=["--listen", "127.0.0.1:%d" % port]).start()
            try:
                # The console sees the closed connection before it sends, and says so.
                out = timeless(con.run("insert into u values (7);"))
                self.assertBytes(out, b"Net disconnect,reconnect.\r\n\r\nConnect ok.\r\n\r\n"
                                      b"Total 1 records effected.\r\nUse time:X ms.     \r\n")
                con.run("set heading off")
                out = timeless(con.run("select id from u;"))
                self.assertBytes(out, b"7 |\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n")
                con.exit()
            finally:
                srv2.stop()
        finally:
            srv.__exit__(None, None, None)


if __name__ == "__main__":
    vnharness.main()
