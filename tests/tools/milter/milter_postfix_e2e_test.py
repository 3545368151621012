"""End-to-end tests of sigspam-milter under a real Postfix.

A private Postfix instance takes mail over SMTP on a loopback port, asks the
milter about each message and relays what it accepts to an SMTP sink that
stores it. The milter gets its definitions from a real sigspam-server that
learned them from corpus spam. Needs root (for Postfix) and the corpus;
exits with 77 (skipped) without them.

Usage: milter_postfix_e2e_test.py --milter BIN --server BIN --corpus DIR
"""

import argparse
import os
import re
import shutil
import smtplib
import sys
import time
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mail_rig  # noqa: E402

ARGS = None
LEARNED = 6
HAM = 30
SKIP_STATUS = 77


def smtp_code(error):
    if isinstance(error, smtplib.SMTPRecipientsRefused):
        return next(iter(error.recipients.values()))[0]
    return error.smtp_code


class MilterUnderPostfixTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        spam_dir = os.path.join(ARGS.corpus, "spam")
        ham_dir = os.path.join(ARGS.corpus, "ham")
        if not os.path.isdir(spam_dir) or not os.path.isdir(ham_dir):
            raise unittest.SkipTest("message corpus not found beside the project (../shared/corpus)")
        if os.geteuid() != 0:
            raise unittest.SkipTest("Postfix needs root to start (CI runs as root)")
        cls.tmp = mail_rig.TempDir("sigspam-milter-e2e-")
        cls.dir = cls.tmp.path
        spam = sorted(os.listdir(spam_dir))[:LEARNED]
        ham = sorted(os.listdir(ham_dir))[:HAM]
        learned = os.path.join(cls.dir, "learned")
        learned_ham = os.path.join(cls.dir, "ham")
        os.makedirs(learned)
        os.makedirs(learned_ham)
        for name in spam:
            shutil.copy(os.path.join(spam_dir, name), learned)
        for name in ham:
            shutil.copy(os.path.join(ham_dir, name), learned_ham)
        cls.spam = [mail_rig.corpus_message(os.path.join(spam_dir, n)) for n in spam]
        cls.ham = [mail_rig.corpus_message(os.path.join(ham_dir, n)) for n in ham]

        cls.server = mail_rig.DefinitionsServer(ARGS.server, cls.dir)
        cls.server.admin("keys", "add", "tests", stdin=mail_rig.KEY + "\n")
        cls.server.admin("learn", learned, "--ham", learned_ham)
        cls.server.admin("ips", "add", "127.0.0.2")
        cls.server.start()
        cls.sink = mail_rig.Sink(os.path.join(cls.dir, "sink"))
        milter_port = mail_rig.free_port()
        cls.milter = mail_rig.Milter(ARGS.milter, cls.dir, milter_port)
        cls.cache = os.path.join(cls.dir, "cache")
        try:
            cls.postfix = mail_rig.Postfix(cls.dir, cls.sink.port, milter_port)
            cls.postfix.start()
        except mail_rig.Unavailable as e:
            cls.tearDownClass()
            raise unittest.SkipTest(str(e))

    @classmethod
    def tearDownClass(cls):
        for part in ("milter", "postfix", "sink", "server"):
            if hasattr(cls, part):
                getattr(cls, part).stop()
        cls.tmp.cleanup()

    def tearDown(self):
        self.milter.stop()

    # Sends `message` with a header that finds it again; returns that
    # header's value. SMTP errors propagate.
    # `login` is a (user, password) to authenticate with first.
    def send(self, message, source="127.0.0.1", login=None):
        marker = uuid.uuid4().hex
        data = b"X-Test-Id: " + marker.encode() + b"\r\n" + message
        with smtplib.SMTP("127.0.0.1", self.postfix.port, source_address=(source, 0),
                          timeout=30) as client:
            if login is not None:
                client.login(*login)
            client.sendmail("sender@example.org", ["rcpt@example.net"], data)
        return marker

    def delivered(self, marker):
        found = []

        def arrived():
            found[:] = [self.sink.find(b"X-Test-Id: " + marker.encode())]
            return found[0] is not None

        try:
            mail_rig.wait_for(arrived, 30, "delivery")
        except TimeoutError:
            self.fail("message %s not delivered; Postfix log:\n%s\nmilter log:\n%s"
                      % (marker, self.postfix.log()[-3000:], self.milter.new_log()))
        return found[0]

    def refused(self, message, source="127.0.0.1"):
        """The SMTP code and text with which `message` is refused."""
        with self.assertRaises(smtplib.SMTPException) as caught:
            self.send(message, source)
        error = caught.exception
        text = error.smtp_error if hasattr(error, "smtp_error") else str(error.recipients)
        return smtp_code(error), text.decode() if isinstance(text, bytes) else text

    def start_milter(self, *options, server_url=None, cache=None):
        self.milter.start(server_url or self.server.url, cache or self.cache, *options)

    def test_1_defaults_tag_and_accept(self):
        self.start_milter("--subject-tag", "[SPAM]", "--max-size", "200kb",
                          "--on-blocked-sender", "quarantine")
        # Learned spam is tagged and delivered; a verdict the sender wrote
        # itself does not survive.
        forged = b"X-Sigspam: clean\r\n" + self.spam[0]
        for message in (forged, self.spam[1]):
            delivered = self.delivered(self.send(message))
            verdicts = mail_rig.header_values(delivered, "X-Sigspam")
            self.assertEqual(len(verdicts), 1, verdicts)
            self.assertRegex(verdicts[0], r"^spam; definition=\d+$")
            self.assertTrue(mail_rig.header_values(delivered, "Subject")[0].startswith("[SPAM]"))

        # Ham arrives marked clean, its body byte for byte.
        for message in self.ham[:3]:
            delivered = self.delivered(self.send(message))
            self.assertEqual(mail_rig.header_values(delivered, "X-Sigspam"), ["clean"])
            self.assertEqual(mail_rig.split_message(delivered)[1],
                             mail_rig.split_message(message)[1])
            self.assertEqual(mail_rig.header_values(delivered, "Subject"),
                             mail_rig.header_values(message, "Subject"))

        # Spam over the size limit is passed on unscanned and says so.
        padding = b"".join(b"padding line %06d\r\n" % i for i in range(12000))
        delivered = self.delivered(self.send(self.spam[2] + padding))
        self.assertEqual(mail_rig.header_values(delivered, "X-Sigspam"), ["skipped; size"])

        # A blocked client's mail goes to Postfix's hold queue.
        held_before = len(self.postfix.held())
        marker = self.send(self.ham[3], source="127.0.0.2")
        mail_rig.wait_for(lambda: len(self.postfix.held()) > held_before, 30, "the hold queue")
        self.assertIsNone(self.sink.find(marker.encode()))

        # One line per message: queue ID, client, verdict, action, time.
        log = self.milter.new_log()
        self.assertRegex(log, r"(?m)^[0-9A-F]+: client=127\.0\.0\.1 verdict=spam definition=\d+ "
                              r"action=accept time=\d+\.\d+ms$")
        self.assertRegex(log, r"(?m)^[0-9A-F]+: client=127\.0\.0\.2 verdict=spam "
                              r"blocked-sender=127\.0\.0\.2 action=quarantine time=")
        self.assertEqual(len(re.findall(r"verdict=clean action=accept", log)), 3, log)
        self.assertEqual(self.milter.stop(), 0)
        self.assertIn("stopped", self.milter.new_log())

    def test_2_reject(self):
        self.start_milter("--on-spam", "reject", "--reject-text", "Spam is not welcome here")
        code, text = self.refused(self.spam[3])
        self.assertEqual(code, 550)
        self.assertIn("5.7.1 Spam is not welcome here", text)
        delivered = self.delivered(self.send(self.ham[4]))
        self.assertEqual(mail_rig.header_values(delivered, "X-Sigspam"), ["clean"])

    def test_3_milter_down_then_back(self):
        # No milter: Postfix's milter_default_action (tempfail) answers, so
        # the client keeps the message and tries again later.
        code, _ = self.refused(self.ham[5])
        self.assertEqual(code // 100, 4)
        self.start_milter()
        delivered = self.delivered(self.send(self.ham[5]))
        self.assertEqual(mail_rig.header_values(delivered, "X-Sigspam"), ["clean"])

    def test_5_authenticated_sender_is_not_scanned(self):
        self.start_milter("--on-spam", "reject")
        # The same spam: refused from an anonymous client, passed on
        # unscanned and unmarked from one that logged in.
        code, _ = self.refused(self.spam[5])
        self.assertEqual(code, 550)
        delivered = self.delivered(self.send(self.spam[5], login=self.postfix.SASL_USER))
        self.assertEqual(mail_rig.header_values(delivered, "X-Sigspam"), [])
        self.assertRegex(self.milter.new_log(),
                         # Accepted at MAIL FROM, before Postfix gives the mail a queue ID.
                         r"(?m)^NOQUEUE: client=127\.0\.0\.1 verdict=skipped authenticated "
                         r"action=accept user=tester$")

    def test_4_definitions_server_down(self):
        port = self.server.port
        self.server.stop()
        try:
            # The cache files of the earlier runs serve.
            self.start_milter()
            self.assertIn("cannot update from", self.milter.new_log())
            delivered = self.delivered(self.send(self.spam[4]))
            self.assertRegex(mail_rig.header_values(delivered, "X-Sigspam")[0], r"^spam; ")
            self.milter.stop()

            # No cache either: the fail mode applies, logged once.
            empty = os.path.join(self.dir, "empty-cache")
            self.start_milter(cache=empty)
            for message in self.ham[6:8]:
                delivered = self.delivered(self.send(message))
                self.assertEqual(mail_rig.header_values(delivered, "X-Sigspam"),
                                 ["skipped; no-definitions"])
            self.assertEqual(self.milter.new_log().count("holds no definitions"), 1)
            self.milter.stop()

            shutil.rmtree(empty)
            self.start_milter("--fail-mode", "tempfail", cache=empty)
            code, _ = self.refused(self.ham[8])
            self.assertEqual(code, 451)

            # The server comes back: the milter finds it and classifies.
            self.server.start(port)
            try:
                mail_rig.wait_for(lambda: "answers again" in self.milter.new_log(), 30,
                                  "the update retry")
            except TimeoutError:
                self.fail("the milter did not update again:\n" + self.milter.new_log())
            delivered = self.delivered(self.send(self.spam[5]))
            self.assertRegex(mail_rig.header_values(delivered, "X-Sigspam")[0], r"^spam; ")
        finally:
            if self.server.process is None:
                self.server.start(port)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--milter", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--corpus", required=True)
    ARGS, rest = parser.parse_known_args()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(MilterUnderPostfixTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.skipped and result.wasSuccessful() and len(result.skipped) >= result.testsRun:
        sys.exit(SKIP_STATUS)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
