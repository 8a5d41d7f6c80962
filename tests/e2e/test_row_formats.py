"""VNCONSOLE_OUTPUT through a pipe against vnlite: the rows of every result
table on standard output in csv, tsv or JSON lines, and everything else on
standard error."""
import os
import re
import shutil
import subprocess
import tempfile

import vnharness
from vnharness import ServerCase

USE_TIME = re.compile(rb"Use time:\d+ ms\.")
RULE = b"\r\n" + b"-" * 78 + b"\r\n"

# Every kind of value the formats treat apart. The server sends an empty
# string as it sends NULL (a value of length 0), so both are NULL here; the
# text holding only a zero byte is a value the console shows as empty.
FILL = b"""create table f (id integer, n numeric(10,2), c varchar(40), fl real, db double, b boolean, d date, ts timestamp);
insert into f values (1, -12.5, 'a,b "q"', 1.5, -2.5e-10, 1, '2021-07-05', '2021-07-05 13:01:02.003');
insert into f values (2, 0.05, 'l1' || char(10) || 'l2' || char(13) || char(9) || 't\\x', NULL, NULL, 0, '1969-12-31', NULL);
insert into f values (-3, NULL, '', 1e39, 1e300, NULL, NULL, NULL);
insert into f values (4, 123456.78, char(0), -0.25, 0, 1, '0001-01-01', '1970-01-01 00:00:00');
"""
SELECT = b"select * from f order by id;\n"

WANT = {
    "csv": (b"id,n,c,fl,db,b,d,ts\n"
            b"-3,,,1e+39,1e+300,,,\n"
            b"1,-12.50,\"a,b \"\"q\"\"\",1.5,-2.5e-10,1,2021-07-05 AD,2021-07-05 13:01:02.003 AD\n"
            b"2,0.05,\"l1\nl2\r\tt\\x\",,,0,1969-12-31 AD,\n"
            b"4,123456.78,\"\",-0.25,0,1,0001-01-01 AD,1970-01-01 00:00:00.000 AD\n"),
    "tsv": (b"id\tn\tc\tfl\tdb\tb\td\tts\n"
            b"-3\t\\N\t\\N\t1e+39\t1e+300\t\\N\t\\N\t\\N\n"
            b"1\t-12.50\ta,b \"q\"\t1.5\t-2.5e-10\t1\t2021-07-05 AD\t2021-07-05 13:01:02.003 AD\n"
            b"2\t0.05\tl1\\nl2\\r\\tt\\\\x\t\\N\t\\N\t0\t1969-12-31 AD\t\\N\n"
            b"4\t123456.78\t\t-0.25\t0\t1\t0001-01-01 AD\t1970-01-01 00:00:00.000 AD\n"),
    "json": (b'{"id":-3,"n":null,"c":null,"fl":1e+39,"db":1e+300,"b":null,"d":null,"ts":null}\n'
             b'{"id":1,"n":-12.50,"c":"a,b \\"q\\"","fl":1.5,"db":-2.5e-10,"b":true,'
             b'"d":"2021-07-05 AD","ts":"2021-07-05 13:01:02.003 AD"}\n'
             b'{"id":2,"n":0.05,"c":"l1\\u000al2\\u000d\\u0009t\\\\x","fl":null,"db":null,"b":false,'
             b'"d":"1969-12-31 AD","ts":null}\n'
             b'{"id":4,"n":123456.78,"c":"","fl":-0.25,"db":0,"b":true,'
             b'"d":"0001-01-01 AD","ts":"1970-01-01 00:00:00.000 AD"}\n'),
}


def timeless(data):
    return USE_TIME.sub(b"Use time:# ms.", data)


def without_tables(text):
    """The console's text without its tables: each heading, rule and the rows up to the total."""
    return re.sub(rb"\r\n[^\r\n]* \| \r\n-{78}\r\n.*?(?=\r\nTotal \d+ records\.)", b"", text, flags=re.S)


