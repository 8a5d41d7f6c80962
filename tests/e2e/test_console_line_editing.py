"""Line editing: at a real terminal the up arrow recalls the previous line of the
same session; VNCONSOLE_LINE_EDITING=off and piped input read bytes as typed."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness  # noqa: E402
from vnharness import Console, ServerCase  # noqa: E402

UP = b"\x1b[A"


class LineEditing(ServerCase):
    def test_up_arrow_recalls_the_previous_line(self):
        # The line editor sets the terminal's own output mode, so line ends may
        # come back translated: match on texts without them.
        con = Console(self.srv, line_editing=True, login=False)
        con.expect_exact(b"Connect ok.")
        con.expect_exact(b"SQL> ")
        con.sendline("select 41 + 1 as v;")
        con.expect_exact(b"Total 1 records.")
        con.expect_exact(b"SQL> ")
        con.send(UP + b"\r")
        con.expect_exact(b"Total 1 records.")
        self.assertEqual(con.transcript.count(b"42 |"), 2, vnharness.visible(con.transcript))
        con.expect_exact(b"SQL> ")
        con.sendline("exit")
        self.assertEqual(con.wait(), 0)

    def test_switched_off_at_a_terminal(self):
        con = Console(self.srv)  # the harness sets VNCONSOLE_LINE_EDITING=off
        con.run("select 41 + 1 as v;")
        # The arrow's bytes arrive as typed and make a statement the server refuses.
        out = con.run(UP)
        self.assertTrue(out.startswith(b"Error: "), vnharness.visible(out))
        self.assertEqual(con.transcript.count(b"42 |"), 1)
        self.assertEqual(con.exit(), 0)

    def test_long_lines_arrive_whole_when_switched_off(self):
        # The terminal's line mode keeps at most 4095 characters of a line: a
        # longer one must still reach the console whole, or be refused whole.
        con = Console(self.srv)
        head, tail = b"select length('", b"') as n;"
        for length in (4096, 5000, 8191):
            filler = length - len(head) - len(tail)
            out = con.run(head + b"x" * filler + tail)
            self.assertIn(b"\r\nn | \r\n" + b"-" * 78 + b"\r\n%d |\r\n\r\nTotal 1 records." % filler, out,
                          "line of %d characters" % length)
        self.assertBytes(con.run(head + b"x" * 9000 + tail), b"over max linesize")
        self.assertEqual(con.exit(), 0)

    def test_off_when_input_is_piped(self):
        args = [vnharness.VNCONSOLE, "NSSL", "127.0.0.1", str(self.srv.port), "SYSTEM", self.srv.user,
                self.srv.password]
        env = dict(os.environ)
        env.pop("VNCONSOLE_LINE_EDITING", None)
        done = subprocess.run(args, input=b"select 41 + 1 as v;\n" + UP + b"\nexit\n", stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, timeout=vnharness.TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.count(b"42 |"), 1, vnharness.visible(done.stdout))
        self.assertIn(b"\r\nSQL> Error: ", done.stdout)


if __name__ == "__main__":
    vnharness.main()
