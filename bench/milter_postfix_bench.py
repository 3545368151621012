"""Mail through Postfix -> sigspam-milter -> SMTP sink, against the same
Postfix without the milter, measured side by side in one run.

The definitions server holds 100,000 synthetic definitions plus those
learned from a slice of corpus spam; the messages sent are other corpus
spam and ham. For 1 and 8 concurrent SMTP clients it prints messages per
second (from the first SMTP connection to the last delivery at the sink)
and the SMTP transaction time per message (p50/p99) for both set-ups and
their ratio, then the milter's own time per message from its log lines.
Needs root (Postfix) and the corpus; says so and exits 0 without them.

Usage (from the build directory):
  python3 ../bench/milter_postfix_bench.py --milter tools/sigspam-milter \
      --server server/sigspam-server [--corpus ../../shared/corpus] [--messages 400]
"""

import argparse
import datetime
import json
import os
import random
import re
import smtplib
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools", "milter"))
import mail_rig  # noqa: E402

SYNTHETIC_DEFINITIONS = 100000
LEARNED = 40
WORDS = ["cheap", "pills", "casino", "mortgage", "winner", "unsubscribe", "clickhere", "freegift",
         "lowestprice", "onlinepharmacy", "refinance", "replicawatches", "bestoffer",
         "limitedtime", "actnow", "guaranteed"]


def synthetic_definitions(path, count):
    """Definitions of four fragments each, dated today, that match nothing."""
    rng = random.Random(42)
    today = datetime.date.today().isoformat()
    with open(path, "w") as f:
        for _ in range(count):
            offset = 10 + rng.randrange(50)
            parts = []
            for _ in range(4):
                parts.append("%d^@^%s%d~|~" % (offset, rng.choice(WORDS), rng.randrange(1000)))
                offset += 30 + rng.randrange(200)
            f.write(json.dumps({"signature": "".join(parts), "attributes": [0, 0, 0, 0],
                                "date": today}) + "\n")


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def run(postfix, sink, messages, clients):
    """Sends every message once, `clients` connections at a time; returns
    (messages per second to the sink, SMTP transaction times in ms)."""
    before = sink.count
    latencies = []
    lock = threading.Lock()
    queue = list(enumerate(messages))
    failures = []

    def client():
        with smtplib.SMTP("127.0.0.1", postfix.port, timeout=60) as smtp:
            while True:
                with lock:
                    if not queue:
                        return
                    _, message = queue.pop()
                start = time.perf_counter()
                try:
                    smtp.sendmail("bench@example.org", ["rcpt@example.net"], message)
                except smtplib.SMTPException as e:
                    failures.append(e)
                    continue
                with lock:
                    latencies.append((time.perf_counter() - start) * 1000)

    start = time.perf_counter()
    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise RuntimeError("%d messages refused, e.g. %s" % (len(failures), failures[0]))
    mail_rig.wait_for(lambda: sink.count - before >= len(messages), 300, "deliveries")
    seconds = time.perf_counter() - start
    return len(messages) / seconds, latencies


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--milter", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--corpus", default=os.path.join(HERE, "..", "..", "shared", "corpus"))
    parser.add_argument("--messages", type=int, default=400)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("milter_postfix_bench: skipped: Postfix needs root")
        return
    spam_dir = os.path.join(args.corpus, "spam")
    ham_dir = os.path.join(args.corpus, "ham")
    if not os.path.isdir(spam_dir):
        print("milter_postfix_bench: skipped: no corpus at " + args.corpus)
        return

    tmp = mail_rig.TempDir("sigspam-milter-bench-")
    parts = []
    try:
        directory = tmp.path
        os.chmod(directory, 0o755)  # the Postfix instances below run as its own user
        spam = sorted(os.listdir(spam_dir))
        ham = sorted(os.listdir(ham_dir))
        learned = os.path.join(directory, "learned")
        os.makedirs(learned)
        for name in spam[:LEARNED]:
            os.symlink(os.path.join(spam_dir, name), os.path.join(learned, name))
        half = args.messages // 2
        messages = [mail_rig.corpus_message(os.path.join(spam_dir, n))
                    for n in spam[LEARNED:LEARNED + half]]
        messages += [mail_rig.corpus_message(os.path.join(ham_dir, n))
                     for n in ham[:args.messages - len(messages)]]
        random.Random(7).shuffle(messages)

        server = mail_rig.DefinitionsServer(args.server, directory)
        parts.append(server)
        server.admin("keys", "add", "bench", stdin=mail_rig.KEY + "\n")
        imported = os.path.join(directory, "definitions.jsonl")
        synthetic_definitions(imported, SYNTHETIC_DEFINITIONS)
        server.admin("definitions", "import", imported)
        server.admin("learn", learned)
        server.start()

        sink = mail_rig.Sink(os.path.join(directory, "sink"))
        parts.append(sink)
        milter_port = mail_rig.free_port()
        milter = mail_rig.Milter(args.milter, directory, milter_port)
        parts.append(milter)
        setups = {}
        for name, use_milter in (("postfix alone", False), ("postfix + milter", True)):
            instance_dir = os.path.join(directory, "postfix-" + ("milter" if use_milter else "plain"))
            os.makedirs(instance_dir)
            postfix = mail_rig.Postfix(instance_dir, sink.port, milter_port, use_milter)
            postfix.start()
            parts.append(postfix)
            setups[name] = postfix
        start = time.perf_counter()
        milter.start(server.url, os.path.join(directory, "cache"))
        print("milter started in %.1f s: %s" % (time.perf_counter() - start,
                                              milter.new_log().splitlines()[0]))

        # Warm both paths (process start-up, caches), then measure them in
        # alternation so that both see the same machine.
        for postfix in setups.values():
            run(postfix, sink, messages[:20], 4)
        results = {}
        for _ in range(args.rounds):
            for clients in (1, 8):
                for name, postfix in setups.items():
                    rate, latencies = run(postfix, sink, messages, clients)
                    entry = results.setdefault((clients, name), {"rates": [], "lat": []})
                    entry["rates"].append(rate)
                    entry["lat"].extend(latencies)

        print()
        print("%d messages per run (%d corpus spam, %d ham), %d rounds, %d definitions"
              % (len(messages), half, len(messages) - half, args.rounds,
                 SYNTHETIC_DEFINITIONS + LEARNED))
        print("%-8s %-18s %10s %12s %12s %10s" % ("clients", "set-up", "msgs/s", "SMTP p50 ms",
                                                   "SMTP p99 ms", "rate ratio"))
        for clients in (1, 8):
            base = statistics.median(results[(clients, "postfix alone")]["rates"])
            for name in setups:
                entry = results[(clients, name)]
                rate = statistics.median(entry["rates"])
                print("%-8d %-18s %10.1f %12.2f %12.2f %10.2f"
                      % (clients, name, rate, percentile(entry["lat"], 0.5),
                         percentile(entry["lat"], 0.99), rate / base))
        times = [float(t) for t in re.findall(r" time=(\d+\.\d+)ms", milter.new_log())]
        verdicts = re.findall(r" verdict=(\S+)", milter.new_log())
        print()
        print("milter's own time per message (classification, from its log): "
              "p50 %.2f ms, p99 %.2f ms over %d messages; %d spam, %d clean"
              % (percentile(times, 0.5), percentile(times, 0.99), len(times),
                 verdicts.count("spam"), verdicts.count("clean")))
    finally:
        for part in reversed(parts):
            part.stop()
        tmp.cleanup()


if __name__ == "__main__":
    main()
