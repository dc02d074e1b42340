"""sync against append: after any change of the items, both archive files
are byte for byte what append of the same items onto a missing archive
makes; a run that changes nothing writes nothing; refusals leave the
archive as it was."""
import fcntl
import os
import signal
import tempfile
import threading
import unittest

from support import files_of, packtools, random_bytes, text, working_directory

ITEMS = [("A.BIN", random_bytes(700, 1)), ("TEXT.TXT", text(20000, 2)), ("EMPTY", b""),
         (b"LONGNAME12345.BIN", text(3000, 3)), ("\u00e9t\u00e9.TXT", text(900, 4))]


def edited(items):
    return [(name, data + b"!" if name == "TEXT.TXT" else data) for name, data in items]


CHANGES = {
    "none": lambda items: items,
    "edit": edited,
    "delete": lambda items: items[:1] + items[2:],
    "add": lambda items: items + [("NEW.BIN", text(4000, 5)), ("NEW2.BIN", b"2")],
    "reorder": lambda items: items[::-1],
    "rename": lambda items: [("RENAMED.TXT" if name == "TEXT.TXT" else name, data) for name, data in items],
    "all but one gone": lambda items: items[1:2],
    "nothing left": lambda items: [],
}
# sync's keywords, and what append must be given for the same archive.
FORMS = {
    "as is": ({}, lambda data: data),
    "compressed": ({"compress": True}, packtools.compress),
    "bare": ({"compress": True, "bare": True}, lambda data: packtools.compress(data, bare=True)),
}


def pair(folder, stem):
    return files_of(folder).get(stem + ".DAT"), files_of(folder).get(stem + ".dir")


class SyncTest(unittest.TestCase):
    def test_sync_equals_append_onto_a_new_archive(self):
        for (change, make), (form, (keywords, stored)) in ((c, f) for c in CHANGES.items() for f in FORMS.items()):
            with self.subTest(change=change, form=form), tempfile.TemporaryDirectory() as folder, \
                    working_directory(folder):
                packtools.sync("S.DAT", ITEMS, **keywords)
                items = make(ITEMS)
                report = packtools.sync("S.DAT", iter(items), **keywords)
                if items:
                    packtools.append("E.DAT", [(name, stored(data)) for name, data in items])
                    self.assertEqual(pair(folder, "S"), pair(folder, "E"))
                else:  # an append of nothing makes no archive
                    with packtools.Archive("S.DAT") as archive:
                        self.assertEqual(archive.entry_count, 0)
                self.assertEqual(report.items, len(items))
                self.assertEqual(report.up_to_date, change == "none")

    def test_a_run_that_changes_nothing_writes_nothing(self):
        with tempfile.TemporaryDirectory() as folder, working_directory(folder):
            first = packtools.sync("S.DAT", ITEMS, compress=True)
            self.assertEqual(first[:3], (False, 0, len(ITEMS)))
            before = files_of(folder)
            inodes = [os.stat(name).st_ino for name in ("S.DAT", "S.dir")]
            again = packtools.sync("S.DAT", [(name, bytearray(data)) for name, data in ITEMS], compress=True)
            self.assertEqual(again[:3], (True, len(ITEMS), len(ITEMS)))
            self.assertEqual(files_of(folder), before)
            self.assertEqual([os.stat(name).st_ino for name in ("S.DAT", "S.dir")], inodes)
            one_edit = packtools.sync("S.DAT", edited(ITEMS), compress=True)
            self.assertEqual(one_edit[:3], (False, len(ITEMS) - 1, len(ITEMS)))

    def assert_refused(self, run, exception, status=None):
        with tempfile.TemporaryDirectory() as folder, working_directory(folder):
            packtools.sync("S.DAT", ITEMS)
            before = files_of(folder)
            with self.assertRaises(exception) as caught:
                run()
            if status is not None:
                self.assertEqual(caught.exception.status, status)
            self.assertEqual(files_of(folder), before)
            return caught.exception

    def test_refusals_leave_the_archive_as_it_was(self):
        duplicate = ITEMS + [(b"LONGNAME1234.TXT", b"the same 12 bytes of name")]
        self.assert_refused(lambda: packtools.sync("S.DAT", duplicate), packtools.DuplicateNameError,
                            packtools.Status.REFUSED)
        self.assert_refused(lambda: packtools.sync("S.DAT", [("X", 7)]), TypeError)
        self.assert_refused(lambda: packtools.sync("S.DAT", [("X", "no such file")]), packtools.Error,
                            packtools.Status.REFUSED)
        self.assert_refused(lambda: packtools.sync("S.DAT", ITEMS, bare=True), ValueError)

        def while_read():
            with open("S.DAT", "rb") as reader:  # as a reading program holds it
                fcntl.flock(reader, fcntl.LOCK_SH)
                # Let go after a minute all the same, so that a sync that
                # waits for ever ends (and fails the test).
                watchdog = threading.Timer(60, lambda: fcntl.flock(reader, fcntl.LOCK_UN))
                watchdog.start()
                try:
                    packtools.sync("S.DAT", edited(ITEMS), wait=0)
                finally:
                    watchdog.cancel()
                    watchdog.join()

        error = self.assert_refused(while_read, packtools.BusyError, packtools.Status.BUSY)
        self.assertIn("S.DAT", error.message)

    def test_what_would_wait_for_this_thread_is_refused(self):
        def while_open():
            with packtools.Archive("S.DAT"):
                packtools.sync("S.DAT", edited(ITEMS))

        kept = []

        def items_left_open():
            kept.append(packtools.Archive("S.DAT"))  # read, and left open past the items
            yield ("A.BIN", kept[0].read(0))

        def inside_append():
            def items():
                packtools.sync("./S.DAT", [])
                yield ("X", b"x")
            packtools.append("S.DAT", items())

        runs = {"Archive open": while_open, "items that leave an Archive open":
                lambda: packtools.sync("S.DAT", items_left_open()), "inside an append's items": inside_append}
        for case, run in runs.items():
            with self.subTest(case):
                error = self.assert_refused(run, packtools.Error, packtools.Status.ARGUMENT)
                self.assertIn("wait for its", error.message)
                for archive in kept:
                    archive.close()

    def test_ctrl_c_while_the_items_are_read_stops_the_sync(self):
        read = []

        def items():
            for i, item in enumerate(edited(ITEMS)):
                read.append(i)
                if i == 1:
                    signal.raise_signal(signal.SIGINT)
                yield item

        self.assert_refused(lambda: packtools.sync("S.DAT", items()), KeyboardInterrupt)
        self.assertEqual(read, [0, 1])
        self.assertIs(signal.getsignal(signal.SIGINT), signal.default_int_handler)

    def test_ctrl_c_while_waiting_for_the_lock_stops_the_sync(self):
        main = threading.main_thread().ident

        def sync_while_locked():
            with open("S.DAT", "rb") as other:
                fcntl.flock(other, fcntl.LOCK_EX)  # as another process's append holds it
                # The lock is let go after a while, so that a sync that
                # missed the signal ends (and changes the archive).
                timers = [threading.Timer(0.5, lambda: signal.pthread_kill(main, signal.SIGINT)),
                          threading.Timer(5, lambda: fcntl.flock(other, fcntl.LOCK_UN))]
                for timer in timers:
                    timer.start()
                try:
                    packtools.sync("S.DAT", edited(ITEMS))
                finally:
                    for timer in timers:
                        timer.cancel()
                        timer.join()

        self.assert_refused(sync_while_locked, KeyboardInterrupt)
        self.assertIs(signal.getsignal(signal.SIGINT), signal.default_int_handler)


if __name__ == "__main__":
    unittest.main()
