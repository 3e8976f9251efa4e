#!/usr/bin/env python3
"""The fault runs' checker on small fixtures: a journal, day files and a database made here, each holding the
case it must tell (a loss the connection explains and one it does not, a double, a row the database lacks)."""
import json
import os
import sqlite3
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultcheck  # noqa: E402

T0 = 1704067200          # the messages' send time
FONT = b"80000008FFFFFFF1000B006008600004\xcb\xce\xcc\xe5"   # the default chat font text, face 宋体
NICK = b"\xc0\xee\xc3\xf7"                                     # 李明


def text(mark, stamp=None):
    head = b"fr-%06d it's 50%% done_(ok) \"q\" a&b \xa1\xa4" % mark   # GBK A1A4 is U+00B7
    return (b"[bs%03d]" % stamp if stamp is not None else b"") + head


class JournalWriter:
    """Journal lines as the server writes them (peer/ChatJournal.h)."""

    def __init__(self):
        self.lines = []
        self.ms = 1000

    def add(self, *fields):
        self.ms += 10
        self.lines.append(b"\t".join([str(self.ms).encode()] + [f if isinstance(f, bytes) else str(f).encode() for f in fields]))

    def message(self, kind, conn, mtype, sender, receiver, body, *more):
        self.add(kind, conn, mtype, sender, receiver, T0, body.hex().encode(), *more)

    def sent(self, mark, stamp):          # bob's message read by the server
        self.message("in", 9, 117, b"bob", b"alice", text(mark, stamp))

    def out(self, conn, mark, stamp, stored=False, ok=True):
        self.message("out", conn, 116 if stored else 117, b"bob", b"alice", text(mark, stamp), b"ok" if ok else b"failed")

    def answered_echo(self, conn, byte):   # an echo request written, and the program's answer to it read
        self.add("echo", conn, byte, "ok")
        self.add("echoed", conn, byte)

    def kept(self, mark, stamp):
        self.add("kept", "alice", 116, "bob", "alice", T0, text(mark, stamp).hex())

    def receipt(self, conn, stamp):
        self.message("in", conn, 117, b"alice", b"bob", b"[hz%03d]" % stamp)

    def recall(self, stamp):             # bob takes back his message of T0 and the stamp
        record = b"bob".ljust(12, b"\0") + b"alice".ljust(12, b"\0") + (0).to_bytes(4, "little") + \
            T0.to_bytes(4, "little") + stamp.to_bytes(4, "little")
        self.message("in", 9, 117, b"bob", b"alice", b"[ch000]" + record)

    def bytes(self):
        return b"\n".join(self.lines) + b"\n"


def record(mark, stamp):
    return (faultcheck.BEGIN + b"bob\r\n==Cname==" + NICK + b"\r\n==Time==45292.000000000\r\n==TimeC==2024-01-01 08:00:00:%03d\r\n"
            b"==Font==" % stamp + FONT + b"\r\n" + text(mark) + b"\r\n" + faultcheck.END + b"\r\n")


def stored_row(mark, stamp):
    """A database row as the program stores it: the three-byte form, the message escaped."""
    msg = (b"fr-%06d it's 50/%% done/_/(ok/) \\\"q\\\" a/&b " % mark) + b"\xe0\x82\xb7"
    return ("bob", b"\xe6\x9d\x8e\xe6\x98\x8e", b"2024-01-01 08:00:00:%03d" % stamp, b"80000008FFFFFFF1000B006008600004\xe5\xae\x8b\xe4\xbd\x93", msg)


