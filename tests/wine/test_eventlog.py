# SPDX-License-Identifier: MIT
"""The Windows program's switching road under Wine: a Security log record of a read reaches the
window as a new picture.

The program is the test build Glimmerpane-eventlog-test.exe (tests/wine/eventlog): the real
program, its watcher thread made with the real CreateThread, the change event and
WaitForSingleObject, the filter, the picture slot, the posted wake-up, the Win32 timer and the
GDI redraw, with only the six event-log functions its own (test_event_log.cpp, over a file this
test appends records to with write_security_log, the format's one writer) and a timer the test
may make inert. The audit message module the watcher checks for first is a resource-only DLL
(MsAuditE.dll, a message table) put where Windows keeps its own, C:\\Windows\\System32.

Run with `python3 -m unittest -v test_eventlog` from this folder, after the Windows build."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from wine_session import DEADLINE, ROOT, WineSession, wait_for
from test_wine import quadrant_probes

HERE = os.path.dirname(os.path.abspath(__file__))
EVENTLOG = os.path.join(HERE, "eventlog")
FIXTURE = os.path.join(EVENTLOG, "access_4663.evt")
BUILD = os.path.join(ROOT, "build-win")
TEST_EXE = os.environ.get("GLIMMERPANE_TEST_EXE", os.path.join(BUILD, "Glimmerpane-eventlog-test.exe"))
CONTRACT_EXE = os.environ.get("GLIMMERPANE_CONTRACT_EXE", os.path.join(BUILD, "event-log-contract.exe"))
MESSAGE_MODULE = os.environ.get("GLIMMERPANE_MESSAGE_MODULE", os.path.join(BUILD, "MsAuditE.dll"))

CYAN, MAGENTA = (0, 255, 255), (255, 0, 255)
RECT = (120, 90, 480, 320)
LOG = "Security.evt"  # in the program's working directory, the session's folder


def build_writer(folder):
    """write_security_log, built for this machine: the Linux side of the test writes the log."""
    writer = os.path.join(folder, "write_security_log")
    subprocess.run(["g++", "-std=c++20", "-O1", "-Wall", "-Wextra", "-Werror",
                    os.path.join(EVENTLOG, "write_security_log.cpp"), "-o", writer], check=True)
    return writer


def write_solid_bmp(path, colour, size=64):
    """A 24-bit bitmap of one colour (rows bottom up, BGR, each row a multiple of 4 bytes)."""
    row = bytes((colour[2], colour[1], colour[0])) * size
    row += b"\0" * (-len(row) % 4)
    pixels = row * size
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def parse_record(data):
    """One EVENTLOGRECORD, read by the published layout: a reading of its own, not the writer's."""
    (length, reserved, number, generated, written, event_id, event_type, num_strings, category,
     flags, closing, string_offset, sid_length, sid_offset, data_length,
     data_offset) = struct.unpack_from("<6I4H6I", data)
    texts = data[56:].decode("utf-16-le").split("\0")
    strings = data[string_offset:data_offset].decode("utf-16-le").split("\0")[:num_strings]
    return dict(length=length, reserved=reserved, number=number, generated=generated,
                written=written, event_id=event_id, event_type=event_type, category=category,
                flags=flags, closing=closing, sid_length=sid_length, sid_offset=sid_offset,
                data_length=data_length, data_offset=data_offset, string_offset=string_offset,
                source=texts[0], computer=texts[1], strings=strings,
                trailing=struct.unpack_from("<I", data, length - 4)[0], size=len(data))


class FixtureTest(unittest.TestCase):
    """The kept 4663 record is what the writer writes, and reads as Windows lays it out."""

    def test_the_writer_writes_the_fixture(self):
        with tempfile.TemporaryDirectory() as folder:
            made = os.path.join(folder, "made.evt")
            subprocess.run([build_writer(folder), made, "fixture"], check=True)
            with open(made, "rb") as f, open(FIXTURE, "rb") as g:
                self.assertEqual(f.read(), g.read(), "write_security_log no longer writes the fixture")

    def test_the_fixture_is_a_file_system_read_of_plan_pxp(self):
        with open(FIXTURE, "rb") as f:
            data = f.read()
        r = parse_record(data)
        self.assertEqual((r["length"], r["trailing"], r["size"]), (len(data),) * 3)
        self.assertEqual(r["length"] % 4, 0)
        self.assertEqual(r["reserved"], 0x654C664C)
        self.assertEqual((r["event_id"], r["event_type"], r["category"]), (4663, 0x0008, 12800))
        self.assertEqual((r["source"], r["computer"]), ("Microsoft-Windows-Security-Auditing",
                                                        "DC01.contoso.local"))
        self.assertEqual((r["sid_length"], r["sid_offset"] % 4, r["string_offset"]),
                         (0, 0, r["sid_offset"]))
        self.assertEqual((r["data_length"], r["flags"], r["closing"]), (0, 0, 0))
        self.assertEqual(r["strings"], [
            "S-1-5-21-3457937927-2839227994-823803824-1104", "dadmin", "CONTOSO", "0x4367b",
            "Security", "File", "C:\\data\\plan.pxp", "0x1bc", "%%4416", "0x1", "0x458",
            "C:\\Windows\\System32\\notepad.exe", "S:AI"])


class SwitchingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = WineSession(exe=TEST_EXE).start()
        try:
            cls.writer = build_writer(cls.wine.dir)
            shutil.copy(CONTRACT_EXE, cls.wine.dir)
            shutil.copy(MESSAGE_MODULE, os.path.join(cls.wine.system32(), "MsAuditE.dll"))
            write_solid_bmp(os.path.join(cls.wine.dir, "plan.pxp.bmp"), CYAN)
            write_solid_bmp(os.path.join(cls.wine.dir, "other.pxp.bmp"), MAGENTA)
        except BaseException:
            cls.wine.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()

    # --- helpers -----------------------------------------------------------------------------

    def log(self, *actions):
        subprocess.run([self.writer, os.path.join(self.wine.dir, LOG), *actions], check=True)

    def start_following(self, **env):
        """A fresh Security log, the program showing quadrants.bmp at RECT, and its watcher
        following the log: every record written from now on reaches it."""
        self.log("clear")
        left, top, width, height = RECT
        run = self.wine.run(f"/left={left}", f"/top={top}", f"/width={width}", f"/height={height}",
                            "/picture=quadrants.bmp",
                            env=dict(GLIMMERPANE_TEST_SECURITY_LOG=LOG, **env))
        self.addCleanup(self.wine.stop_run, run)
        self.assertIsNotNone(self.wine.window_at("Form1", RECT), f"no window at {RECT}")
        self.assertIsNotNone(wait_for(lambda: not self.wrong(quadrant_probes(RECT))),
                             f"the start picture is not shown: {self.wrong(quadrant_probes(RECT))}")
        self.assertIsNotNone(
            wait_for(lambda: "test event log: change notification armed" in run.stderr()
                     or not run.running()),
            "the watcher never asked to be told of changes")
        self.assertIn("test event log: change notification armed", run.stderr(),
                      f"the watcher ended: {self.debug_lines(run)}")
        return run

    def wrong(self, probes):
        screen = self.wine.screen()
        return [(p, screen.pixel(*p), want) for p, want in probes if screen.pixel(*p) != want]

    def shows(self, colour):
        """Waits until the whole window shows `colour`; the pixels that do not, or []."""
        probes = [(p, colour) for p, _ in quadrant_probes(RECT)]
        wait_for(lambda: not self.wrong(probes))
        return self.wrong(probes)

    @staticmethod
    def debug_lines(run):
        return re.findall(r'OutputDebugString[AW] "([^"]*)"', run.stderr())

    @staticmethod
    def journal(run):
        return [line for line in run.stderr().splitlines() if line.startswith("glimmerpane: ")]

    # --- the tests -------------------------------------------------------------------------

    def test_the_test_event_log_keeps_the_documented_contract(self):
        contract_log = os.path.join(self.wine.dir, "Contract.evt")
        subprocess.run([self.writer, contract_log, "clear", "access", "C:\\data\\plan.pxp",
                        "handle", "C:\\data\\plan.pxp"], check=True)
        result = subprocess.run(
            ["wine", os.path.join(self.wine.dir, os.path.basename(CONTRACT_EXE))], cwd=self.wine.dir,
            env=self.wine.env(GLIMMERPANE_TEST_SECURITY_LOG="Contract.evt"), timeout=DEADLINE,
            capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("0 checks failed", result.stdout)

    def test_a_read_switches_the_picture_through_the_posted_wake_up(self):
        # The one-second timer is inert: its ticks never come, so the only road from the
        # watcher's request to ChangePicture is the wake-up it posts to the window.
        run = self.start_following(GLIMMERPANE_TEST_INERT_TIMER="1")
        self.assertIn("test timer: inert", self.debug_lines(run), "the timer was not made inert")

        self.log("access", "C:\\data\\plan.pxp")
        self.assertEqual(self.shows(CYAN), [], "plan.pxp.bmp is not shown after a read of plan.pxp")
        self.log("access", "C:\\data\\other.pxp")
        self.assertEqual(self.shows(MAGENTA), [], "other.pxp.bmp is not shown after a read of other.pxp")

        self.assertEqual(self.journal(run)[-2:], ["glimmerpane: showing plan.pxp.bmp",
                                                  "glimmerpane: showing other.pxp.bmp"])
        changes = [l for l in self.debug_lines(run) if l.endswith(".pxp.bmp")]
        self.assertEqual(changes, ["plan.pxp.bmp", "other.pxp.bmp"])
        self.assertTrue(run.running())

    def test_records_that_ask_for_no_picture_change_nothing(self):
        run = self.start_following()
        # Not 4663 though it names plan.pxp (a handle requested, a handle closed), a read of a
        # file that is no ".pxp", and last a read of a ".pxp" whose bitmap is missing: its note
        # in the journal says that the watcher has read them all.
        self.log("handle", "C:\\data\\plan.pxp", "closed", "access", "C:\\data\\notes.txt",
                 "access", "C:\\data\\gone.pxp")
        self.assertIsNotNone(wait_for(lambda: any("gone.pxp.bmp" in l for l in self.journal(run))),
                             f"the read of gone.pxp was never noticed: {self.journal(run)}")
        self.assertEqual(self.wrong(quadrant_probes(RECT)), [], "the picture changed")
        self.assertEqual([l for l in self.journal(run) if "showing" in l],
                         ["glimmerpane: showing quadrants.bmp"])
        self.assertNotIn("ChangePicture Running", self.debug_lines(run))
        # Still following: the next read switches.
        self.log("access", "C:\\data\\plan.pxp")
        self.assertEqual(self.shows(CYAN), [], "a read after them did not switch")

    def test_a_burst_of_a_thousand_records_shows_its_last_read(self):
        run = self.start_following()
        self.log("burst", "1000", "C:\\data\\other.pxp")
        self.assertEqual(self.shows(MAGENTA), [], "the burst's last read is not shown")
        self.assertEqual([l for l in self.journal(run) if "showing" in l],
                         ["glimmerpane: showing quadrants.bmp", "glimmerpane: showing other.pxp.bmp"])
        self.assertTrue(run.running())

    def test_a_cleared_log_is_opened_again_and_the_next_read_switches(self):
        run = self.start_following()
        self.log("clear")
        # The handle opened before the clear reads no more: the watcher says so once, opens the
        # log again and asks again to be told of its changes.
        def opened_again():
            lines = self.debug_lines(run)
            cleared = [i for i, l in enumerate(lines) if l.startswith("Event log cleared or replaced; opening it again.")]
            return cleared and "test event log: change notification armed" in lines[cleared[0]:]

        self.assertIsNotNone(wait_for(opened_again), f"the log was never opened again: {self.debug_lines(run)}")
        self.assertEqual(len([l for l in self.debug_lines(run) if l.startswith("Event log cleared")]), 1,
                         self.debug_lines(run))
        self.assertIn("ReadEventLog failed with 1503.", run.stdout())
        self.log("access", "C:\\data\\plan.pxp")
        self.assertEqual(self.shows(CYAN), [], "a read after the clear did not switch")
        # Opened again at once, without a wait: nothing for the journal.
        self.assertEqual(self.journal(run), ["glimmerpane: showing quadrants.bmp",
                                             "glimmerpane: showing plan.pxp.bmp"])
        self.assertTrue(run.running())

    def test_a_record_whose_pulse_was_missed_still_switches_within_the_bound(self):
        """The service pulses the event: a record written while the watcher is between a pass
        that met the log's end and its next wait wakes nobody. The watcher's wait ends after
        five seconds in any case, and its pass then reads that record."""
        hold = os.path.join(self.wine.dir, "end.hold")
        self.addCleanup(lambda: os.path.exists(hold) and os.remove(hold))
        run = self.start_following(GLIMMERPANE_TEST_PULSE_EVENT="1", GLIMMERPANE_TEST_END_HOLD="end.hold")
        open(hold, "w").close()
        # A record that asks for nothing: its pass reads it, meets the end and is held there.
        self.log("closed")
        self.assertIsNotNone(wait_for(lambda: os.path.exists(hold + ".held")),
                             "no pass ever met the log's end")
        pulses = run.stderr().count("test event log: pulsed")
        self.log("access", "C:\\data\\plan.pxp")
        self.assertIsNotNone(wait_for(lambda: run.stderr().count("test event log: pulsed") > pulses),
                             "the read's pulse never came")
        # Pulsed while the watcher waited on nothing: no wake-up will come for this record.
        os.remove(hold)
        self.assertEqual(self.shows(CYAN), [], "the read whose pulse was missed never switched")
        self.assertTrue(run.running())

    def test_closing_the_window_while_a_record_is_read_ends_the_program(self):
        hold = os.path.join(self.wine.dir, "read.hold")
        self.addCleanup(lambda: os.path.exists(hold) and os.remove(hold))
        run = self.start_following(GLIMMERPANE_TEST_READ_HOLD="read.hold")
        open(hold, "w").close()
        self.log("access", "C:\\data\\plan.pxp")
        self.assertIsNotNone(wait_for(lambda: os.path.exists(hold + ".held")),
                             "the watcher never began to read the record")
        # Asked to close as Windows asks a program: taskkill without /f posts WM_CLOSE to the
        # process's windows.
        subprocess.run(["wine", "taskkill", "/im", self.wine.exe_name], env=self.wine.env(),
                       check=True, timeout=DEADLINE, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        try:
            code = run.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end after its window was closed")
        self.assertEqual(code, 0, f"exit code {code}; standard error: {run.stderr()[-2000:]}")
        self.assertTrue(os.path.exists(hold), "the read was released before the program ended")
        self.assertNotIn("Unhandled exception", run.stderr())
        self.assertEqual([l for l in self.journal(run) if "showing" in l],
                         ["glimmerpane: showing quadrants.bmp"])


if __name__ == "__main__":
    unittest.main()
