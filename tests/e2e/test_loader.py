"""TABLDR end to end: the real console loads files into a real vnlite table."""
import os
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vnharness import Console, Server  # noqa: E402

ROWS = 1_000_000
LOAD_TIMEOUT = 240
FINAL = "\r\nLoad table t Sucessed\r\n\r\nUse time:"


def row(i):
    return "%d|name %d|%d.%02d" % (i, i * 7 % 100003, i % 1000, i % 100)


def table_rows(server, table="t"):
    db = sqlite3.connect(os.path.join(server.data_dir, "SYSTEM.db"))
    try:
        return db.execute("select a, b, c from %s order by rowid" % table).fetchall()
    finally:
        db.close()


class LoaderTest(unittest.TestCase):
    def setUp(self):
        self.server = Server().start()
        self.con = Console(self.server)
        self.con.run("create table t (a int not null, b varchar(40), c varchar(20));")

    def tearDown(self):
        self.con.exit()
        self.server.stop()

    def write(self, name, data):
        path = os.path.join(self.con.cwd, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def load(self, datafile, extra=""):
        return self.con.run("tabldr table=t datafile=%s ft='|' rt=X'0a' %s" % (datafile, extra),
                            timeout=LOAD_TIMEOUT).decode("latin-1")

    def test_million_rows_arrive_whole(self):
        path = self.write("big.txt", "".join(row(i) + "\n" for i in range(ROWS)).encode())
        out = self.load(path)
        self.assertTrue(out.startswith("append_mode:0\r\n"), out[:200])
        self.assertIn("\rload total %d record 0 bad rows.%s" % (ROWS, FINAL), out)
        got = table_rows(self.server)
        self.assertEqual(len(got), ROWS)
        for i, (a, b, c) in enumerate(got):
            a_, b_, c_ = row(i).split("|")
            if (str(a), b, c) != (a_, b_, c_):
                self.fail("row %d is %r, file has %r" % (i, (a, b, c), row(i)))

    def test_bad_rows_are_counted_and_logged(self):
        # Row 2 has too few fields, row 100 violates NOT NULL; the rest loads.
        lines = ["%d|n%d|x" % (i, i) for i in range(1, 201)]
        lines[1] = "2|b"
        lines[99] = "|d|w"
        path = self.write("bad.txt", ("\n".join(lines) + "\n").encode())
        out = self.load(path, "errlog=err.log")
        self.assertIn("\rload total 200 record 2 bad rows.%s" % FINAL, out)
        want = [(i, "n%d" % i, "x") for i in range(1, 201) if i not in (2, 100)]
        self.assertEqual(table_rows(self.server), want)
        with open(os.path.join(self.con.cwd, "err.log"), "rb") as f:
            log = f.read()
        self.assertEqual(log, b"W\trecord 2: 2 fields for 3 columns"
                              b"W\trecord 100: NOT NULL constraint failed: t.a")

    def test_unquoted_field_separator_is_that_character(self):
        path = self.write("plain.txt", b"1|a|x\n2|b|y\n")
        out = self.con.run("tabldr table=t datafile=%s ft=| rt=X'0a'" % path).decode("latin-1")
        self.assertIn("\rload total 2 record 0 bad rows.%s" % FINAL, out)
        self.assertEqual(table_rows(self.server), [(1, "a", "x"), (2, "b", "y")])

    def test_empty_rows_lose_nothing(self):
        path = self.write("gaps.txt", b"1|a|x\n\n2|b|y\n\n\n3|c|z\n4|d|w")
        out = self.load(path)
        self.assertIn("\rload total 4 record 0 bad rows.%s" % FINAL, out)
        self.assertEqual([r[0] for r in table_rows(self.server)], [1, 2, 3, 4])

    def test_modes_and_a_missing_table(self):
        path = self.write("two.txt", b"1|a|x\n2|b|y\n")
        self.assertIn(FINAL, self.load(path))
        out = self.load(path)  # insert wants an empty table
        self.assertIn("Table t is not empty: load it with mode append or replace\r\n\r\n"
                      "\r\nLoad table t failed\r\n\r\n", out)
        self.assertIn(FINAL, self.load(path, "mode=append"))
        self.assertEqual(len(table_rows(self.server)), 4)
        self.assertIn(FINAL, self.load(path, "mode=replace"))
        self.assertEqual(len(table_rows(self.server)), 2)
        out = self.con.run("tabldr table=nosuch datafile=%s ft='|' rt=X'0a'" % path).decode("latin-1")
        self.assertIn("no such table: nosuch\r\n\r\n\r\nLoad table nosuch failed\r\n\r\n", out)
        # The session goes on after every load.
        self.assertIn("2", self.con.run("select count(*) from t;").decode("latin-1"))


class OwnCipherLoaderTest(unittest.TestCase):
    def test_load_keeps_both_keystreams_in_step(self):
        # Chunks go out under one keystream while the reply thread decrypts the
        # warnings under the other; a statement afterwards proves both agree.
        rows = 60_000
        lines = [row(i) if i % 1000 != 999 else "%d|short" % i for i in range(rows)]
        with Server() as server:
            con = Console(server, mode="ssl")
            con.run("create table t (a int not null, b varchar(40), c varchar(20));")
            path = os.path.join(con.cwd, "rows.txt")
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            out = con.run("tabldr table=t datafile=%s ft='|' rt=X'0a'" % path, timeout=LOAD_TIMEOUT).decode("latin-1")
            self.assertIn("\rload total %d record %d bad rows.%s" % (rows, rows // 1000, FINAL), out)
            with open(os.path.join(con.cwd, "varnel_load_err.log"), "rb") as f:
                self.assertEqual(f.read().count(b"W\trecord "), rows // 1000)
            self.assertIn(str(rows - rows // 1000), con.run("select count(*) from t;").decode("latin-1"))
            con.exit()


if __name__ == "__main__":
    unittest.main()
