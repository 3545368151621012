"""Real mail parts for the milter's end-to-end tests and benchmark.

A private Postfix instance (its own config and queue directories, loopback
only, started and stopped here, never the system's), an SMTP sink that
stores every message Postfix relays to it, the definitions server
sigspam-server, and sigspam-milter itself. Everything listens on loopback
ports that are free when it starts, and everything is stopped again.
"""

import base64
import os
import re
import shutil
import signal
import socket
import socketserver
import subprocess
import tempfile
import threading
import time

KEY = "7731904458"


class Unavailable(Exception):
    """A part cannot run on this machine (no root, no Postfix)."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise TimeoutError("timed out waiting for " + what)


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def corpus_message(path):
    """A corpus file as SMTP carries it: without its mbox envelope line,
    with CR LF line ends."""
    data = read_bytes(path)
    if data.startswith(b"From "):
        data = data[data.find(b"\n") + 1 :]
    data = data.replace(b"\r\n", b"\n")
    if not data.endswith(b"\n"):
        data += b"\n"
    return data.replace(b"\n", b"\r\n")


def split_message(data):
    """Headers and body of a message in LF form."""
    data = data.replace(b"\r\n", b"\n")
    end = data.find(b"\n\n")
    return (data, b"") if end < 0 else (data[: end + 1], data[end + 2 :])


def header_values(data, name):
    headers, _ = split_message(data)
    unfolded = re.sub(rb"\n[ \t]+", b" ", headers)
    prefix = name.lower().encode() + b":"
    return [
        line[len(prefix) :].strip().decode("latin-1")
        for line in unfolded.split(b"\n")
        if line.lower().startswith(prefix)
    ]


class _SinkHandler(socketserver.StreamRequestHandler):
    def reply(self, text):
        self.wfile.write(text.encode() + b"\r\n")
        self.wfile.flush()

    def handle(self):
        self.reply("220 sink ESMTP")
        while True:
            line = self.rfile.readline()
            if not line:
                return
            verb = line.strip().split(b" ")[0].upper()
            if verb == b"EHLO":
                self.reply("250-sink")
                self.reply("250-8BITMIME")
                self.reply("250 SMTPUTF8")
            elif verb == b"DATA":
                self.reply("354 go ahead")
                lines = []
                while True:
                    line = self.rfile.readline()
                    if not line or line == b".\r\n":
                        break
                    lines.append(line[1:] if line.startswith(b".") else line)
                self.server.store(b"".join(lines))
                self.reply("250 stored")
            elif verb == b"QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("250 ok")


class Sink(socketserver.ThreadingTCPServer):
    """An SMTP server that writes each message it gets to a file."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, directory):
        super().__init__(("127.0.0.1", 0), _SinkHandler)
        self.directory = directory
        self.count = 0
        self.lock = threading.Lock()
        os.makedirs(directory, exist_ok=True)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.server_address[1]

    def store(self, data):
        with self.lock:
            self.count += 1
            path = os.path.join(self.directory, "%06d.eml" % self.count)
        with open(path, "wb") as f:
            f.write(data)

    def messages(self):
        return [read_bytes(os.path.join(self.directory, n)) for n in sorted(os.listdir(self.directory))]

    def find(self, marker):
        """The delivered message that holds `marker` (bytes), or None."""
        for message in self.messages():
            if marker in message:
                return message
        return None

    def stop(self):
        self.shutdown()
        self.server_close()


def _spawn_logged(argv, log_path, env=None):
    log = open(log_path, "ab")
    try:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env)
    finally:
        log.close()