class Folder:
    def __init__(self, test):
        self.dir = tempfile.TemporaryDirectory()
        test.addCleanup(self.dir.cleanup)
        self.root = self.dir.name
        self.days = os.path.join(self.root, "home/users/alice/data/usermessages/bob")
        os.makedirs(self.days)
        self.db = os.path.join(self.root, "home/users/alice/data/alice.db")

    def write(self, journal, day_records, rows, events):
        with open(os.path.join(self.root, "journal.txt"), "wb") as f:
            f.write(journal.bytes())
        with open(os.path.join(self.days, "20240101.dat"), "wb") as f:
            f.write(b"".join(day_records))
        db = sqlite3.connect(self.db)
        db.execute("CREATE TABLE 'bob' (ID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, ENAME CHAR(21) NOT NULL, CNAME CHAR(50), "
                   "TIMEC CHAR(30) NOT NULL, TIME TIME NOT NULL, FONT CHAR(50) NOT NULL, MSG TEXT)")
        db.executemany("INSERT INTO bob (ENAME, CNAME, TIMEC, TIME, FONT, MSG) "
                       "VALUES (?, CAST(? AS TEXT), CAST(? AS TEXT), '', CAST(? AS TEXT), CAST(? AS TEXT))", rows)
        db.commit()
        db.close()
        with open(os.path.join(self.root, "events.jsonl"), "w") as f:
            for e in events:
                f.write(json.dumps(e) + "\n")

    def check(self):
        return faultcheck.run_check(os.path.join(self.root, "journal.txt"), os.path.join(self.root, "home"),
                                    os.path.join(self.root, "events.jsonl"), "alice", "bob", "fr")


