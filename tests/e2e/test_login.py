"""Start-up and login against a real vnlite: arguments, prompts, masked password
entry on a real terminal, a refused password, and the end of input."""
import vnharness
from vnharness import Console, Server, ServerCase

BANNER = (b"\nVNDBMS Windows Console Release V1.2.1 Win64\n\n"
          b"Type HELP for the console commands, EXIT to leave.\n\n")
CLEAR = b"\x1b[H\x1b[2J"
LEFT_ARROW = b"\x1b[D"
REFUSED = b"Login failed: the server refused it; check the database, user name and password.\r\n"
BACKSPACE = b"\x7f"


class LoginTest(ServerCase):
    def test_arguments_log_in_without_prompts(self):
        con = Console(self.srv)
        want = BANNER + b"\r\nConnect to 127.0.0.1:%d SYSTEM %s \r\nConnect ok.\r\n" % (
            self.srv.port, self.srv.user.encode()) + vnharness.PROMPT
        self.assertBytes(con.transcript, want)
        self.assertEqual(con.exit(), 0)

    def test_wrong_password_then_prompts_with_edited_password(self):
        con = Console(self.srv, password="wrong", login=False)
        # The refusal is said, the screen is cleared, the reason is shown again
        # and every value is asked for once more, in the same mode.
        con.expect_exact(b"Please input server URL:")
        self.assertBytes(con.transcript, BANNER + REFUSED + CLEAR + REFUSED + BANNER + b"Please input server URL:")
        con.answer_login_prompts(self.srv)
        # x and y are typed and erased again: one by the left arrow, one by Backspace.
        pw = self.srv.password.encode()
        con.send(pw[:-1] + b"x" + LEFT_ARROW + b"y" + BACKSPACE + pw[-1:] + b"\r")
        con.expect_exact(b"Connect ok.\r\n")
        masked = b"*" * (len(pw) - 1) + b"*\b \b" + b"*\b \b" + b"*\n"
        self.assertIn(b"Please input server port:Please input database name:Please input user name:"
                      b"Please input password:" + masked, con.transcript)
        self.assertIn(b"\r\nConnect to 127.0.0.1:%d system %s \r\n" % (self.srv.port, self.srv.user.encode()),
                      con.transcript)
        con.expect_exact(vnharness.PROMPT)
        self.assertEqual(con.exit(), 0)

    def test_quotes_in_a_password_log_in_unless_they_would_change_the_login_text(self):
        with Server(user="quoted", password="it's 'quoted' too") as srv:
            con = Console(srv)  # the quotes go out as typed and the server reads them so
            self.assertEqual(con.exit(), 0)
            # This one would log in as another user than the console shows: refused
            # before anything is sent, and only the password is asked for again.
            con = Console(srv, password="zz' user='quoted' password='x", login=False)
            con.expect_exact(b"Please input password:")
            self.assertBytes(con.transcript, BANNER + b"ERROR: the password holds a quote before a login key, which "
                             b"would change the login text; nothing was sent.\r\n" + BANNER +
                             b"Please input password:")
            con.send(srv.password.encode() + b"\r")
            con.expect_exact(b"Connect ok.\r\n")
            self.assertIn(b"\r\nConnect to 127.0.0.1:%d SYSTEM quoted \r\n" % srv.port, con.transcript)
            con.expect_exact(vnharness.PROMPT)
            self.assertEqual(con.exit(), 0)

    def test_bad_address_is_refused_before_connecting(self):
        con = Console(args=["tls", "localhost", "5138", "db", "u", "p"], login=False)
        con.expect_exact(b"Please input server URL:")
        why = b'Login failed: the server address "localhost" is not a dotted IPv4 address.\r\n'
        self.assertBytes(con.transcript, BANNER + b"URL set error \r\n" + why + CLEAR + why + BANNER +
                         b"Please input server URL:")
        con.p.sendeof()
        self.assertNotEqual(con.wait(), 0)
        self.assertIn(b"Input ended before the login was complete.", con.transcript)

    def test_unknown_database_and_user_are_refused(self):
        for database, user in (("NOSUCHDB", self.srv.user), ("SYSTEM", "nobody")):
            with self.subTest(database=database, user=user):
                con = Console(self.srv, database=database, user=user, login=False)
                con.expect_exact(b"Please input server URL:")
                self.assertNotIn(b"Connect ok.", con.transcript)
                self.assertEqual(con.transcript.count(REFUSED), 2)
                con.close()


if __name__ == "__main__":
    vnharness.main()
