"""scripts/demo.sh on a pseudo-terminal, with the programs already built: what
it prints before the console opens, where the password travels, vnlite in a
session of its own, a second session made from the printed command, and
nothing left behind once the console ends."""
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time

import pexpect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness as h  # noqa: E402


def command_lines():
    """{pid: command line} of every process we may read."""
    lines = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/cmdline" % name, "rb") as f:
                    lines[int(name)] = f.read().replace(b"\0", b" ")
            except OSError:
                pass
    return lines


def gone(pid):
    """The process has ended (a zombie waiting for its parent counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class Demo(h.TranscriptCase):
    def test_demo_prints_the_second_session_and_keeps_the_password_off_command_lines(self):
        env = h.console_environment(VN_DEMO_NO_BUILD="1", VN_BUILD_DIR=os.path.dirname(h.VNCONSOLE),
                                    VNCONSOLE_LINE_EDITING="off")
        demo = pexpect.spawn("bash", [os.path.join(h.SOURCE_DIR, "scripts", "demo.sh")], env=env, echo=False,
                             timeout=h.TIMEOUT, preexec_fn=h._raw_output_terminal)
        server, data_dir = None, None
        try:
            demo.expect_exact(b"Connect ok.\r\n")
            shown = demo.before
            demo.expect_exact(h.PROMPT)
            text = shown.decode(errors="replace")
            m = re.search(r"VNCONSOLE_PASSFILE=(\S+) (\S+) NSSL 127\.0\.0\.1 (\d+) DEMO demo \"\"", text)
            self.assertIsNotNone(m, text)
            passfile, console, port = m.group(1), m.group(2), m.group(3)
            self.assertIn("on 127.0.0.1, port %s, user demo." % port, text)
            self.assertIn("It is temporary", text)
            data_dir = os.path.dirname(passfile)
            self.assertEqual(stat.S_IMODE(os.stat(passfile).st_mode), 0o600)
            self.assertEqual(stat.S_IMODE(os.stat(data_dir).st_mode), 0o700)
            with open(passfile) as f:
                host, file_port, database, user, password = f.read().strip().split(":")
            self.assertEqual((host, file_port, database, user), ("127.0.0.1", port, "DEMO", "demo"))
            self.assertNotIn(password.encode(), shown)

            # Never on a command line: not the script's, the server's or the console's.
            lines = command_lines()
            self.assertFalse([pid for pid, line in lines.items() if password.encode() in line])
            servers = [pid for pid, line in lines.items()
                       if b"vnlite" in line and data_dir.encode() in line and b"--listen" in line]
            self.assertEqual(len(servers), 1, lines)
            server = servers[0]
            # A session of its own: a Ctrl+C at the console's terminal never reaches it.
            self.assertEqual(os.getsid(server), server)
            self.assertNotEqual(os.getsid(server), os.getsid(demo.pid))

            # The printed command opens a second session on the same database.
            second = subprocess.run([console, "NSSL", "127.0.0.1", port, "DEMO", "demo", ""],
                                    input=b"select count(*) from employees;\n",
                                    env=dict(h.console_environment(), VNCONSOLE_PASSFILE=passfile),
                                    capture_output=True, timeout=h.TIMEOUT)
            self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
            self.assertIn(b"Connect ok.", second.stdout)
            self.assertIn(b"Total 1 records.", second.stdout)
            demo.sendline("select count(*) from departments;")
            demo.expect_exact(h.PROMPT)
            self.assertIn(b"Total 1 records.", demo.before)

            demo.sendline("exit")
            demo.expect(pexpect.EOF)
            demo.close()
            self.assertEqual(demo.exitstatus, 0)
            # vnlite stopped and the folder is gone.
            self.assertFalse(os.path.exists(data_dir))
            for _ in range(50):
                if gone(server):
                    break
                time.sleep(0.1)
            self.assertTrue(gone(server))
        finally:
            if demo.isalive():
                demo.terminate(force=True)
            # A demo killed before its own cleanup leaves its server (in a
            # session of its own) and its folder behind.
            if server is not None and not gone(server):
                os.kill(server, signal.SIGTERM)
            if data_dir is not None:
                shutil.rmtree(data_dir, ignore_errors=True)


if __name__ == "__main__":
    import unittest
    unittest.main()
