"""At a terminal with line editing: Tab completes from the DEMO database, the
console's commands and the files around it, and statements outlive the session
in the history file. Each completion is shown by the statement that then runs.

The line editor redraws what it completes, so a test waits for the characters a
completion adds before it types on: a TAB that arrives with more input behind
it is taken for pasted text and typed as it is."""
import os
import sqlite3
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness  # noqa: E402
from vnharness import Console, ServerCase  # noqa: E402

UP = b"\x1b[A"


class Terminal(ServerCase):
    server_options = {"init_demo": True}

    def console(self, histfile=None, **kwargs):
        env = {"TERM": "xterm"}
        if histfile is not None:
            env["VNCONSOLE_HISTFILE"] = histfile
        con = Console(self.srv, database="DEMO", line_editing=True, login=False, env=env, **kwargs)
        self.addCleanup(con.close)
        con.expect_exact(b"Connect ok.")
        con.expect_exact(b"SQL> ")
        return con

    @staticmethod
    def tab(con, typed, added):
        """Types `typed` and a TAB, and waits until the completion shows `added`."""
        con.send(typed + "\t")
        con.expect_exact(added)

    @staticmethod
    def enter(con, text=""):
        """Ends the line and returns what the console printed up to its next prompt."""
        con.send(text + "\r")
        return con.expect_exact(b"SQL> ")

    def test_keyword_and_table_names(self):
        con = self.console()
        self.tab(con, "sel", b"ect ")
        self.tab(con, "* from dep", b"artments ")
        out = self.enter(con, "where dept_id = 20;")
        self.assertIn(b"Total 1 records.", out)
        self.assertIn(b"20 | Sales", out)

    def test_columns_of_a_table_named_on_an_earlier_line(self):
        con = self.console()
        con.send("select name from departments d\r")
        con.expect_exact(b"2    ")
        self.tab(con, "where d.bu", b"dget ")
        out = self.enter(con, "> 1000000;")
        self.assertIn(b"Total 1 records.", out)
        self.assertIn(b"Research", out)

    def test_console_commands_and_settings(self):
        con = self.console()
        self.tab(con, "des", b"c ")
        self.tab(con, "emp", b"loyees ")
        out = self.enter(con)
        self.assertIn(b"Column_Name", out)
        self.assertIn(b"salary", out)
        self.tab(con, "set head", b"ing ")
        self.tab(con, "of", b"f ")
        self.assertIn(b"HEADING OFF", self.enter(con))

    def test_file_names(self):
        con = self.console()
        with open(os.path.join(con.cwd, "insert_rows.sql"), "wb") as f:
            f.write(b"EXECBEGIN\nselect 1;\nEXECEND\n")
        self.tab(con, "execfile ins", b"ert_rows.sql ")
        self.assertIn(b"Current file is insert_rows.sql", self.enter(con))
        export = os.path.join(con.cwd, "names.txt")
        open(export, "wb").close()
        self.tab(con, "select name from departments where dept_id = 40 >$ nam", b"es.txt ")
        self.enter(con, ";")
        with open(export, "rb") as f:
            self.assertEqual(f.read(), b"Operations|\r\n")

    def test_two_candidates_are_listed_on_a_second_tab(self):
        con = self.console()
        con.send("select * from history, e\t")  # one match: no list
        con.expect_exact(b"mployees ")
        con.send("join \t")
        con.expect_exact(b"\x07")  # several matches and nothing to add: a beep first
        con.send("\t")
        con.expect_exact(b"departments  employees    history")
        con.expect_exact(b"SQL> select * from history, employees join ")  # the line drawn again
        self.tab(con, "dep", b"artments ")
        out = self.enter(con, "using (dept_id) where emp_id = 3;")
        self.assertIn(b"Wang Fang", out)

    def test_history_outlives_the_session(self):
        histfile = os.path.join(tempfile.mkdtemp(prefix="vnhist-"), "history")
        con = self.console(histfile=histfile)
        con.send("select name\r")
        con.expect_exact(b"2    ")
        self.assertIn(b"Sales", self.enter(con, "from departments where dept_id = 20;"))
        self.enter(con, " select 'not kept' as v;")  # a leading blank keeps it out
        con.send("\x04")  # the end of input leaves the two-line statement the latest entry
        self.assertEqual(con.wait(), 0)
        self.assertEqual(stat.S_IMODE(os.stat(histfile).st_mode), 0o600)
        with open(histfile, "rb") as f:
            kept = f.read()
        self.assertNotIn(b"not kept", kept)

        con = self.console(histfile=histfile)
        con.send(UP)  # the two lines come back as one entry
        con.expect_exact(b"select name")
        con.expect_exact(b"from departments where dept_id = 20;")
        out = self.enter(con)
        self.assertIn(b"Total 1 records.", out)
        self.assertIn(b"Sales", out)
        con.send("exit\r")
        self.assertEqual(con.wait(), 0)

    def test_login_answers_are_never_kept(self):
        histfile = os.path.join(tempfile.mkdtemp(prefix="vnhist-"), "history")
        con = self.console(histfile=histfile)
        con.send("login\r")
        for prompt, answer in [(b"server URL:", "127.0.0.1"), (b"server port:", str(self.srv.port)),
                               (b"database name:", "DEMO"), (b"user name:", self.srv.user),
                               (b"password:", self.srv.password)]:
            con.expect_exact(prompt)
            con.send(answer + "\r")
        con.expect_exact(b"Connect ok.")
        con.expect_exact(b"SQL> ")
        con.send("exit\r")
        self.assertEqual(con.wait(), 0)
        with open(histfile, "rb") as f:
            kept = f.read()
        self.assertIn(b"\nlogin\n", kept)
        self.assertNotIn(self.srv.password.encode(), kept)
        self.assertNotIn(str(self.srv.port).encode(), kept)

    def test_no_history_without_line_editing(self):
        home = tempfile.mkdtemp(prefix="vnhome-")
        env = dict(os.environ, HOME=home)
        env.pop("VNCONSOLE_HISTFILE", None)
        env.pop("VNCONSOLE_LINE_EDITING", None)
        args = [vnharness.VNCONSOLE, "NSSL", "127.0.0.1", str(self.srv.port), "DEMO", self.srv.user,
                self.srv.password]
        done = subprocess.run(args, input=b"select 1 as v;\nexit\n", stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, timeout=vnharness.TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        con = Console(self.srv, database="DEMO", env={"HOME": home})  # a terminal, editing off
        con.run("select 2 as v;")
        self.assertEqual(con.exit(), 0)
        self.assertEqual(os.listdir(home), [])

    def test_planted_history_files_are_refused(self):
        # What another local user could leave at the history's path: never
        # waited on, fed from or written to; the session goes on without a file.
        def fifo(path):
            os.mkfifo(path, 0o600)

        def foreign(path):
            with open(path, "wb") as f:
                f.write(b"_vnconsole_history_v1_\nselect 'planted';\n")
            os.chmod(path, 0o600)
            os.chown(path, os.geteuid() + 4242, -1)

        def open_to_all(path):
            with open(path, "wb") as f:
                f.write(b"_vnconsole_history_v1_\nselect 'planted';\n")
            os.chmod(path, 0o666)

        for plant, why in ((fifo, b"is not a regular file"), (foreign, b"is owned by another user"),
                           (open_to_all, b"may be written by other users")):
            with self.subTest(plant=plant.__name__):
                histfile = os.path.join(tempfile.mkdtemp(prefix="vnhist-"), "history")
                plant(histfile)
                before = os.lstat(histfile)
                con = self.console(histfile=histfile)
                self.assertIn(b"Warning: history file " + histfile.encode() + b" " + why, con.transcript)
                con.send(UP)  # nothing was read from it
                self.assertIn(b"Total 1 records.", self.enter(con, "select 'typed' as v;"))
                con.send("exit\r")
                self.assertEqual(con.wait(), 0)
                after = os.lstat(histfile)
                self.assertEqual((after.st_mode, after.st_uid, after.st_size),
                                 (before.st_mode, before.st_uid, before.st_size))

    def test_listed_names_are_escaped(self):
        # Tables another user made, straight in the database file.
        def run(*statements):
            db = sqlite3.connect(os.path.join(self.srv.data_dir, "DEMO.db"))
            for statement in statements:
                db.execute(statement)
            db.commit()
            db.close()

        run('create table "evil\x1b]0;owned\x07" (a int)', 'create table "evilx" (a int)')
        self.addCleanup(run, 'drop table "evil\x1b]0;owned\x07"', 'drop table "evilx"')
        con = self.console()
        con.send("select * from evi\t")
        con.expect_exact(b"l")
        con.send("\t")
        con.expect_exact(b"evil\\x1b]0;owned\\x07")
        con.expect_exact(b"evilx")
        con.expect_exact(b"SQL> select * from evil")  # the line drawn again
        self.assertIn(b"Total 0 records.", self.enter(con, "x;"))
        con.send("exit\r")
        self.assertEqual(con.wait(), 0)
        self.assertNotIn(b"\x1b]0;owned", con.transcript)


if __name__ == "__main__":
    vnharness.main()
