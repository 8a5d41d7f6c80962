"""Export through a cursor (">$"), column dumps (">%", ">#") and file
parameters ("<%", "<#"): transcripts and the bytes that reach the files."""
import os
import re

from vnharness import Console, ServerCase, main

USE_TIME = re.compile(rb"Use time:\d+ ms\.")


def timeless(data):
    return USE_TIME.sub(b"Use time:# ms.", data)


def export_line(i):
    # id INTEGER, name VARCHAR, d DOUBLE, odd VARCHAR (NULL for even ids)
    name = "line\nfeed" if i % 50000 == 0 else "r%d" % i
    odd = "odd" if i % 2 else ""
    return ("%d|%s|%e|%s|\r\n" % (i, name.replace("\n", "^%"), i * 0.5, odd)).encode()


class ExportTest(ServerCase):
    @classmethod
    def prepare_server(cls):
        cls.con = Console(cls.srv)
        cls.con.run("create table big (id integer, name varchar(20), d double, odd varchar(5));")
        out = cls.con.run(
            "insert into big with recursive c(x) as (select 1 union all select x + 1 from c where x < 250000) "
            "select x, case when x % 50000 = 0 then 'line' || char(10) || 'feed' else 'r' || x end, x * 0.5, "
            "case when x % 2 = 1 then 'odd' end from c;", timeout=120)
        assert b"Total 250000 records effected." in out, out

    @classmethod
    def tearDownClass(cls):
        cls.con.exit()

    def path(self, name):
        return os.path.join(self.con.cwd, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_export_of_every_row_with_progress_lines(self):
        out = self.con.run("select * from big order by id >$ all.txt;", timeout=120)
        self.assertBytes(out, b"\r\nHave export 100000 redords\r\nHave export 200000 redords\r\nTotal:250000 record")
        want = b"".join(export_line(i) for i in range(1, 250001))
        got = self.read("all.txt")
        self.assertEqual(len(got), len(want))
        self.assertTrue(got == want, "export file differs from the export forms")

    def test_exactly_one_fetch_of_rows_and_no_rows(self):
        self.assertBytes(self.con.run("select * from big where id <= 5000 order by id >$ five.txt;"),
                         b"\r\nTotal:5000 record")
        self.assertEqual(self.read("five.txt"), b"".join(export_line(i) for i in range(1, 5001)))
        with open(self.path("none.txt"), "wb") as f:
            f.write(b"old contents")
        self.assertBytes(self.con.run("select * from big where id < 0 >$ none.txt;"), b"\r\nTotal:0 record")
        self.assertEqual(self.read("none.txt"), b"")

    def test_header_line_with_sput_head(self):
        self.con.run("set sput_head on;")
        try:
            self.assertBytes(self.con.run("select id, name from big where id <= 2 order by id >$ head.txt;"),
                             b"\r\nTotal:2 record")
            self.assertEqual(self.read("head.txt"), b"id|name|\r\n1|r1|\r\n2|r2|\r\n")
            self.con.run("select * from big where id < 0 >$ headonly.txt;")
            self.assertEqual(self.read("headonly.txt"), b"id|name|d|odd|\r\n")
        finally:
            self.con.run("set sput_head off;")

    def test_export_errors_leave_the_file_empty(self):
        out = self.con.run("select * from no_such_table >$ err.txt;")
        self.assertIn(b"no such table", out)
        self.assertFalse(out.endswith(b"record"), out)
        self.assertEqual(self.read("err.txt"), b"")
        out = self.con.run("select * from big >$ %s;" % os.path.join(self.con.cwd, "missing-dir", "x.txt"))
        self.assertBytes(out, "ERROR:文件操作异常或指定盘符无操作权限！\\r\n".encode())

    def test_a_full_disk_is_reported_not_taken_for_success(self):
        # /dev/full takes the open and refuses every write, as a full disk does.
        out = self.con.run("select * from big where id <= 2 >$ /dev/full;")
        self.assertBytes(out, b"\r\nExport incomplete: writing /dev/full failed after 2 records.\r\n")
        out = self.con.run("select name from big where id <= 3 order by id >% /dev/full;")
        self.assertBytes(timeless(out), b"\r\nUse time:# ms.      \r\nWrite file /dev/full failed.\r\n")
        # The console goes on with the next statement.
        self.assertBytes(self.con.run("select count(*) from big where id <= 2 >$ two.txt;"), b"\r\nTotal:1 record")

    def test_text_dump_keeps_the_tail_of_a_longer_file(self):
        with open(self.path("dump.txt"), "wb") as f:
            f.write(b"0123456789ABCDEF")
        out = self.con.run("select name from big where id <= 3 order by id >% dump.txt;")
        self.assertBytes(timeless(out), b"\r\nUse time:# ms.      \r\n\r\nTotal 3 records.\r\n\r\n")
        self.assertEqual(self.read("dump.txt"), b"r1r2r36789ABCDEF")
        out = self.con.run("select name from big where id < 0 ># fresh.bin;")
        self.assertBytes(timeless(out), b"Use time:# ms.      \r\n\r\nTotal 0 records.\r\n\r\n")
        self.assertEqual(os.stat(self.path("fresh.bin")).st_mode & 0o777, 0o600)
        out = self.con.run("select nothing from big ># bad.bin;")
        self.assertTrue(timeless(out).startswith(b"Use time:# ms.      \r\nError:"), out)
        self.assertFalse(os.path.exists(self.path("bad.bin")))

    def test_file_parameters_land_in_their_columns(self):
        text = b"first line\nsecond 'quoted' | line\n"
        raw = bytes(range(256)) + b"\r\n\x00end"
        for name, data in (("a.txt", text), ("b.bin", raw), ("empty.txt", b""), ("empty.bin", b"")):
            with open(self.path(name), "wb") as f:
                f.write(data)
        self.con.run("create table files (id integer, c clob, b blob);")
        out = self.con.run("insert into files values (1, ?, ?); <% a.txt <# b.bin;")
        self.assertBytes(timeless(out), b"Use time:# ms.     \r\n")
        out = self.con.run("insert into files values (2, ?, ?); <% empty.txt <$ empty.bin;")
        self.assertBytes(timeless(out), b"Use time:# ms.     \r\n")
        self.con.run("select c from files where id = 1 ># c1.out;")
        self.con.run("select b from files where id = 1 ># b1.out;")
        self.con.run("select b from files where id = 2 ># b2.out;")
        self.assertEqual(self.read("c1.out"), text)
        self.assertEqual(self.read("b1.out"), raw)
        self.assertEqual(self.read("b2.out"), b"\x00")  # an empty file is sent as one zero byte
        out = self.con.run("select length(c), length(b) from files where id = 2;")
        self.assertIn(b"0 | 1 |", out)

    def test_refused_marker_lists_send_nothing(self):
        self.con.run("create table p (c clob);")
        with open(self.path("p.txt"), "wb") as f:
            f.write(b"p")
        cases = [
            ("insert into p values (?); <% p.txt <! p.txt;", b'Unknown file marker "<!", the statement is not sent.\r\n'),
            ("insert into p values (?); <% " + "n" * 1024 + ";",
             b"File name too long (at most 1023 characters), the statement is not sent.\r\n"),
            ("insert into p values (?); " + " ".join(["<% p.txt"] * 101) + ";",
             b"Too many file parameters (at most 100), the statement is not sent.\r\n"),
        ]
        for line, want in cases:
            with self.subTest(line=line[:40]):
                self.assertBytes(self.con.run(line), want)
        out = self.con.run("insert into p values (?); <% missing.txt;")
        self.assertTrue(timeless(out).startswith(b"Open file missing.txt failed.\r\nUse time:# ms.     \r\nError:"), out)
        self.assertIn(b"Total 0 records.", self.con.run("select * from p;"))


if __name__ == "__main__":
    main()
