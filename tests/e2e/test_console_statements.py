"""Statement entry end to end: line-number prompts, ";" and "/" endings, the
CREATE rules, PREPARE, c/old/new, limits, EXIT and a batch run from a pipe."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness  # noqa: E402
from vnharness import PROMPT, Console, ConsoleCase, ServerCase  # noqa: E402

RULE = b"\r\n" + b"-" * 78 + b"\r\n"
USE_TIME = re.compile(rb"Use time:\d+ ms\.     \r\n")
DONE = b"\r\nExecute successful.Use time:X ms.     \r\n"


def timeless(data):
    return USE_TIME.sub(b"Use time:X ms.     \r\n", data)


def continuation(n):
    return b"%-4d " % n


class StatementEntry(ConsoleCase):
    setup_statements = ("create table t (a int, b varchar(10));", "insert into t values (1, 'one');")

    def type_lines(self, lines):
        """Types each line; returns the whole output up to the next fresh prompt."""
        con = self.con
        for line in lines[:-1]:
            con.sendline(line)
        return timeless(con.run(lines[-1]))

    def test_multi_line_statement_prompts_with_line_numbers(self):
        # A blank line gives the statement up and returns to a fresh prompt.
        self.assertBytes(self.type_lines(["select a,", "b", "from t", ""]),
                         continuation(2) + continuation(3) + continuation(4))
        out = self.type_lines(["select a", "from t;"])
        self.assertBytes(out, continuation(2) + b"\r\na | " + RULE +
                         b"1 |\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n")
        # "/" runs the last statement again.
        self.assertBytes(timeless(self.con.run("/")),
                         b"\r\na | " + RULE + b"1 |\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n")

    def test_blocks_end_only_at_a_slash_line(self):
        con = self.con
        con.run("create table src (a int);")
        con.run("create table log_t (a int);")
        out = self.type_lines(["create trigger tr after insert on src", "begin", "",
                               "insert into log_t values (new.a);", "end;", "  /"])
        self.assertBytes(out, b"".join(continuation(n) for n in range(2, 7)) + DONE)
        con.run("insert into src values (7);")
        self.assertBytes(timeless(con.run("select a from log_t;")),
                         b"\r\na | " + RULE + b"7 |\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n")

    def test_create_rules(self):
        # (lines typed, output up to the next fresh prompt); None: the statement was
        # sent and the server answered with an error of its own.
        cases = [
            (["create table c1 (a int);"], DONE),
            (["create table c2", "(a int);"], continuation(2) + DONE),
            (["create", "table c3 (a int);"], continuation(2) + DONE),
            (["create or update x;"], b"unknown command\r\n"),
            (["create or", "update x;"], continuation(2) + b"unknown command"),
            (["create or replace", "force view v as select 1;"], continuation(2) + b"replace type unknown\r\n"),
            (["create or replace widget w;"], b"replace type unknown\r\n"),
            (["create " + "w" * 21], b"create object type create is unknown"),
            (["CREATE", "w" * 21], continuation(2) + b"create object type CREATE is unknown\r\n"),
            (["listen x"], "不支持此功能\n".encode()),
            (["abcdefghijklmnopqrst"], "ERROR：不支持的功能\\r\n".encode()),
            (["create or replace force view v as select 1;", "/"], None),
            (["create or", "replace", "procedure p as", "x;", "/"], None),
        ]
        for lines, want in cases:
            with self.subTest(lines=lines):
                out = self.type_lines(lines)
                if want is None:
                    pending = b"".join(continuation(n) for n in range(2, len(lines) + 1))
                    self.assertTrue(out.startswith(pending + b"Error: "), vnharness.visible(out))
                else:
                    self.assertBytes(out, want)
        self.assertBytes(timeless(self.con.run("select count(*) as n from sqlite_master where name like 'c_';")),
                         b"\r\nn | " + RULE + b"3 |\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n")

    def test_prepare_with_and_without_parameter(self):
        refused = "控制台暂时不支持带参数的prepare语句\n".encode()
        self.assertBytes(self.con.run("prepare s as select * from t where a = :1;"), refused)
        self.assertBytes(self.type_lines(["prepare s as select * from t where a = :1", "and 1;"]),
                         continuation(2) + refused)
        # A quoted ":" is no parameter: the statement goes to the server.
        out = self.con.run("prepare s as select ':1' from t;")
        self.assertTrue(out.startswith(b"Error: "), vnharness.visible(out))
        self.assertNotIn(refused, out)

    def test_change_command(self):
        con = self.con
        con.run("select a from t where a = 2;")
        out = timeless(con.run("c/a = 2/a = 1"))
        self.assertBytes(out, b"\nselect a from t where a = 1;\r\na | " + RULE +
                         b"1 |\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n")
        self.assertBytes(con.run("c/a/b/c"), "\n“C/”Command correct usage：c/string1/string2\n".encode())
        self.assertBytes(con.run("C/zz/y"),
                         b"A string that needs replacing is not found in the source string.")
        self.assertBytes(con.run("c/a/" + "x" * 2000),
                         b"ERROR: c/old/new takes at most 1999 characters for each string; nothing was changed.\r\n")
        # Nothing was changed by the refusals: "/" still runs the changed text.
        self.assertIn(b"Total 1 records.", con.run("/"))

    def test_slash_after_clbuff_and_line_limits(self):
        con = self.con
        con.run("select 1;")
        self.assertBytes(con.run("clbuff"), b"")
        self.assertBytes(con.run("/"), b"nothing in the buffer\r\n")


class ProcessEnd(ServerCase):
    def test_exit_and_num_size_end_with_status_zero(self):
        con = Console(self.srv)
        con.sendline("exit;")
        self.assertEqual(con.wait(), 0)
        self.assertTrue(con.transcript.endswith(PROMPT), vnharness.visible(con.transcript))
        con = Console(self.srv)
        con.sendline("set num_size 39")
        self.assertEqual(con.wait(), 0)
        self.assertTrue(con.transcript.endswith(PROMPT + b"The specified precision too large"))

    def test_batch_run_from_a_piped_script(self):
        # Lines of 8191 and 8192 characters go through a pipe only: a terminal in
        # line mode keeps at most 4095 characters of a line.
        longest = b"select length('" + b"y" * 8168 + b"') as n;"
        script = (b"create table b (a int);\ninsert into b values (1);\ninsert into b\nvalues (2);\n"
                  b"select sum(a) as s\nfrom b;\n" + longest + b"\n" + longest + b" \n"
                  b"select 1\n")
        args = [vnharness.VNCONSOLE, "NSSL", "127.0.0.1", str(self.srv.port), "SYSTEM", self.srv.user,
                self.srv.password]
        done = subprocess.run(args, input=script, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=vnharness.TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        out = timeless(done.stdout)
        self.assertEqual(len(longest), 8191)
        self.assertIn(b"\r\ns | " + RULE + b"3 |\r\n\r\nTotal 1 records.", out)
        self.assertIn(b"\r\nn | " + RULE + b"8168 |\r\n\r\nTotal 1 records.", out)
        self.assertIn(PROMPT + b"over max linesize" + PROMPT, out)
        # The script ends inside a statement: it is reported, not sent.
        self.assertTrue(out.endswith(PROMPT + b"2    \r\nThe input ended inside an unfinished statement; "
                                              b"it was not run.\r\n"), vnharness.visible(out[-200:]))


if __name__ == "__main__":
    vnharness.main()