class LossesAreToldApart(unittest.TestCase):
    """Connection 1 is a program killed while it was connected; 2 a program never killed; 3 one never killed that
    came after the kill from the port connection 1 had; 4 a program logged out (the server cut the connection
    for a log-in elsewhere) and killed 6 s later, past the time it reads the rest of a cut connection; 7 one
    logged out and killed 2 s later, while it could still be reading that rest; 5 a program ended cleanly (a SIGTERM, a log-out) while it was
    connected, whose end the server read between marks 14 and 15; 6 a program logged out by the server and
    ended cleanly later (its kick-off box answered)."""

    def test_each_loss_is_explained_by_the_connection_or_is_a_fault(self):
        j = JournalWriter()
        for conn, port in ((1, 40001), (2, 40002), (4, 40004), (5, 40005), (6, 40006), (7, 40007)):
            j.add("open", conn, 0, port)
            j.add("login", conn, "alice")
        cases = [
            # (mark, how it went, explained by the connection, reason)
            (1, "live, receipted", False, "receipted, then lost"),
            (2, "live, read (the echo after it answered)", True, "in the program at a kill: read, not yet stored (no receipt)"),
            (3, "stored, read", False, "stored message read by the program, then lost at a kill"),
            (4, "stored, after the last answered echo", True, "in the connection at a kill: stored message not yet read"),
            (5, "live, after the last answered echo", True, "in the connection at a kill: live message not yet read"),
            (6, "live on the program never killed, not read", False,
             "handed to a connection no kill or clean end ended, never read by the program"),
            (7, "live write failed, kept, never handed again", True, "undelivered: the server still keeps it"),
            (8, "stored write failed", True, "in the connection at a kill or cut: the server's write failed"),
            (9, "live on a later connection from the killed one's port", False,
             "handed to a connection no kill or clean end ended, never read by the program"),
            (10, "live on the program never killed, read", False, "read by a program no kill ended, then lost"),
            (11, "live on a connection cut before its program was killed, not read", False,
             "handed to a connection the server cut (logged in elsewhere), never read by the program"),
            (12, "live, read by a program that then ended cleanly", False,
             "written to a connection a clean end closed: live message the program read"),
            (13, "stored, read by a program that then ended cleanly", False,
             "written to a connection a clean end closed: stored message the program read"),
            (14, "live, after the last answered echo at a clean end", False,
             "written to a connection a clean end closed: live message not known read, "
             "written before the server read the connection's end"),
            (15, "stored, written after the server read the end of a clean end's connection", False,
             "written to a connection a clean end closed: stored message not known read, "
             "written after the server read the connection's end"),
            (16, "live on a connection cut before its program's clean end, not read", False,
             "handed to a connection the server cut (logged in elsewhere), never read by the program"),
            (17, "live on a connection cut before its program's clean end, read", False,
             "live message read by the program, then lost at a clean end"),
            (18, "live on a connection cut 2 s before its program was killed, not read", True,
             "in the connection at a kill while the program read the rest of a cut connection: live message not yet read"),
        ]
        for mark, _, _, _ in cases:
            j.sent(mark, mark)
        j.sent(0, 0)
        j.out(1, 0, 0)
        j.out(1, 1, 1)
        j.receipt(1, 1)
        j.out(1, 2, 2)
        j.out(1, 3, 3, stored=True)
        j.out(2, 10, 10)
        j.answered_echo(2, 1)
        j.out(2, 6, 6)
        j.out(1, 7, 7, ok=False)
        j.kept(7, 7)
        j.out(1, 8, 8, stored=True, ok=False)
        j.answered_echo(1, 1)
        j.out(1, 4, 4, stored=True)
        j.out(1, 5, 5)
        j.add("echo", 1, 2, "ok")      # never answered: the kill came first
        j.out(4, 11, 11)
        j.add("cut", 4, 119)
        j.add("closed", 4)
        j.ms += 4000                    # connection 4 is cut 6 s before the kills, 7 2 s before them
        j.out(7, 18, 18)
        j.add("cut", 7, 119)
        j.add("closed", 7)
        j.out(5, 12, 12)
        j.out(5, 13, 13, stored=True)
        j.answered_echo(5, 1)
        j.out(5, 14, 14)
        j.add("end", 5, "client")          # the program shut its write side
        j.out(5, 15, 15, stored=True)
        j.add("echo", 5, 2, "ok")      # never answered: the end came first
        j.out(6, 17, 17)
        j.answered_echo(6, 1)
        j.out(6, 16, 16)
        j.add("cut", 6, 119)
        j.add("closed", 6)
        j.ms += 2000                    # a while later the kills and the clean ends
        j.add("closed", 1)
        killed_at = j.ms
        asked = j.ms + 10
        j.add("closed", 5)              # the program closes its connection once its end was asked
        j.add("open", 3, 0, 40001)
        j.add("login", 3, "alice")
        j.out(3, 9, 9)
        events = [{"event": "login", "pid": 100, "ports": [40001], "t": 1015},
                  {"event": "login", "pid": 200, "ports": [40002], "t": 1035},
                  {"event": "ports", "pid": 400, "ports": [40004], "t": 1055},
                  {"event": "login", "pid": 500, "ports": [40005], "t": 1075},
                  {"event": "login", "pid": 600, "ports": [40006], "t": 1095},
                  {"event": "kill", "pid": 100, "ports": [], "t": killed_at, "pacing_handed": 2, "pacing_stored": 0},
                  {"event": "kill", "pid": 400, "ports": [], "t": killed_at},
                  {"event": "ports", "pid": 700, "ports": [40007], "t": 1115},
                  {"event": "kill", "pid": 700, "ports": [], "t": killed_at},
                  {"event": "end", "pid": 500, "ports": [40005], "t": asked + 300, "asked": asked, "kind": "term",
                   "planned": "pacing", "pacing_handed": 2, "pacing_stored": 1},
                  {"event": "end", "pid": 600, "ports": [], "t": asked + 400, "asked": asked + 100, "kind": "kickoff",
                   "planned": "live", "burst_done": True},
                  {"event": "login", "pid": 300, "ports": [40001], "t": j.ms}]
        journal = faultcheck.Journal("alice", "bob", "fr")
        journal.feed(j.bytes())
        owners = faultcheck.connection_owners(journal, events)
        killed_at = {e["pid"]: e["t"] for e in events if e["event"] == "kill"}
        ended_at = {e["pid"]: e["asked"] for e in events if e["event"] == "end"}
        clean_closed = faultcheck.closed_by_clean_ends(journal, owners, events)
        self.assertEqual(clean_closed, {5})
        for mark, how, explained, reason in cases:
            self.assertEqual(faultcheck.why_lost(journal, mark, owners, killed_at, ended_at, clean_closed), (explained, reason), how)

        folder = Folder(self)
        folder.write(j, [record(0, 0)], [stored_row(0, 0)], events)
        r = folder.check()
        self.assertEqual((r["lost"], r["FAULT lost"], r["lost in the connection at kills"], r["lost at a clean end"],
                          r["lost at a clean end, written after the server read the connection's end"]), (18, 12, 5, 4, 1))
        self.assertEqual((r["kills during the pacing of stored messages"], r["clean ends"],
                          r["clean ends during the pacing of stored messages"], r["clean ends during the burst"]), (1, 2, 1, 1))
        self.assertEqual(r["clean ends, by kind"], {"term": 1, "kickoff": 1})
        self.assertIn("| 3 (1) | 2 (1) | 18 | 5 | 0 | 12 | 4 |", faultcheck.summary_row("run", r))
        self.assertFalse(r["holds"])


