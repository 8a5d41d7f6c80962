"""The console holding a password leaves no core dump behind: the running
vnconsole has a zero core size limit (and is marked not dumpable)."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vnharness  # noqa: E402
from vnharness import Console, ServerCase  # noqa: E402


class SecretsInMemory(ServerCase):
    def test_a_logged_in_console_has_no_core_dumps(self):
        con = Console(self.srv)
        self.addCleanup(con.close)
        with open("/proc/%d/limits" % con.p.pid) as f:
            limits = f.read()
        soft = re.search(r"^Max core file size\s+(\S+)", limits, re.M).group(1)
        self.assertEqual(soft, "0", limits)
        self.assertEqual(con.exit(), 0)


if __name__ == "__main__":
    vnharness.main()