class DefinitionsServer:
    """sigspam-server on a test database: definitions learned from corpus
    spam, blocked addresses, and `serve` on a free loopback port."""

    def __init__(self, binary, directory):
        self.binary = binary
        self.directory = directory
        self.database = os.path.join(directory, "server.db")
        self.log = os.path.join(directory, "server.log")
        self.process = None
        self.port = None

    def admin(self, *arguments, stdin=""):
        result = subprocess.run(
            [self.binary, "-d", self.database, *arguments],
            input=stdin.encode(),
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        if result.returncode != 0:
            raise RuntimeError("sigspam-server %s failed: %s" % (arguments, result.stdout.decode(errors="replace")))
        return result.stdout.decode(errors="replace")

    def start(self, port=0):
        open(self.log, "w").close()
        self.process = _spawn_logged(
            [self.binary, "-d", self.database, "serve", "-l", "127.0.0.1:%d" % port,
             "--refresh-ms", "50", "--threads", "2"],
            self.log,
        )
        marker = "listening on 127.0.0.1:"

        def listening():
            text = open(self.log, errors="replace").read()
            if self.process.poll() is not None:
                raise RuntimeError("sigspam-server did not start: " + text)
            found = text.find(marker)
            if found < 0:
                return False
            self.port = int(re.match(r"\d+", text[found + len(marker) :]).group(0))
            return True

        wait_for(listening, 20, "sigspam-server")

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait()
            self.process = None


class Milter:
    """sigspam-milter on a loopback port, with its log in a file."""

    def __init__(self, binary, directory, port):
        self.binary = binary
        self.directory = directory
        self.port = port
        self.log = os.path.join(directory, "milter.log")
        self.process = None

    def start(self, server_url, cache_dir, *options):
        os.makedirs(cache_dir, exist_ok=True)
        self.log_offset = os.path.getsize(self.log) if os.path.exists(self.log) else 0
        env = {k: v for k, v in os.environ.items() if not k.startswith("SIGSPAM_")}
        self.process = _spawn_logged(
            [self.binary, "--socket", "inet:%d@127.0.0.1" % self.port, "--server", server_url,
             "--key", KEY, "--no-proxy", "--cache-dir", cache_dir, "--retry-seconds", "1",
             *options],
            self.log,
            env,
        )

        def listening():
            if self.process.poll() is not None:
                raise RuntimeError("sigspam-milter ended: " + self.new_log())
            return "listening on" in self.new_log() and port_open(self.port)

        wait_for(listening, 60, "sigspam-milter")

    def new_log(self):
        """What the milter logged since its last start."""
        with open(self.log, "rb") as f:
            f.seek(self.log_offset)
            return f.read().decode(errors="replace")

    def stop(self):
        """SIGTERM, as systemd stops it; its exit status."""
        if self.process is None:
            return None
        self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=60)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process = None
        return status


MAIN_CF = """\
compatibility_level = 3.6
queue_directory = {queue}
data_directory = {data}
mail_owner = postfix
setgid_group = postdrop
myhostname = sigspam-test.localdomain
mydomain = localdomain
myorigin = $myhostname
mydestination =
local_recipient_maps =
alias_maps =
alias_database =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
relayhost = [127.0.0.1]:{sink_port}
smtpd_relay_restrictions = permit_mynetworks, reject
smtp_dns_support_level = disabled
smtp_line_length_limit = 0
disable_mime_output_conversion = yes
smtp_tls_security_level = none
smtpd_tls_security_level = none
biff = no
maillog_file = {maillog}
maillog_file_prefixes = {directory}
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = inet:127.0.0.1:{auth_port}
smtpd_sasl_security_options = noanonymous
smtpd_tls_auth_only = no
smtpd_milters = inet:127.0.0.1:{milter_port}
milter_default_action = tempfail
milter_connect_timeout = 5s
in_flow_delay = 0
smtpd_client_connection_count_limit = 0
smtpd_client_connection_rate_limit = 0
default_process_limit = 50
queue_run_delay = 1s
minimal_backoff_time = 1s
maximal_backoff_time = 2s
"""