class StoresAreCompared(unittest.TestCase):
    def setUp(self):
        self.j = JournalWriter()
        self.j.add("open", 1, 0, 40001)
        self.j.add("login", 1, "alice")
        for mark in range(3):
            self.j.sent(mark, mark)
            self.j.out(1, mark, mark)

    def check(self, records, rows):
        folder = Folder(self)
        folder.write(self.j, records, rows, [])
        return folder.check()

    def test_equal_stores_hold(self):
        # The database's three-byte form (U+00B7 as E0 82 B7) and escaped text read back as the day file's.
        r = self.check([record(m, m) for m in range(3)], [stored_row(m, m) for m in range(3)])
        self.assertEqual((r["lost"], r["rows in day files, not in database"], r["rows in database, not in day files"]), (0, 0, 0))
        self.assertTrue(r["holds"])

    def test_differences_are_counted(self):
        cases = [
            # (day records, database rows, key, expected)
            ([record(0, 0), record(0, 0), record(1, 1), record(2, 2)], [stored_row(m, m) for m in range(3)],
             "doubled in day files", 1),
            ([record(m, m) for m in range(3)], [stored_row(0, 0), stored_row(1, 1), stored_row(1, 1), stored_row(2, 2)],
             "doubled in database", 1),
            ([record(m, m) for m in range(3)], [stored_row(0, 0), stored_row(2, 2)], "burst messages in day files, not in database", 1),
            ([record(m, m) for m in range(3)], [stored_row(m, m) for m in range(3)] + [stored_row(7, 7)],
             "rows in database, not in day files", 1),
            ([record(0, 0), record(1, 1), record(2, 2)[:-30]], [stored_row(m, m) for m in range(3)],
             "day-file lines outside whole records", 6),
        ]
        for records, rows, key, expected in cases:
            r = self.check(records, rows)
            self.assertEqual(r[key], expected, key)
            self.assertFalse(r["holds"], key)


class ReceiptsAndRecallsAreChecked(unittest.TestCase):
    """Marks 0-5 were handed live to one connection that no kill ended; the cases say what became of each."""

    def run_case(self, receipts, records, rows, recalls=(), edited=()):
        j = JournalWriter()
        j.add("open", 1, 0, 40001)
        j.add("login", 1, "alice")
        for mark in range(6):
            j.sent(mark, mark)
            j.out(1, mark, mark)
        j.add("echo", 1, 6, "ok")
        j.add("echoed", 1, 1)
        for mark in receipts:
            j.receipt(1, mark)
        for mark in recalls:
            j.recall(mark)
        j.receipt(1, 999)                 # a receipt of something else (the recall's own message, say)
        folder = Folder(self)
        folder.write(j, [record(m, m) for m in records], [stored_row(m, m) for m in rows],
                     [{"event": "edit", "marks": list(edited), "t": j.ms}] if edited else [])
        return folder.check()

    def test_receipts_recalls_and_hand_edits(self):
        whole = range(6)
        cases = [
            # (what, receipts, day records, database rows, recalled, removed by hand, expected, holds)
            ("each stored message receipted once", whole, whole, whole, (), (),
             {"receipts for messages in no day file": 0, "messages receipted more than once": 0, "lost": 0}, True),
            ("a receipt for a message the day files lack", whole, [0, 1, 2, 3, 5], [0, 1, 2, 3, 5], (), (),
             {"receipts for messages in no day file": 1, "receipts for messages in no day file, marks": [4],
              "receipts for messages in no day file, by hand-out": {"live": 1}, "FAULT lost": 1}, False),
            ("a message receipted twice", [0, 1, 2, 2, 3, 4, 5], whole, whole, (), (),
             {"messages receipted more than once": 1, "messages receipted more than once, marks": [2],
              "receipts for messages in no day file": 0}, False),
            ("a message recalled after its receipt: gone from both", whole, [0, 1, 2, 4, 5], [0, 1, 2, 4, 5], (3,), (),
             {"recalled": 1, "lost": 0, "receipts for messages in no day file": 0, "recalled, still in database": 0}, True),
            ("a recalled message's row kept in the database", whole, [0, 1, 2, 4, 5], whole, (3,), (),
             {"recalled, still in database": 1, "rows in database, not in day files": 1}, False),
            ("a recalled message kept in the day file", whole, whole, whole, (3,), (),
             {"recalled, still in day files": 1}, False),
            ("a record removed by hand, its row gone too", whole, [0, 2, 3, 4, 5], [0, 2, 3, 4, 5], (), (1,),
             {"removed from a day file by hand": 1, "lost": 0, "receipts for messages in no day file": 0}, True),
            ("a record removed by hand, its row kept", whole, [0, 2, 3, 4, 5], whole, (), (1,),
             {"removed by hand, still in database": 1, "rows in database, not in day files": 1}, False),
        ]
        for what, receipts, records, rows, recalls, edited, expected, holds in cases:
            r = self.run_case(receipts, records, rows, recalls, edited)
            for key, value in expected.items():
                self.assertEqual(r[key], value, "%s: %s" % (what, key))
            self.assertEqual(r["receipts naming no message of the burst"], 1, what)
            self.assertEqual(r["holds"], holds, what)

    def test_messages_without_stamps_are_not_matched_to_receipts(self):
        j = JournalWriter()
        j.add("open", 1, 0, 40001)
        j.add("login", 1, "alice")
        j.sent(0, None)
        j.out(1, 0, None)
        j.receipt(1, 1)
        j.receipt(1, 1)
        folder = Folder(self)
        folder.write(j, [], [], [])
        r = folder.check()
        self.assertEqual((r["receipts for messages in no day file"], r["messages receipted more than once"],
                          r["receipts naming no message of the burst"]), (0, 0, 2))


