"""The aligned, vertical and auto layouts end to end: the real console on a
pseudo-terminal (200 columns) against vnlite, chosen with VNCONSOLE_LAYOUT or
SET LAYOUT; pauses with their hint, the spool copy, and the environment's
values that are not known."""
import os
import re
import shutil
import subprocess
import tempfile

import vnharness
from vnharness import PROMPT, Console, ServerCase

USE_TIME = re.compile(rb"Use time:\d+ ms\.     \r\n")
HINT = b"-- any key: next page, q or Esc: stop --"
ERASE = b"\r" + b" " * len(HINT) + b"\r"


def timeless(data):
    return USE_TIME.sub(b"Use time:X ms.     \r\n", data)


def total(n):
    return b"\r\nTotal %d records.\r\nUse time:X ms.     \r\n" % n


DEPT = "select id, name, budget from dept order by id;"
DEPT_ALIGNED = ("\r\n id | name     |     budget\r\n"
                "----+----------+-----------\r\n"
                " 10 | Research | 1250000.50\r\n"
                " 20 | 中文     |      80.00\r\n").encode()


class LayoutsTest(ServerCase):
    setup_statements = (
        "create table dept (id integer, name varchar(20), budget numeric(12,2), note varchar(40));",
        "insert into dept values (10, 'Research', 1250000.50, 'two' || char(10) || 'lines');",
        "insert into dept values (20, '中文', 80, null);",
    )

    def console(self, layout=None):
        return Console(self.srv, env={"VNCONSOLE_LAYOUT": layout} if layout else None)

    def test_aligned_from_the_environment(self):
        con = self.console("aligned")
        self.assertBytes(timeless(con.run(DEPT)), DEPT_ALIGNED + total(2))
        # HEADING OFF and SHOW_TYPE hold in the layout too.
        con.run("set heading off")
        self.assertBytes(timeless(con.run(DEPT)),
                         (" 10 | Research | 1250000.50\r\n 20 | 中文     |      80.00\r\n").encode() + total(2))
        con.run("set heading on")
        con.run("set show_type on")
        self.assertBytes(timeless(con.run("select id from dept where id = 10;")),
                         b"\r\n id(INTEGER)\r\n------------\r\n          10\r\n" + total(1))
        self.assertEqual(con.exit(), 0)

    def test_vertical_with_multi_line_values_and_null_text(self):
        con = self.console("VERTICAL")
        con.run("set null -")
        self.assertBytes(timeless(con.run("select id, note from dept order by id;")),
                         b"\r\n-[ RECORD 1 ]-\r\nid   | 10\r\nnote | two\r\n       lines\r\n"
                         b"-[ RECORD 2 ]-\r\nid   | 20\r\nnote | -\r\n" + total(2))
        self.assertEqual(con.exit(), 0)

    def test_auto_is_aligned_while_the_row_fits_the_screen(self):
        con = self.console()
        self.assertBytes(con.run("set layout auto"), b"layout auto\r\n")
        self.assertBytes(timeless(con.run(DEPT)), DEPT_ALIGNED + total(2))
        wide = "select id, printf('%%0%dd', id) as w from dept where id = 10;"
        # 1 + 2 + 3 + 194 columns: exactly the screen's 200.
        out = timeless(con.run(wide % 194))
        self.assertTrue(out.startswith(b"\r\n id | w"), vnharness.visible(out))
        out = timeless(con.run(wide % 195))
        self.assertBytes(out, b"\r\n-[ RECORD 1 ]" + b"-" * 56 + b"\r\nid | 10\r\nw  | " + b"0" * 193 + b"10\r\n" +
                         total(1))
        self.assertEqual(con.exit(), 0)

    def test_page_pause_shows_its_hint_until_a_key(self):
        con = self.console("aligned")
        con.run("set pagesize 1")
        con.sendline(DEPT)
        con.expect_exact(b" 10 | Research | 1250000.50\r\n" + HINT)
        con.send(" ")
        con.expect_exact(ERASE)
        con.expect_exact(b" 20 | " + "中文".encode() + b"     |      80.00\r\n" + HINT)
        con.send("q")
        self.assertBytes(timeless(con.expect_exact(PROMPT)), ERASE + total(2))
        self.assertEqual(con.exit(), 0)

    def test_spool_file_receives_what_the_screen_shows(self):
        work = tempfile.mkdtemp(prefix="vnconsole-layout-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        spool = os.path.join(work, "spool.txt")
        con = self.console("aligned")
        con.run("spool " + spool)
        screen = timeless(con.run(DEPT))
        con.run("spool off")
        self.assertEqual(con.exit(), 0)
        with open(spool, "rb") as f:
            text = f.read()
        self.assertIn(DEPT_ALIGNED, text)
        self.assertBytes(screen, DEPT_ALIGNED + total(2))

    def test_environment_values_and_the_row_formats(self):
        args = [vnharness.VNCONSOLE, "NSSL", "127.0.0.1", str(self.srv.port), "SYSTEM", self.srv.user,
                self.srv.password]

        def pipe(**env):
            done = subprocess.run(args, input=DEPT.encode() + b"\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=vnharness.console_environment(**env), timeout=vnharness.TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stderr)
            return timeless(done.stdout), done.stderr

        table, err = pipe()
        self.assertEqual(err, b"")
        self.assertIn(b"10 | Research| 1250000.50|\r\n", table)
        # Not a terminal: auto is aligned. "table" and an unknown value are the table.
        self.assertIn(DEPT_ALIGNED, pipe(VNCONSOLE_LAYOUT="auto")[0])
        self.assertEqual(pipe(VNCONSOLE_LAYOUT="Table"), (table, b""))
        out, err = pipe(VNCONSOLE_LAYOUT="grid")
        self.assertEqual(out, table)
        self.assertBytes(err, b"WARNING: VNCONSOLE_LAYOUT=grid is not known (table, aligned, vertical and auto are); "
                              b"results are shown as tables.\n")
        # A row format wins over the layout for the rows on standard output.
        out, err = pipe(VNCONSOLE_LAYOUT="vertical", VNCONSOLE_OUTPUT="csv")
        self.assertBytes(out, "id,name,budget\n10,Research,1250000.50\n20,中文,80.00\n".encode())


if __name__ == "__main__":
    vnharness.main()
