"""Ctrl-C and SIGTERM sent to a real Python process that appends:
KeyboardInterrupt out of append means the batch was rolled back, a batch
that is complete is returned and the KeyboardInterrupt comes just after,
and the program's own handlers are back afterwards (SIGTERM still runs
the program's handler, even when a Ctrl-C came while they were put back).

The child tells the parent where it stands on its standard output; the
parent sends each signal once the child has said it waits for it, so the
moments that matter are hit every time, without timing."""
import os
import random
import signal
import subprocess
import sys
import tempfile
import unittest

from support import SOURCE, packtools

CHILD = r"""
import os, signal, sys, traceback
sys.path.insert(0, sys.argv[1])
import packtools
from packtools import _library

def say(line):
    print(line, flush=True)

def wait_for_parent(where):
    # The signal may come as soon as the line is out: it waits, blocked,
    # and is then raised again here, for whatever handler is in place.
    waited = {signal.SIGINT, signal.SIGTERM}
    signal.pthread_sigmask(signal.SIG_BLOCK, waited)
    say(where)
    number = signal.sigwait(waited)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, waited)
    signal.raise_signal(number)

def on_term(number, frame):
    say("SIGTERM handled")
    os._exit(3)

signal.signal(signal.SIGTERM, on_term)
moment = sys.argv[2]
if moment == "after the commit":
    # The batch is complete and on disk; append has not returned yet.
    commit = _library.lib.pt_batch_commit
    def commit_then_wait(*arguments):
        status = commit(*arguments)
        wait_for_parent("signal me")
        return status
    _library.lib.pt_batch_commit = commit_then_wait
elif moment == "while the handlers are put back":
    # Python's SIGINT handler is back, the others may not be yet.
    put = signal.signal
    armed = [False]
    def put_then_wait(number, handler):
        previous = put(number, handler)
        if armed[0] and handler is signal.default_int_handler:
            armed[0] = False
            wait_for_parent("signal me")
        return previous
    signal.signal = put_then_wait
    armed[0] = True

batch = 0
where = "before"
try:
    while batch < 1000:  # ends the run should a Ctrl-C get lost
        where = "before"
        say(f"batch {batch}")
        packtools.append("A.DAT", [(f"B{batch}.1", b"one"), (f"B{batch}.2", b"two" * 1000)])
        where = "returned"
        batch += 1
        if moment != "any moment":
            break
    os.getpid()  # a call: a signal's handler that is due runs here at the latest
except KeyboardInterrupt as interrupt:
    files = [frame.f_code.co_filename for frame, _ in traceback.walk_tb(interrupt.__traceback__)]
    raised_by = "append" if any(os.sep + "packtools" + os.sep in name for name in files) else "caller"
    say(f"KeyboardInterrupt from {raised_by} {where} {batch}")
else:
    say("no KeyboardInterrupt")
wait_for_parent("ready for SIGTERM")
say("SIGTERM did nothing")
"""


def batches_in(folder):
    """How many whole batches the archive holds (each is 2 entries)."""
    if not os.path.exists(os.path.join(folder, "A.DAT")):
        return 0
    with packtools.Archive(os.path.join(folder, "A.DAT")) as archive:
        names = [entry.name for entry in archive]
    assert len(names) % 2 == 0, names
    return len(names) // 2


class CtrlCTest(unittest.TestCase):
    def run_child(self, folder, moment, interrupt_at):
        """Runs the child; sends SIGINT when it says `interrupt_at`, then
        SIGTERM once it waits for it. Returns its report line."""
        child = subprocess.Popen([sys.executable, "-c", CHILD, os.path.join(SOURCE, "python"), moment], cwd=folder,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            report = None
            for line in child.stdout:
                line = line.rstrip("\n")
                if line == interrupt_at:
                    child.send_signal(signal.SIGINT)
                elif line.startswith(("KeyboardInterrupt", "no KeyboardInterrupt")):
                    report = line
                elif line == "ready for SIGTERM":
                    child.send_signal(signal.SIGTERM)
                elif line in ("SIGTERM handled", "SIGTERM did nothing"):
                    break
            self.assertEqual(line, "SIGTERM handled", child.stderr.read() if child.poll() is not None else "")
            self.assertEqual(child.wait(timeout=60), 3)
            return report
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            child.stdout.close()
            child.stderr.close()

    def test_a_complete_batch_returns_and_the_interrupt_comes_after(self):
        for moment in ("after the commit", "while the handlers are put back"):
            with self.subTest(moment), tempfile.TemporaryDirectory() as folder:
                report = self.run_child(folder, moment, "signal me")
                self.assertEqual(report, "KeyboardInterrupt from caller returned 1")
                self.assertEqual(batches_in(folder), 1)

    def test_interrupt_at_any_moment_of_a_run_of_appends(self):
        # Bounded rounds; the signal comes wherever the child happens to be.
        generator = random.Random(5)
        for round_number in range(12):
            with self.subTest(round=round_number), tempfile.TemporaryDirectory() as folder:
                report = self.run_child(folder, "any moment", f"batch {generator.randrange(1, 6)}")
                # "KeyboardInterrupt from append|caller before|returned N":
                # N batches were complete when it was raised, and none
                # more may be in the archive.
                batch = int(report.split()[-1])
                self.assertEqual(batches_in(folder), batch, report)


if __name__ == "__main__":
    unittest.main()