class NamingAtTheEndIsMatched(unittest.TestCase):
    """A program ended cleanly (SIGTERM) on a full disk names in a box at its end what it could keep in no file;
    its error log records the box. Marks 1 and 2 were handed live to its connection and read (the echo after them
    answered), mark 4 after them and not known read; none was receipted or is in a day file. Mark 3 went to a
    program killed later, not read; mark 0 is stored. What the naming leaves of 1, 2 and 4 is lost at a clean
    end."""

    def run_case(self, box_lines, logged_before_end=True):
        j = JournalWriter()
        j.ms = T0 * 1000
        for conn, port in ((1, 40001), (2, 40002)):
            j.add("open", conn, 0, port)
            j.add("login", conn, "alice")
        for mark in range(5):
            j.sent(mark, mark)
        j.out(1, 0, 0)
        j.receipt(1, 0)
        j.out(1, 1, 1)
        j.out(1, 2, 2)
        j.answered_echo(1, 1)
        j.out(1, 4, 4)
        j.out(2, 3, 3)
        j.ms += 1000
        asked = j.ms
        logged_at = j.ms + 50 if logged_before_end else j.ms + 5000
        j.add("closed", 1)
        ended = j.ms + 300
        events = [{"event": "login", "pid": 100, "ports": [40001], "t": T0 * 1000 + 15},
                  {"event": "login", "pid": 200, "ports": [40002], "t": T0 * 1000 + 35},
                  {"event": "end", "pid": 100, "ports": [40001], "t": ended, "asked": asked},
                  {"event": "kill", "pid": 200, "ports": [40002], "t": ended + 100},
                  {"event": "end", "pid": 300, "ports": [], "t": ended + 9000}]
        folder = Folder(self)
        folder.write(j, [record(0, 0)], [stored_row(0, 0)], events)
        if box_lines is not None:
            when = time.localtime(logged_at / 1000)
            logs = os.path.join(folder.root, "home/users/alice/Log/Error")
            os.makedirs(logs)
            with open(os.path.join(logs, time.strftime("Error_%Y%m%d.log", when)), "wb") as f:
                head = time.strftime("%H:%M:%S", when).encode() + b" %03d " % (logged_at % 1000)
                f.write(head + b"CVLTKeepMsgQueue::Clear 2 messages not written to the history could be kept in no file: lost\r\n")
                text = "磁盘空间不足，以下会话收到的消息未能保存，已丢失：" + "".join("\r\n" + line for line in box_lines)
                f.write(head + b"CVLTClientApp::TellMessagesNotKept " + text.encode("gbk") + b"\r\n")
                f.write(head + b"CVLTUserLink::RecvThread end\r\n")
        return folder.check()

    def test_a_loss_is_explained_only_by_a_naming_of_what_the_program_read(self):
        cases = [
            # (what, the box's lines, logged before the program's end, named, faults of those read, of 4 not known read)
            ("bob named with the two it read", ["好友 bob：2 条"], True, 2, 0, 1),
            ("bob named with the two it read and the one still in its connection", ["好友 bob：3 条"], True, 3, 0, 0),
            ("bob named with the two it read, beside a flock", ["群 90001：4 条", "好友 bob：2 条"], True, 2, 0, 1),
            ("bob named with one of the two it read", ["好友 bob：1 条"], True, 0, 2, 1),
            ("bob named with more than it had", ["好友 bob：4 条"], True, 0, 2, 1),
            ("another friend named", ["好友 carol：2 条"], True, 0, 2, 1),
            ("a naming by a later end", ["好友 bob：2 条"], False, 0, 2, 1),
            ("no naming", None, True, 0, 2, 1),
        ]
        for what, box_lines, before, named, faults, at_end in cases:
            r = self.run_case(box_lines, before)
            # Mark 3, on the killed program's connection not read, is explained by the connection each time.
            self.assertEqual((r["lost"], r["FAULT lost"], r["lost in the connection at kills"]), (4, faults + at_end, 1), what)
            self.assertEqual(r["lost, named at a clean end on a full disk"], named, what)
            self.assertEqual(r["lost at a clean end"], faults + at_end, what)
            self.assertEqual(r["holds"], faults + at_end == 0, what)


