"""An idle drop while AUTO_COMMIT is off: the console logs in again and replays
the uncommitted changes, and they stay uncommitted, so ROLLBACK still undoes them."""
import time

import vnharness
from vnharness import Console, Server, TranscriptCase


class ReconnectKeepsTheTransaction(TranscriptCase):
    def test_rollback_after_an_idle_reconnect_undoes_the_replayed_changes(self):
        with Server(extra_args=["--max-idle-time", "2"]) as srv:
            con = Console(srv)
            con.run("create table k (id integer);")
            con.run("insert into k values (0);")
            con.run("set auto_commit off")
            con.run("insert into k values (1);")
            con.run("insert into k values (2);")
            # The server's idle limit passes: the next statement reconnects first.
            time.sleep(3.5)
            out = con.run("rollback;")
            self.assertTrue(out.startswith(b"Connect ok.\r\n"), vnharness.visible(out))
            con.run("set heading off")
            out = con.run("select id from k order by id;")
            # On a slow machine the idle limit can pass again before this
            # statement; that reconnect has nothing left to replay.
            if out.startswith(b"Connect ok.\r\n"):
                out = out[len(b"Connect ok.\r\n"):]
            self.assertTrue(out.startswith(b"0 |\r\n\r\nTotal 1 records.\r\n"), vnharness.visible(out))
            con.exit()


if __name__ == "__main__":
    vnharness.main()
