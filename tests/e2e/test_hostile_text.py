"""Text a hostile server or another user stored reaches the terminal harmless:
every control character of a value, a column name, an error or a debug pipe
line is shown as a visible escape, while files and pipes keep the bytes."""
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness  # noqa: E402
from vnharness import Console, ServerCase  # noqa: E402

# The console's own screen clearing at the login is its only escape sequence.
CLEAR = b"\x1b[H\x1b[2J"
UTF8 = {"LC_ALL": "C.UTF-8"}

# A value holding a title change, a clipboard write (OSC 52) and a screen
# clearing CSI in its C1 form, and a line break that stays one.
HOSTILE = ("select 'a' || char(27) || ']0;owned' || char(7) || 'b' || char(10) || 'c' as v, "
           "char(27) || ']52;c;ZXZpbA==' || char(27) || '\\' as w, 'x' || char(155) || '2J' as z;")


def plant(srv, database, statement):
    """Runs a statement on vnlite's database file directly, as another user
    with access to it (or a hostile server) could."""
    db = sqlite3.connect(os.path.join(srv.data_dir, database.upper() + ".db"))
    try:
        db.execute(statement)
        db.commit()
    finally:
        db.close()


def raw_controls(transcript):
    """The control bytes a terminal would act on, the login's clearing aside."""
    text = transcript.replace(CLEAR, b"", 1)
    found = set(re.findall(rb"[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]", text.replace(b"\r\n", b"\n")))
    if b"\xc2\x9b" in text:
        found.add(b"\xc2\x9b")
    return found


class HostileText(ServerCase):
    def test_values_messages_and_names_reach_the_terminal_escaped(self):
        con = Console(self.srv, env=UTF8)
        self.addCleanup(con.close)
        out = con.run(HOSTILE)
        self.assertIn(b"a\\x1b]0;owned\\x07b\nc| \\x1b]52;c;ZXZpbA==\\x1b\\| x\\x9b2J|\r\n", out)
        # A server's error text holds what the statement gave it.
        out = con.run("select json_extract('{}', char(27) || '[2J' || char(127));")
        self.assertIn(b"\\x1b[2J\\x7f", out)
        self.assertIn(b"Error: ", out)
        # Column names as the heading shows them: a table another user made.
        plant(self.srv, "SYSTEM", 'create table planted ("n\x01\x1b[8m" int)')
        out = con.run("select * from planted;")
        self.assertIn(b"\r\nn\\x01\\x1b[8m | \r\n", out)
        self.assertEqual(con.exit(), 0)
        self.assertEqual(raw_controls(con.transcript), set())

    def test_outside_utf8_only_c0_and_del_are_escaped(self):
        # In GBK the bytes 0x80..0x9F lead characters: they are left alone.
        con = Console(self.srv, env={"LC_ALL": "zh_CN.GBK"})
        self.addCleanup(con.close)
        out = con.run("select char(27) || 'x' || char(155) as v;")
        self.assertIn(b"\\x1bx\xc2\x9b|", out)
        self.assertEqual(con.exit(), 0)

    def test_pipes_and_files_keep_the_bytes(self):
        args = [vnharness.VNCONSOLE, "NSSL", "127.0.0.1", str(self.srv.port), "SYSTEM", self.srv.user,
                self.srv.password]
        cwd = tempfile.mkdtemp(prefix="vnconsole-")
        env = vnharness.console_environment(VNCONSOLE_LINE_EDITING="off", **UTF8)
        done = subprocess.run(args, input=(HOSTILE + "\nselect 'f' || char(27) as v >$ out.txt;\nexit\n").encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd,
                              timeout=vnharness.TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"a\x1b]0;owned\x07b\nc| \x1b]52;c;ZXZpbA==\x1b\\| x\xc2\x9b2J|\r\n", done.stdout)
        with open(os.path.join(cwd, "out.txt"), "rb") as f:
            self.assertIn(b"f\x1b|", f.read())

    def test_debug_monitor_lines_are_escaped(self):
        watcher = Console(self.srv, env=UTF8)
        self.addCleanup(watcher.close)
        watcher.run("#")
        watcher.expect_exact(b"Debug monitor beging:\r\n")
        # Another session of the same user runs a statement whose text holds
        # controls that vnlite passes on (DEL and C1 CSI).
        other = Console(self.srv, env=UTF8)
        self.addCleanup(other.close)
        other.run(b"select 'p\xc2\x9b2J' as v;")
        watcher.expect(re.compile(rb"\] select 'p\\x9b2J' as v;? -> ok"))
        watcher.sendline("#")
        watcher.expect_exact(b"Debug monitor stop.\r\n")
        self.assertEqual(watcher.exit(), 0)
        self.assertEqual(other.exit(), 0)
        self.assertEqual(raw_controls(watcher.transcript), set())


if __name__ == "__main__":
    vnharness.main()
