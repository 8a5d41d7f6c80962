"""EXECFILE and EXECFILE2 against vnlite: transcripts, and what the server ran."""
import os
import re

from vnharness import Console, Server, TranscriptCase, main

USE_TIME = re.compile(rb"Use time:\d+ ms\.")
BEGIN_TABLE = b"0 0 1 0 0 1 0 0 0 "
END_TABLE = b"0 0 1 0 1 0 0 "
FILE_TIME = b"\r\nUse time:# ms.      \r\n"


def timeless(data):
    return USE_TIME.sub(b"Use time:# ms.", data)


class ScriptsTest(TranscriptCase):
    def setUp(self):
        self.srv = Server().start()
        self.con = Console(self.srv)
        self.con.run("create table s (id integer, note varchar(40));")

    def tearDown(self):
        self.con.exit()
        self.srv.stop()

    def write(self, name, data):
        path = os.path.join(self.con.cwd, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def rows(self):
        out = self.con.run("select id, note from s order by id;")
        return re.findall(rb"(\d+) \| ([^|\r\n]*)\|", out)

    def test_execfile_runs_each_block_and_ignores_text_between(self):
        data = (b"EXECBEGIN\ninsert into s values (1, 'one');\nEXECEND\nthis text is ignored\n"
                b"EXECBEGIN\ninsert into s values (2, 'EXECEND in quotes');\nEXECEND\n")
        path = self.write("two.sql", data)
        out = self.con.run("execfile %s" % path)
        want = (b"Current file is %s\n%d 1\n" % (path.encode(), len(data)) +
                BEGIN_TABLE + END_TABLE + b"\n" + BEGIN_TABLE + END_TABLE + b"\n" + FILE_TIME)
        self.assertBytes(timeless(out), want)
        self.assertEqual(self.rows(), [(b"1", b"one"), (b"2", b"EXECEND in quotes")])

    def test_a_load_behind_a_comment_is_refused_and_the_session_goes_on(self):
        # The server would wait for a data stream that only TABLDR sends.
        load = b"/* nightly */ load table s from stream records delimited by newline fields terminated by ','"
        self.assertIn("不支持此功能\n".encode(), self.con.run(load.decode() + ";"))
        path = self.write("load.sql", b"EXECBEGIN\n" + load + b";\nEXECEND\nEXECBEGIN\ninsert into s values (1, 'x');\nEXECEND\n")
        out = self.con.run("execfile %s" % path)
        self.assertIn(b"%s:2: Error: a LOAD statement is run by TABLDR only; it was not sent\r\n" % path.encode(), out)
        out = self.con.run("select count(*) from s;")
        self.assertNotIn(b"reconnect", out)
        self.assertEqual(self.rows(), [(b"1", b"x")])

    def test_execfile_markers_missing(self):
        no_begin = self.write("nobegin.sql", b"insert into s values (1, 'x');\n")
        out = self.con.run('EXECFILE "%s";' % no_begin)
        self.assertBytes(timeless(out),
                         b"Current file is %s\n31 1\n" % no_begin.encode() + BEGIN_TABLE +
                         b"Not find EXECBEGIN,the sql in sh-file should begin with EXECBEGIN and end with EXECEND \n" +
                         FILE_TIME)
        no_end = self.write("noend.sql", b"EXECBEGIN insert into s values (1, 'x');\n")
        out = self.con.run("execfile %s" % no_end)
        self.assertBytes(timeless(out),
                         b"Current file is %s\n41 1\n" % no_end.encode() + BEGIN_TABLE + END_TABLE +
                         b"Not find EXECEND,the sql in sh-file should begin with EXECBEGIN and end with EXECEND \n" +
                         FILE_TIME)
        missing = os.path.join(self.con.cwd, "missing.sql")
        self.assertBytes(self.con.run("execfile %s" % missing),
                         b"Current file is %s\nthe file_path is not a file \r\n" % missing.encode())
        self.assertBytes(self.con.run("execfile " + "p" * 1024), b"the file_path is too long! \r\n")
        self.assertEqual(self.rows(), [])

    def test_execfile_runs_every_file_of_a_directory_tree(self):
        top = os.path.join(self.con.cwd, "tree")
        files = ["tree/b.sql", "tree/a.sql", "tree/sub/c.sql"]
        for n, name in enumerate(files, 1):
            self.write(name, b"EXECBEGIN insert into s values (%d, '%s') EXECEND" % (n, name.encode()))
        out = timeless(self.con.run("execfile %s" % top))
        want = b""
        for name in sorted(files):
            path = os.path.join(self.con.cwd, name).encode()
            size = os.path.getsize(os.path.join(self.con.cwd, name))
            want += b"Current file is %s\n%d 1\n" % (path, size) + BEGIN_TABLE + END_TABLE + b"\n" + FILE_TIME
        self.assertBytes(out, want)
        self.assertEqual(self.rows(), [(b"1", b"tree/b.sql"), (b"2", b"tree/a.sql"), (b"3", b"tree/sub/c.sql")])

    def test_execfile2_small_file_needs_a_final_semicolon(self):
        text = b"insert into s values (1, 'a');\ninsert into s values (2, 'b');"
        path = self.write("small.sql", text + b"\r\n\t\n")
        out = self.con.run("execfile2 %s" % path)
        self.assertBytes(timeless(out),
                         b"Current file is %s\nfile_size %d\n" % (path.encode(), len(text) + 4) + text + b"\n" + FILE_TIME)
        path = self.write("open.sql", b"insert into s values (3, 'c')\n")
        out = self.con.run("execfile2 %s" % path)
        self.assertBytes(timeless(out), b"Current file is %s\nfile_size 30\n" % path.encode() + FILE_TIME)
        self.assertEqual(self.rows(), [(b"1", b"a"), (b"2", b"b")])

    def test_execfile2_cuts_a_large_file_between_statements(self):
        self.con.run("create table big (id integer, pad varchar(200), semi varchar(10));")
        # Statements of varying length with ";" inside quotes, so that the
        # 2 MiB boundary falls inside a statement and inside a literal.
        lines = []
        for i in range(1, 30001):
            lines.append(b"insert into big values (%d, '%s', ';x;');\n" % (i, b"p" * (i % 37 + 20)))
        data = b"".join(lines)
        self.assertGreater(len(data), 2 * 1024 * 1024)
        self.assertLess(len(data), 3 * 1024 * 1024)
        path = self.write("large.sql", data)
        out = self.con.run("execfile2 %s" % path, timeout=120)
        self.assertBytes(timeless(out),
                         b"Current file is %s\nfile_size %d\n" % (path.encode(), len(data)) +
                         "正在操作第1块数据\\n正在操作第2块数据\\n".encode() + FILE_TIME)
        out = self.con.run("select count(*), count(distinct id), min(id), max(id), sum(length(pad)) from big "
                           "where semi = ';x;';")
        want_pad = sum(i % 37 + 20 for i in range(1, 30001))
        self.assertIn(b"30000 | 30000 | 1 | 30000 | %d |" % want_pad, out)


if __name__ == "__main__":
    main()