class LossesAtACleanEndAreCounted(unittest.TestCase):
    """A clean end reads on until the server ends the connection, so nothing written to the connection it closed
    may go missing. Connection 1's program ends (or is killed); mark 1 was read, 2 written after the last
    answered echo, 3 after the server read the connection's end; 4 came after the end too and was handed again
    at the next log-in (connection 2), where it was stored; 5 stands in the day file."""

    def test_only_a_connection_a_clean_end_closed_counts(self):
        j = JournalWriter()
        for conn, port in ((1, 40001), (2, 40002)):
            j.add("open", conn, 0, port)
        j.add("login", 1, "alice")
        for mark in range(1, 6):
            j.sent(mark, mark)
        j.out(1, 5, 5)
        j.out(1, 1, 1)
        j.answered_echo(1, 1)
        j.out(1, 2, 2)
        j.add("echo", 1, 2, "ok")
        j.add("end", 1, "client")
        j.out(1, 3, 3)
        j.out(1, 4, 4)
        j.add("closed", 1)
        j.add("login", 2, "alice")
        j.out(2, 4, 4, stored=True)
        j.receipt(2, 4)
        j.receipt(1, 5)
        t = j.ms
        cases = [
            # (what, the end of connection 1's program, lost at a clean end, of them after the end was read, holds)
            ("ended cleanly", {"event": "end", "pid": 100, "ports": [40001], "t": t, "asked": t - 200, "kind": "term"}, 3, 1, False),
            ("killed", {"event": "kill", "pid": 100, "ports": [40001], "t": t - 5}, 0, 0, True),
        ]
        for what, end, at_end, after, holds in cases:
            folder = Folder(self)
            events = [{"event": "login", "pid": 100, "ports": [40001], "t": 1005}, end,
                      {"event": "login", "pid": 200, "ports": [40002], "t": t}]
            folder.write(j, [record(5, 5), record(4, 4)], [stored_row(5, 5), stored_row(4, 4)], events)
            r = folder.check()
            self.assertEqual((r["lost"], r["lost at a clean end"],
                              r["lost at a clean end, written after the server read the connection's end"]), (3, at_end, after), what)
            self.assertEqual(r["FAULT lost"], at_end, what)
            self.assertEqual(r["connections a clean end closed"], 1 if at_end else 0, what)
            self.assertEqual(r["lost at a clean end, by the end's kind (when)"], {"term (nothing under way)": 3} if at_end else {}, what)
            self.assertEqual(r["holds"], holds, what)
            self.assertEqual(faultcheck.summary_row("run", r).split(" | ")[8], str(at_end), what)