class RowFormatsTest(ServerCase):
    @classmethod
    def prepare_server(cls):
        cls.work = tempfile.mkdtemp(prefix="vnconsole-rows-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        status, _, err = cls.pipe(None, FILL)
        assert status == 0, err

    @classmethod
    def pipe(cls, output, script, stderr=subprocess.PIPE):
        """Runs the console on the script; returns status, stdout and stderr."""
        env = vnharness.console_environment(**({} if output is None else {"VNCONSOLE_OUTPUT": output}))
        args = [vnharness.VNCONSOLE, "NSSL", "127.0.0.1", str(cls.srv.port), "SYSTEM", cls.srv.user,
                cls.srv.password]
        done = subprocess.run(args, input=script, stdout=subprocess.PIPE, stderr=stderr, env=env,
                              cwd=cls.work, timeout=vnharness.TIMEOUT)
        return done.returncode, done.stdout, done.stderr

    def test_rows_in_each_format_and_nothing_else_on_stdout(self):
        # Two tables, a failing statement and a change between them.
        script = SELECT + b"select nosuch from f;\nupdate f set id = id where id = 4;\n" + SELECT
        status, table, table_err = self.pipe(None, script)
        self.assertEqual((status, table_err), (0, b""))
        for output, want in sorted(WANT.items()):
            with self.subTest(output=output):
                status, out, err = self.pipe(output, script)
                self.assertEqual(status, 0)
                self.assertBytes(out, want + want)
                # Standard error holds exactly what the table run printed, less its tables.
                self.assertBytes(timeless(err), timeless(without_tables(table)))
        self.assertIn(b"Error: ", table)
        self.assertIn(b"\r\nTotal 4 records.\r\n", table)
        self.assertIn(b"\r\nTotal 1 records effected.\r\n", table)
        self.assertEqual(without_tables(table).count(b" | "), 0)

    def test_both_streams_into_one_keep_their_order(self):
        status, out, _ = self.pipe("csv", SELECT + SELECT, stderr=subprocess.STDOUT)
        self.assertEqual(status, 0)
        total = b"\r\nTotal 4 records.\r\nUse time:# ms.     \r\n\r\nSQL> "
        self.assertIn(b"\r\nSQL> " + WANT["csv"] + total + WANT["csv"] + total, timeless(out),
                      vnharness.visible(out[-600:]))

    def test_letter_case_unknown_and_empty_values(self):
        _, table, _ = self.pipe(None, SELECT)
        status, out, err = self.pipe("CSV", SELECT)
        self.assertBytes(out, WANT["csv"])
        for value in ("xml", ""):
            with self.subTest(value=value):
                status, out, err = self.pipe(value, SELECT)
                self.assertEqual(status, 0)
                self.assertBytes(timeless(out), timeless(table))
                self.assertBytes(err, b"WARNING: VNCONSOLE_OUTPUT=xml is not known (csv, tsv and json are); "
                                      b"results are shown as tables.\n" if value else b"")

    def test_settings_spool_desc_show_and_export(self):
        spool = os.path.join(self.work, "spool.txt")
        export = os.path.join(self.work, "export.txt")
        script = (b"set pagesize 2\nset b_pause %s\nset show_type on\nset heading off\n"
                  b"spool " + spool.encode() + b"\nselect id, c from f where id > 0 order by id;\nspool off\n"
                  b"set heading on\ndesc f\nshow tables\n"
                  b"select id from f where id < 3 order by id >$ " + export.encode() + b";\n"
                  b"select id from f where id = 1;\n")
        results = {}
        for output in (None, "csv"):
            for path in (spool, export):
                if os.path.exists(path):
                    os.remove(path)
            # At a pause the table would read its key from the script.
            status, out, err = self.pipe(output, script.replace(b"%s", b"on" if output else b"off"))
            self.assertEqual(status, 0, err)
            with open(spool, "rb") as f, open(export, "rb") as g:
                results[output] = (out, err, f.read(), g.read())
        table_out, _, table_spool, table_export = results[None]
        out, err, spool_text, export_text = results["csv"]
        # HEADING off drops the header; PAGESIZE and B_PAUSE change nothing in the rows
        # (a pause would have read the next script line as its key).
        self.assertBytes(out, b"1,\"a,b \"\"q\"\"\"\n2,\"l1\nl2\r\tt\\x\"\n4,\"\"\n"
                              b"table_name\nf\n"
                              b"id\n1\n")
        self.assertBytes(spool_text, table_spool)
        self.assertBytes(export_text, table_export)
        # DESC describes on standard error, as text.
        desc = re.compile(rb"Column_Name.*?SQL> ", re.S)
        self.assertBytes(desc.search(err).group(0), desc.search(table_out).group(0))


if __name__ == "__main__":
    vnharness.main()
