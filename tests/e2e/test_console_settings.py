"""SET, SHOW and RESET end to end: every row of the settings tables, their
effect on the display, and the names passed on to the server."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness  # noqa: E402
from vnharness import PROMPT, Console, ServerCase  # noqa: E402

RULE = b"\r\n" + b"-" * 78 + b"\r\n"
USE_TIME = re.compile(rb"Use time:\d+ ms\.     \r\n")
DONE = b"\r\nExecute successful.Use time:X ms.     \r\n"
SENT = object()  # the line went to the server, which refused it with a message of its own


def timeless(data):
    return USE_TIME.sub(b"Use time:X ms.     \r\n", data)


# (line, what the console prints) in order: later SHOW rows see earlier SETs.
ROWS = [
    ("SET PAGESIZE 20", b"pagesize 20\r\n"),
    ("SHOW PAGESIZE", b"pagesize 20\r\n"),
    ("SET PAGESIZE 123456789", b"Invalid number:123456789\r\n"),
    ("SET PAGESIZE 12a", b"Invalid number:12a\r\n"),
    ("SET PAGESIZE 0", b"Fail! pagesize Need to be greater than 0\r\n"),
    ("set pagesize 30;", b"pagesize 30\r\n"),
    ("show pagesize;", b"pagesize 30\r\n"),
    ("RESET PAGESIZE", b"pagesize 5\r\n"),
    ("SET STR_SIZE 0040", b"str_size 40\r\n"),
    ("SHOW STR_SIZE", b"str_size 40\r\n"),
    ("SET STR_SIZE 000", b"Fail! str_size Need to be greater than 0\r\n"),
    ("SET STR_SIZE 004x", b"Invalid number:4x\r\n"),
    ("RESET STR_SIZE", b"str_size 32\r\n"),
    ("SET NUM_SIZE 38", b"NUM_SIZE 38\r\n"),
    ("SHOW NUM_SIZE", b"num_size 38\r\n"),
    ("SET NUM_SIZE 123", b"Invalid number:123\r\n"),
    ("RESET NUM_SIZE;", b"num_size 12\r\n"),
    ("SET HEADING off", b"HEADING OFF\r\n"),
    ("SHOW HEADING", b"heading off\r\n"),
    ("SET HEADING on", b"HEADING ON\r\n"),
    ("SET HEADING ON ;", b"HEADING must be ON or OFF\r\n"),
    ("SET HEADING yes", b"heading must be ON or OFF\r\n"),
    ("SET HEADING;", SENT),
    ("RESET HEADING", b"heading on\r\n"),
    ("SET SHOW_TYPE ON", b"SHOW_TYPE ON\r\n"),
    ("SHOW SHOW_TYPE", b"show_type on\r\n"),
    ("SET SHOW_TYPE OFF", b"SHOW_TYPE OFF\r\n"),
    ("SET SHOW_TYPE ON x", b"SHOW_TYPE MUST BE ON or OFF\r\n"),
    ("SET SHOW_TYPE no", b"SHOW_TYPE MUST BE ON or OFF"),
    ("RESET SHOW_TYPE", b"show_type off\r\n"),
    ("SET SPUT_HEAD ON", b"SPUT_HEAD ON\r\n"),
    ("SET SPUT_HEAD OFF", b"SPUT_HEAD OFF\r\n"),
    ("SET SPUT_HEAD ON x", b"SPUT_HEAD must be ON or OFF\r\n"),
    ("SET SPUT_HEAD no", b"SPUT_HEAD MUST BE ON or OFF\r\n"),
    ("SET B_PAUSE ON", b"B_PAUSE ON\r\n"),
    ("SET B_PAUSE OFF", b"B_PAUSE OFF\r\n"),
    ("SET B_PAUSE ON x", b"B_PAUSE MUST BE ON OR OFF\r\n"),
    ("SET B_PAUSE no", b"B_PAUSE must be ON or OFF\r\n"),
    ("SHOW B_PAUSE", SENT),
    ("RESET B_PAUSE", SENT),
    ("SET SHOW_TIME OFF", b"SHOW_TIME OFF\r\n"),
    ("SET SHOW_TIME ON x", b"SHOW_TIME must be ON or OFF\r\n"),
    ("SET SHOW_TIME no", b"SHOW_TIME must be ON or OFF\r\n"),
    ("SET SHOW_USE_TIME OFF", b"SHOW_USE_TIME OFF\r\n"),
    ("select 1 as one;", b"\r\none | " + RULE + b"1 |\r\n\r\nTotal 1 records.\r\n"),
    ("SET SHOW_USE_TIME ON", b"SHOW_USE_TIME ON\r\n"),
    ("SET SHOW_USE_TIME no", b"SHOW_USE_TIME must be ON or OFF\r\n"),
    ("SET AUTO_COMMIT maybe", b"AUTO_COMMIT must be ON or OFF\r\n"),
    ("SET AUTO_COMMIT OFF", DONE),
    ("SET AUTO_COMMIT ON;", DONE),
    ("SET NULL -", b"NULL will be display as -\r\n"),
    ("select null as n;", b"\r\nn | " + RULE + b"-|\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n"),
    ("SET NULL nothing", b"NULL must specify a format \r\n"),
    ("select null as n;", b"\r\nn | " + RULE + b"<NULL>|\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n"),
    ("SET DATE_FORMAT X", "\r\nERROR:参数错误，请指定正确日期名称".encode()),
    ("SET DATE_FORMAT YYYY-MM", b"\r\nERROR:Wrong date format!"),
    ("SET DATE_FORMAT YYYY", b""),
    ("SET DATE_FORMAT DD.MM.YYYY", b""),
    ("select x from d;", b"\r\nx | " + RULE + b"05.03.2024 AD |\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n"),
    # LAYOUT is the console's own: an unknown value is refused here, never sent.
    ("SHOW LAYOUT", b"layout table\r\n"),
    ("SET LAYOUT sideways", b"LAYOUT must be TABLE, ALIGNED, VERTICAL or AUTO\r\n"),
    ("SET LAYOUT aligned x", b"LAYOUT must be TABLE, ALIGNED, VERTICAL or AUTO\r\n"),
    ("SET LAYOUT", b"LAYOUT must be TABLE, ALIGNED, VERTICAL or AUTO\r\n"),
    ("set layout Vertical;", b"layout vertical\r\n"),
    ("show layout", b"layout vertical\r\n"),
    ("select 1 as one, 'a' as t;",
     b"\r\n-[ RECORD 1 ]-\r\none | 1\r\nt   | a\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n"),
    ("SET LAYOUT ALIGNED", b"layout aligned\r\n"),
    ("select 1 as one;", b"\r\n one\r\n----\r\n   1\r\n\r\nTotal 1 records.\r\nUse time:X ms.     \r\n"),
    ("SET LAYOUT auto", b"layout auto\r\n"),
    ("RESET LAYOUT", b"layout table\r\n"),
    ("SHOW LAYOUT", b"layout table\r\n"),
    ("RESET PAGESIZE extra", b"reset type RESET is unknown\r\n"),
    ("reset abcdefghijklmnopqrstuvw", b"reset type reset is unknown\r\n"),
    ("SET no_such_setting 1", SENT),
    ("SHOW TABLES", b"\r\ntable_name | " + RULE + b"d|\r\nUse time:X ms.     \r\n"),
]


class Settings(ServerCase):
    def test_every_row_of_the_settings_tables(self):
        con = Console(self.srv)
        con.run("create table d (x date);")
        con.run("insert into d values ('2024-03-05');")
        for line, want in ROWS:
            with self.subTest(line=line):
                out = timeless(con.run(line))
                if want is SENT:
                    self.assertTrue(out.startswith(b"Error: "), vnharness.visible(out))
                else:
                    self.assertBytes(out, want)
        con.close()

    def test_show_time_prompt_and_pagesize_turning_pauses_on(self):
        con = Console(self.srv)
        con.sendline("set show_time on")
        con.expect(rb"SHOW_TIME ON\r\n\r\n\d\d:\d\d:\d\d  SQL>")
        con.sendline("set show_time off")
        con.expect_exact(b"SHOW_TIME OFF\r\n" + PROMPT)
        # B_PAUSE is off at the first prompt; a PAGESIZE turns it on.
        self.assertBytes(timeless(con.run("select 1 as a union all select 2;")),
                         b"\r\na | " + RULE + b"1 |\r\n2 |\r\n\r\nTotal 2 records.\r\nUse time:X ms.     \r\n")
        con.run("set pagesize 1")
        con.sendline("select 1 as a union all select 2;")
        con.expect_exact(b"1 |")
        con.send("q")
        self.assertBytes(timeless(con.expect_exact(PROMPT)), b"\r\nTotal 2 records.\r\nUse time:X ms.     \r\n")
        con.close()


if __name__ == "__main__":
    vnharness.main()
