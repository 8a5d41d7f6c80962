"""Console commands end to end: DESC names, USE and a later RECONNECT, SPOOL,
"$", LOGIN, HELP, EDIT, IMP and the commands that only print."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness  # noqa: E402
from vnharness import PROMPT, Console, ConsoleCase, ServerCase  # noqa: E402

RULE = b"\r\n" + b"-" * 78 + b"\r\n"
USE_TIME = re.compile(rb"Use time:\d+ ms\.     \r\n")
DONE = b"\r\nExecute successful.Use time:X ms.     \r\n"
CLEAR = b"\x1b[H\x1b[2J"


def timeless(data):
    return USE_TIME.sub(b"Use time:X ms.     \r\n", data)


class Commands(ConsoleCase):
    setup_statements = ("create table t1 (a int, b varchar(10));", 'create table "my table" (c int);',
                        'create table dotted ("x.y" int, z varchar(5));', "insert into t1 values (1, 'one');")

    @classmethod
    def prepare_server(cls):
        cls.srv.add_user("scott", "tiger-pw")
        super().prepare_server()

    def test_desc_names(self):
        description = self.con.run("desc t1")
        self.assertIn(b"INTEGER", description)
        self.assertIn(b"CHAR(10)", description)
        self.assertNotIn(b"Total", description)
        for line in ["DESC t1;", "desc main.t1", 'desc "my table";;', 'desc "main"."my table"', "desc  main.T1"]:
            with self.subTest(line=line):
                out = self.con.run(line)
                self.assertTrue(out.startswith(b"Column_Name"), vnharness.visible(out))
        no_blank = "\ndescCommand uses the error, the correct usage：desc [schemaname.]tablename[;]\n".encode()
        blank = "\ndesc Command uses the error, the correct usage：desc [schemaname.]tablename[;]\n".encode()
        blank_crlf = "\ndesc Command uses the error, the correct usage：desc [schemaname.]tablename[;]\r\n".encode()
        cases = [
            ("desc 1t", b"Unexpected symbol:1\r\n"),
            ("desc t-1", b"Unexpected symbol:-\r\n"),
            ("desc s.1t", b"Unexpected symbol:1\r\n"),
            ("desc t1 x", no_blank),
            ("desc t1 ;", no_blank),
            ('desc "t1" x', blank),
            ("desc s.t1 x", blank),
            ('desc "s"."t" x', no_blank),
            ('desc s."t".x', blank_crlf),
            ('desc "abc', b"Double quotation marks do not match\r\n"),
            ("desc " + "a" * 256, b"Character too many\r\n"),
            # The composed query would pass 1999 characters: refused, nothing sent.
            ("desc" + " " * 1990 + "t1", b"ERROR: the desc text is too long; nothing was sent.\r\n"),
        ]
        for line, want in cases:
            with self.subTest(line=line):
                self.assertBytes(self.con.run(line), want)

    def test_desc_cuts_the_qualifier_at_the_first_dot(self):
        # The server names each column "table.column"; the description drops
        # the table part only, so dots of the column's own name stay, whether
        # or not the table was named with its schema.
        want = (b"Column_Name                                       NULL       Data_Type" + RULE +
                b"x.y" + b" " * 45 + b" |          | INTEGER \r\n" +
                b"z" + b" " * 47 + b" |          | CHAR(5) \r\n")
        for line in ["desc dotted", "desc main.dotted", 'desc "main"."dotted";']:
            with self.subTest(line=line):
                self.assertBytes(self.con.run(line), want)

    def test_use_switches_the_database_and_reconnect_keeps_it(self):
        con = self.con
        self.assertBytes(timeless(con.run("create database db2;")), DONE)
        out = timeless(con.run("use db2;"))
        self.assertTrue(out.startswith(b" db_name db2 \n"), vnharness.visible(out))
        con.run("create table only_in_db2 (a int);")
        self.assertBytes(con.run("reconnect"), b"Connect ok.\r\nreconnected...\r\n")
        self.assertBytes(timeless(con.run("select a from only_in_db2;")),
                         b"\r\na | " + RULE + b"\r\nTotal 0 records.\r\nUse time:X ms.     \r\n")
        out = con.run("use nowhere")
        self.assertTrue(out.startswith(b"Error: "), vnharness.visible(out))
        self.assertNotIn(b"db_name", out)

    def test_spool_writes_the_statements_and_tables(self):
        con = self.con
        path = os.path.join(con.cwd, "out.txt")
        self.assertBytes(con.run("SPOOL out.txt;"), b"")
        con.run("select a from t1;")
        con.run("set heading off")
        con.sendline("select b")
        con.run("")
        self.assertBytes(con.run("Spool Off"), b"")
        con.run("select a from t1;")
        with open(path, "rb") as f:
            spooled = f.read()
        self.assertBytes(spooled, b"\r\nSQL> SPOOL out.txt\r\n"
                                  b"\r\nSQL> select a from t1;\n" + b"\r\na | " + RULE + b" 1 |\r\n"
                                  b"\r\nSQL> select b\n"
                                  b"\r\nSQL> Spool Off\r\n")
        self.assertBytes(con.run("spool off"), b"Spooling is not on; there is nothing to turn off.\r\n")
        self.assertBytes(con.run("spool no/such/dir/x.txt"), "ERROR：指定文件的路径不正确！".encode())
        self.assertBytes(con.run("spool"), b"")

    def test_change_user(self):
        con = self.con
        self.assertBytes(con.run("$ scott"), b"Set session authorization ok. current session user is scott\r\n\r\n")
        # The composed statement may have 199 characters, not more.
        self.assertBytes(con.run("$ " + "u" * 171), b"ERROR: the user name is too long; nothing was sent.\r\n")
        self.assertTrue(con.run("$ " + "u" * 170).startswith(b"ERROR:("))
        out = con.run("$ nobody")
        self.assertTrue(out.startswith(b"ERROR:(0) ") and out.endswith(b".\r\n\r\n"), vnharness.visible(out))
        self.assertIn(b"nobody", out)
        # A quote in the name stays part of the name: the server looks for that user.
        out = con.run("$o'brien")
        self.assertTrue(out.startswith(b"ERROR:(") and b"o'brien" in out, vnharness.visible(out))

    def test_login_asks_again_and_keeps_settings(self):
        con = self.con
        con.run("set pagesize 20")
        # An uncommitted change of the old session ends with it: no later
        # reconnect may replay it into the new one.
        con.run("set auto_commit off")
        self.assertIn(b"Total 1 records effected.", con.run("insert into t1 values (2, 'two');"))
        con.sendline("login")
        con.expect_exact(b"Please input server URL:")
        self.assertTrue(con.transcript.endswith(CLEAR + b"\nVNDBMS Windows Console Release V1.2.1 Win64\n\n"
                                                b"Type HELP for the console commands, EXIT to leave.\n\n"
                                                b"Please input server URL:"), vnharness.visible(con.transcript))
        con.answer_login_prompts(self.srv)
        con.send(self.srv.password + "\r")
        con.expect_exact(b"Connect ok.\r\n")
        con.expect_exact(PROMPT)
        self.assertBytes(con.run("show pagesize"), b"pagesize 20\r\n")
        self.assertBytes(con.run("reconnect"), b"Connect ok.\r\nreconnected...\r\n")
        con.run("commit;")
        con.run("set auto_commit on")
        self.assertIn(b"Total 1 records.", con.run("select a from t1;"))

    def test_login_ends_with_the_input(self):
        con = self.con
        con.sendline("login")
        con.expect_exact(b"Please input server URL:")
        con.p.sendeof()
        self.assertEqual(con.wait(), 1)

    def test_help_and_quiet_commands(self):
        con = self.con
        self.assertBytes(con.run("help"), (
            b"Type command as fallow:\r\n    login       login database server.\r\n    use     Set currrent database.\r\n"
            b"    $       Change current session user.\r\n    ESC(Q)      Cancel result display.\r\n"
            b"    CLBUFF      Clear sql buffer.\r\n    CLS     Clear screen.\r\n"
            b"    edit        Invokes a host operating system text editor on the\r\n"
            b"            contents of the specified file or on the contents of\r\n"
            b"            the SQL buffer.\r\n"
            b"    desc        Lists the column definitions for a table, view    reconn[ect] reset connection.\r\n"
            b"    parameter   Set follows:pagesize,heading,show_type,str_size,"
            b"                                num_size,show_time,NULL\r\n"))
        self.assertBytes(con.run("cls"), CLEAR)
        self.assertBytes(con.run("  @ anything at all"), b"")
        # "#" starts the debug monitor on a connection of its own and stops it
        # again; the monitor prints from its own thread, so the prompt may come
        # before or after its lines.
        con.sendline("#")
        con.expect_exact(b"Debug monitor beging:\r\n")
        con.sendline("#")
        con.expect_exact(b"Debug monitor stop.\r\n")
        con.sendline("show pagesize")
        con.expect_exact(b"pagesize 10\r\n" + PROMPT)
        self.assertBytes(con.run("sqlldr table=t1"), b"SQLLDR starts no load; use TABLDR with the same parameters.\r\n")
        # TABLDR (and any word it begins) reaches the loader, which speaks for itself.
        out = con.run("tabldrx")
        self.assertTrue(out and b"SQLLDR" not in out, vnharness.visible(out))
        out = con.run("show tables")
        self.assertIn(b"t1|", out)
        self.assertNotIn(b"Total", out)

    def test_imp_checks(self):
        con = self.con
        with open(os.path.join(con.cwd, "data.txt"), "w") as f:
            f.write("1|one\n")
        self.assertBytes(con.run("imp t1 missing.txt"), b"Open file missing.txt failed!\r\n")
        self.assertBytes(con.run("imp t1 data.txt"), b"")
        self.assertBytes(con.run('imp "T1" data.txt;'), b"")
        self.assertBytes(con.run("imp nosuch data.txt"), b"There something wrong!Unable to identify the table!\r\n")
        self.assertBytes(con.run("imp s.t1 data.txt"),
                         b"tab:t1   scsThere something wrong!Unable to identify the table!\r\n")
        self.assertBytes(con.run("imp x'y data.txt"), b"There something wrong!Unable to identify the table!\r\n")


class Edit(ServerCase):
    def test_edit_changes_the_buffer_and_slash_runs_it(self):
        con = Console(self.srv, env={"VISUAL": "", "EDITOR": "sed -i s/11/22/"})
        con.sendline("select 11 as v,")
        con.sendline("  3 as w")
        con.run("")
        self.assertBytes(con.run("edit"), b"Has been written in edit.txt\t\n1    select 22 as v,\n2      3 as w\n")
        with open(os.path.join(con.cwd, "edit.txt"), "rb") as f:
            self.assertEqual(f.read(), b"select 22 as v,\n  3 as w\n")
        self.assertBytes(timeless(con.run("/")),
                         b"\r\nv | w | " + RULE + b"22 | 3 |\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n")
        con.close()

    def test_edit_after_a_statement_shows_it_as_run(self):
        # A statement that has run stays in the buffer as it was sent: trimmed, with one ";".
        con = Console(self.srv, env={"VISUAL": "true"})
        con.run("commit")
        self.assertBytes(con.run("edit"), b"Has been written in edit.txt\t\n1    commit;")
        con.run("select 7 as v ; ;")
        self.assertBytes(con.run("edit"), b"Has been written in edit.txt\t\n1    select 7 as v;")
        con.close()

    def test_edit_on_an_empty_buffer(self):
        con = Console(self.srv, env={"VISUAL": "true"})
        self.assertBytes(con.run("edit"), b"Has been written in edit.txt\t\n")
        self.assertEqual(os.path.getsize(os.path.join(con.cwd, "edit.txt")), 0)
        # An editor that leaves no file behind leaves the buffer as it was.
        con.run("select 5 as v;")
        con.close()
        con = Console(self.srv, env={"VISUAL": "rm"})
        con.run("select 5 as v;")
        self.assertBytes(con.run("edit"), b"ERROR: cannot read edit.txt back; the sql buffer is unchanged.\r\n")
        self.assertIn(b"5 |", con.run("/"))
        con.close()


if __name__ == "__main__":
    vnharness.main()