MASTER_CF = """\
127.0.0.1:{smtp_port} inet n - n - - smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""


class Postfix:
    """A private Postfix instance relaying everything to `sink_port`."""

    POSTFIX = "/usr/sbin/postfix"

    def __init__(self, directory, sink_port, milter_port, use_milter=True):
        if os.geteuid() != 0:
            raise Unavailable("Postfix needs root to start (run the test as root, as CI does)")
        if not os.path.exists(self.POSTFIX):
            raise Unavailable("Postfix is not installed (scripts/setup.sh installs it)")
        self.directory = directory
        self.config = os.path.join(directory, "postfix")
        self.queue = os.path.join(directory, "queue")
        self.maillog = os.path.join(directory, "maillog")
        self.port = free_port()
        os.makedirs(self.config)
        os.makedirs(self.queue)
        # Postfix's daemons run as its own user: they must reach the queue.
        os.chmod(directory, 0o755)
        self.auth = AuthServer(self.SASL_USER)
        main_cf = MAIN_CF.format(
            queue=self.queue, data=os.path.join(directory, "data"), sink_port=sink_port,
            milter_port=milter_port, maillog=self.maillog, directory=directory,
            auth_port=self.auth.port)
        if not use_milter:
            main_cf = main_cf.replace("smtpd_milters =", "#smtpd_milters =")
        with open(os.path.join(self.config, "main.cf"), "w") as f:
            f.write(main_cf)
        with open(os.path.join(self.config, "master.cf"), "w") as f:
            f.write(MASTER_CF.format(smtp_port=self.port))
        self.running = False

    # The one user clients can log in as (SMTP AUTH PLAIN).
    SASL_USER = ("tester", "milter-test-password")

    def command(self, *arguments):
        return subprocess.run([self.POSTFIX, "-c", self.config, *arguments],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self._env())

    def _env(self):
        env = dict(os.environ)
        env["MAIL_CONFIG"] = self.config
        return env

    def start(self):
        result = self.command("start")
        if result.returncode != 0:
            raise Unavailable("Postfix cannot start: " + result.stdout.decode(errors="replace")
                              + self.log())
        self.running = True
        wait_for(lambda: port_open(self.port), 30, "Postfix's smtpd port")

    def stop(self):
        if self.running:
            self.command("stop")
            self.running = False
        self.auth.stop()

    def log(self):
        try:
            return open(self.maillog, errors="replace").read()
        except OSError:
            return ""

    def held(self):
        """Queue files in the hold queue (quarantined mail)."""
        hold = os.path.join(self.queue, "hold")
        files = []
        for root, _, names in os.walk(hold):
            files.extend(os.path.join(root, n) for n in names)
        return files

    def queued(self):
        """Files of mail not yet delivered (incoming, active, deferred)."""
        files = []
        for queue in ("incoming", "active", "deferred", "maildrop"):
            for root, _, names in os.walk(os.path.join(self.queue, queue)):
                files.extend(names)
        return files

    def flush(self):
        self.command("flush")


class AuthServer:
    """Checks SMTP AUTH logins for Postfix, over the authentication protocol
    Postfix speaks to Dovecot (smtpd_sasl_type = dovecot): PLAIN only, one
    user. It lets tests log in as a mail user would, without a system
    authentication service."""

    def __init__(self, user):
        expected = b"\0" + user[0].encode() + b"\0" + user[1].encode()

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                self.wfile.write(b"VERSION\t1\t2\nMECH\tPLAIN\tplaintext\nSPID\t%d\n"
                                 b"CUID\t1\nCOOKIE\t%s\nDONE\n"
                                 % (os.getpid(), b"0" * 32))
                for line in self.rfile:
                    fields = line.rstrip(b"\n").split(b"\t")
                    if fields[0] != b"AUTH" or len(fields) < 3:
                        continue
                    request = fields[1]
                    response = [f[5:] for f in fields if f.startswith(b"resp=")]
                    if fields[2].upper() != b"PLAIN":
                        self.wfile.write(b"FAIL\t" + request + b"\n")
                    elif not response:
                        self.wfile.write(b"CONT\t" + request + b"\t\n")
                    else:
                        given = base64.b64decode(response[0])
                        # PLAIN: authorisation identity (may be empty), NUL,
                        # user, NUL, password.
                        if given[given.index(b"\0"):] == expected:
                            self.wfile.write(b"OK\t" + request + b"\tuser=" +
                                             user[0].encode() + b"\n")
                        else:
                            self.wfile.write(b"FAIL\t" + request + b"\n")
                    self.wfile.flush()

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        if self.server is not None:
            self.server.shutdown()
            self.server.server_close()
            self.server = None


class TempDir:
    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)