class WrittenMessagesOweTheirReceipt(unittest.TestCase):
    """Every mark stands in the day file. Connection 1's program ended cleanly, 2's was killed, 3 was cut by the
    server for a log-in elsewhere (connection 4, a program still running)."""

    def test_a_receipt_is_owed_where_the_program_read_the_message_and_could_still_write(self):
        j = JournalWriter()
        for conn, port in ((1, 40001), (2, 40002), (3, 40003), (4, 40004)):
            j.add("open", conn, 0, port)
            j.add("login", conn, "alice")
        cases = [
            # (mark, stamped, how it went, a receipt owed and missing)
            (1, True, "read on the connection a clean end closed, never receipted", True),
            (2, True, "after the last answered echo there (read once the write side was shut)", False),
            (3, True, "read by a program killed later", False),
            (4, True, "read on a connection the server cut later", False),
            (5, True, "read and receipted", False),
            (6, True, "read by a program still running, never receipted", True),
            (7, False, "without a stamp: no receipt can be matched", False),
            (8, True, "read by the program that ended, handed again at the next log-in and receipted there", False),
        ]
        for mark, stamped, _, _ in cases:
            j.sent(mark, mark if stamped else None)
        j.out(1, 1, 1)
        j.out(1, 8, 8)
        j.answered_echo(1, 1)
        j.out(1, 2, 2)
        j.add("echo", 1, 2, "ok")
        j.add("end", 1, "client")
        j.out(2, 3, 3)
        j.answered_echo(2, 1)
        j.out(3, 4, 4)
        j.answered_echo(3, 1)
        j.add("cut", 3, 119)
        for mark in (5, 6, 7):
            j.out(4, mark, mark if mark != 7 else None)
        j.out(4, 8, 8, stored=True)
        j.answered_echo(4, 1)
        j.receipt(4, 5)
        j.receipt(4, 8)
        events = [{"event": "login", "pid": 100 * conn, "ports": [40000 + conn], "t": 1000 + 20 * conn} for conn in (1, 2, 3, 4)] + [
            {"event": "end", "pid": 100, "ports": [40001], "t": j.ms, "asked": j.ms - 100, "kind": "term"},
            {"event": "kill", "pid": 200, "ports": [40002], "t": j.ms}]
        journal = faultcheck.Journal("alice", "bob", "fr")
        journal.feed(j.bytes())
        owners = faultcheck.connection_owners(journal, events)
        killed_at = {e["pid"]: e["t"] for e in events if e["event"] == "kill"}
        for mark, stamped, how, missing in cases:
            if stamped and mark not in (5, 8):
                self.assertEqual(faultcheck.receipt_owed(journal, mark, owners, killed_at)[0], missing, how)

        folder = Folder(self)
        marks = [mark for mark, _, _, _ in cases]
        folder.write(j, [record(m, m) for m in marks], [stored_row(m, m) for m in marks], events)
        r = folder.check()
        self.assertEqual(r["written without receipt, marks"], [m for m, _, _, missing in cases if missing])
        self.assertEqual(r["written without receipt"], 2)
        self.assertEqual(r["written without receipt, none owed"], 3)
        self.assertEqual(r["written without receipt, none owed, why"],
                         {faultcheck.NOT_READ: 1, faultcheck.KILLED: 1, faultcheck.CUT: 1})
        self.assertEqual(r["written without receipt, not told (no stamp to match a receipt)"], 1)
        self.assertEqual((r["lost"], r["receipts for messages in no day file"], r["messages receipted more than once"]), (0, 0, 0))
        self.assertFalse(r["holds"])
        self.assertTrue(faultcheck.summary_row("run", r).endswith("| 0 | 2 | 0 | NO |"))


class DayFilesAreReadAsTheProgramReadsThem(unittest.TestCase):
    def test_records(self):
        whole = record(1, 1)
        no_name = whole.replace(b"==Cname==" + NICK + b"\r\n", b"")
        two_lines = whole.replace(text(1) + b"\r\n", b"first\r\nsecond\r\n")
        cases = [
            # (file, texts read, lines outside whole records)
            (whole, [text(1)], 0),
            (whole + whole[:-30], [text(1)], 6),
            (no_name + whole, [text(1)], 6),
            (two_lines, [b"first\rsecond"], 0),
            (whole + b"\r\n" + whole, [text(1), text(1)], 0),   # an empty line between records is no damage
        ]
        for data, texts, stray in cases:
            records, lost = faultcheck.parse_day_file(data)
            self.assertEqual([r[4] for r in records], texts)
            self.assertEqual(lost, stray, data[:60])


if __name__ == "__main__":
    unittest.main()
