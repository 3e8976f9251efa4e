#!/usr/bin/env python3
"""Checks a fault run (faultrun.py): compares what the test chat server handed to the receiving account's
connections (its journal, peer/ChatJournal.h) with the receiver's day files of the sender and with its history
database, and prints what was lost, doubled or differs.

A message of the burst is known by the mark in its text ("fr-000123"). For each one:
  - sent: the server read it from the sender;
  - handed: written to a connection of the receiver, live (117) or as a stored message at a log-in (116), or
    kept for it while it was off-line;
  - receipted: the receiver's program answered it with a receipt ("[hz...]" of the same time and stamp);
  - read: the program had read it from its connection: an echo request written after it was answered;
  - stored: it stands in the day files (whole records, read as the program reads them) and in the database.

A message the sender took back (a recall: its text "[ch000]" and the record naming the message by its time and
stamp) or whose record the run removed from a day file by hand (an "edit" event) is meant to be in neither
store: it is no loss, and a row of it in the database is a fault.

Receipts: a message the program receipted must stand in a day file (the sender is told it arrived), and each
message is receipted once; receipts are told apart by time and stamp, so messages sent without a stamp are
not counted. A message that stands in the day files or the database and whose receipt never reached the
server ("written without receipt") is a fault where the receipt was owed and could have been sent: the
program read the message on a connection and then still wrote on it (the server read its answer to the echo
written after the message), and neither a kill of that program (it can fall between the append and the
receipt) nor the server's cut of that connection (nothing goes out on it after the cut) ended it. A
message read after the program shut its write side at a clean end can have no receipt there, and the echo
after it has no answer either: it is not counted. A receipt that reached the server on any connection, a
later log-in's too, counts.

A message missing from the day files is lost. The connection explains the loss when the server's write to it
failed, when the program had not read it yet from a connection that a kill -9 of the program ended (or that
the server cut for a log-in elsewhere at most REST_READ_MS before the kill: the program reads the rest of a cut
connection for that long, and the server reads nothing after its cut to show how far it got), or when the
program had read it, gave no receipt (the sender knows it as not received) and was killed: a live message in
the program at a kill. Any other loss is a fault: a receipted message; a stored message the program had
read (the server hands those out once); a message written to a connection a clean end (a SIGTERM, a
log-out's or a kick-off's restart) closed, read or not, before or after the server read the connection's end
("lost at a clean end": the program reads on until the server ends the connection, and writes or names what
it read; a message written there and handed out again at a later log-in is judged by that later hand-out); a
message the program had read when it ended cleanly; a message on a connection whose program was neither
killed nor ended while it was open, or that the server cut for a log-in elsewhere before the program had read
it and no kill followed within REST_READ_MS (the frames before the cut were the program's to read). The connection a clean end closed is the last
connection of a program that ended cleanly and was not killed, unless the server had cut it; the journal's
"end" line of a connection places the moment the server read its end among the messages written to it.
Messages the server still keeps at the end are undelivered (the run ended before a log-in took them).

A clean end that can keep in no file what the program read and could not write (a full folder) names the
conversations and how many of each in a box at the end, which its error log records
("CVLTClientApp::TellMessagesNotKept"). The lost, unreceipted messages last handed to a connection of a
program that ended so are explained by that naming when the program named the sender with at least the
number of them it had read and at most the number of them in all (it names only what it read, and a message
is known read only once the echo after it was answered); any other count leaves them all faults.

Usage: faultcheck.py --journal FILE --home PROGRAM_FOLDER [--events FILE] [--account alice] [--peer bob]
                     [--mark fr] [--json OUT]
Exit 0 when the run holds (no fault, nothing lost at a clean end, nothing doubled, the database equal to the
day files, no receipt for a message in no day file, none twice, no written message without the receipt it
owed, no recalled message in either store), 1 when it does not.
"""
import argparse
import collections
import glob
import json
import os
import re
import sqlite3
import sys
import time

USER_MESSAGE, KEEP_MSG_RSP = 117, 116
RECALL = b"[ch000]"
RECALL_SIZE = 7 + 36       # "[ch000]" and the record: sender, chat flag (12 bytes each), type, time, stamp

BEGIN = b"==!@#$%OneMsgBegin%$#@!=="
END = b"==!@#$%OneMsgEnd%$#@!=="
FIELDS = (b"==Cname==", b"==Time==", b"==TimeC==", b"==Font==")


# ---- the server's journal ---------------------------------------------------------------------------------

class Connection:
    def __init__(self, cid, port, opened):
        self.id = cid
        self.port = port
        self.opened = opened
        self.closed = None
        self.account = None
        self.login = None
        self.handed = []       # (mark, type) written with success, in wire order
        self.echoes = []       # number of chat messages written before each echo request
        self.answers = 0       # echo answers read
        self.handouts = []     # (ms, count) of stored messages handed out
        self.cut = False       # the server ended it after a frame (logged in elsewhere)
        self.end = None        # who ended the server's reading of it (client, server), when the journal says
        self.end_at = None     # how many messages had been written to it when the server read its end

    def read_upto(self):
        """How many of the messages written to this connection the program had read (by its echo answers)."""
        answered = min(self.answers, len(self.echoes))
        return self.echoes[answered - 1] if answered else 0


class Journal:
    """The journal read line by line; `feed` takes the lines a growing file has gained."""

    def __init__(self, account, peer, mark):
        self.account = account.encode()
        self.peer = peer.encode()
        self.pattern = re.compile(rb"(?:\[bs(\d{3})\])?" + re.escape(mark.encode()) + rb"-(\d{6})")
        self.connections = {}
        self.sent = {}                               # mark -> (time, stamp) as the sender sent it
        self.sent_order = []
        self.trail = collections.defaultdict(list)   # mark -> ("out", connection, type, written) and ("kept",)
        self.receipts = collections.Counter()        # (time, stamp) -> receipts the account's program sent
        self.recalls = []                            # (time, stamp) of the messages the sender took back
        self.bad_lines = 0
        self._partial = b""

    def mark_of(self, text):
        m = self.pattern.search(text)
        if not m:
            return None, None
        return int(m.group(2)), (int(m.group(1)) if m.group(1) else None)

    def feed(self, data):
        data = self._partial + data
        lines = data.split(b"\n")
        self._partial = lines.pop()
        for line in lines:
            self.line(line)

    def line(self, line):
        if not line:
            return
        f = line.split(b"\t")
        try:
            ms, kind = int(f[0]), f[1]
            if kind == b"open":
                cid = int(f[2])
                self.connections[cid] = Connection(cid, int(f[4]), ms)
            elif kind == b"login":
                c = self.connections[int(f[2])]
                c.account, c.login = f[3], ms
            elif kind == b"end":
                c = self.connections[int(f[2])]
                c.end, c.end_at = f[3].decode(), len(c.handed)
            elif kind == b"closed":
                self.connections[int(f[2])].closed = ms
            elif kind == b"cut":
                self.connections[int(f[2])].cut = True
            elif kind == b"in":
                self.message_in(int(f[2]), int(f[3]), f[4], f[5], int(f[6]), bytes.fromhex(f[7].decode()) if f[7] != b"-" else b"")
            elif kind == b"out":
                self.message_out(int(f[2]), int(f[3]), f[5], bytes.fromhex(f[7].decode()) if f[7] != b"-" else b"", f[8] == b"ok")
            elif kind == b"kept":
                mark, _ = self.mark_of(bytes.fromhex(f[7].decode()) if f[7] != b"-" else b"")
                if f[2] == self.account and mark is not None:
                    self.trail[mark].append(("kept",))
            elif kind == b"handout":
                self.connections[int(f[2])].handouts.append((ms, int(f[4])))
            elif kind == b"echo":
                c = self.connections[int(f[2])]
                if f[4] == b"ok":
                    c.echoes.append(len(c.handed))
            elif kind == b"echoed":
                self.connections[int(f[2])].answers += 1
            else:
                self.bad_lines += 1
        except (IndexError, ValueError, KeyError):
            self.bad_lines += 1

    def message_in(self, cid, mtype, sender, receiver, time, text):
        if mtype != USER_MESSAGE:
            return
        if sender == self.peer and receiver == self.account:
            if text.startswith(RECALL) and len(text) == RECALL_SIZE:
                self.recalls.append((int.from_bytes(text[35:39], "little", signed=True),
                                     int.from_bytes(text[39:43], "little", signed=True)))
                return
            mark, stamp = self.mark_of(text)
            if mark is not None and mark not in self.sent:
                self.sent[mark] = (time, stamp)
                self.sent_order.append(mark)
        elif sender == self.account and receiver == self.peer and text.startswith(b"[hz") and len(text) >= 7:
            try:
                self.receipts[(time, int(text[3:6]))] += 1
            except ValueError:
                pass

    def message_out(self, cid, mtype, receiver, text, written):
        if receiver != self.account or mtype not in (USER_MESSAGE, KEEP_MSG_RSP):
            return
        mark, _ = self.mark_of(text)
        if mark is None:
            return
        c = self.connections.get(cid)
        self.trail[mark].append(("out", cid, mtype, written))
        if written and c is not None:
            c.handed.append((mark, mtype))

    def recalled(self):
        """The marks of the messages the sender took back."""
        by_key = {key: mark for mark, key in self.sent.items() if key[1] is not None}
        return {by_key[key] for key in self.recalls if key in by_key}

    def receipted(self):
        """Receipts of each stamped message (by its time and stamp), and the receipts that name no message sent."""
        counts, keys = collections.Counter(), {}
        for mark, key in self.sent.items():
            if key[1] is not None:
                keys[key] = mark
        unmatched = 0
        for key, n in self.receipts.items():
            if key in keys:
                counts[keys[key]] = n
            else:
                unmatched += n
        return counts, unmatched

    def position(self, cid, mark):
        """Where the message stands among the messages written to the connection, or None."""
        c = self.connections[cid]
        if not hasattr(c, "_positions"):
            c._positions = {m: i for i, (m, _) in enumerate(c.handed)}
        return c._positions.get(mark)


def read_journal(path, account, peer, mark):
    journal = Journal(account, peer, mark)
    with open(path, "rb") as f:
        journal.feed(f.read() + b"\n")
    return journal


# ---- the day files ----------------------------------------------------------------------------------------

def parse_day_file(data):
    """The whole records of a day file as the program reads them (sender, name, time text, font, text: bytes),
    and the number of lines, empty ones aside, that belong to no whole record."""
    lines = [line[:-1] if line.endswith(b"\r") else line for line in data.split(b"\n")]
    if lines and lines[-1] == b"":
        lines.pop()
    records, stray, i = [], 0, 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.startswith(BEGIN):
            stray += 1 if line else 0
            continue
        sender, values, ok = line[len(BEGIN):][:11], [], True
        for prefix in FIELDS:
            if i >= len(lines) or not lines[i].startswith(prefix):
                ok = False
                break
            values.append(lines[i][len(prefix):])
            i += 1
        if not ok or i >= len(lines):
            stray += 1 + len(values)
            continue
        text_lines = [lines[i]]
        i += 1
        while i < len(lines) and not lines[i].startswith(END):
            text_lines.append(lines[i])
            i += 1
        if i >= len(lines):
            stray += 5 + len(text_lines)
            break
        i += 1
        name, _, timec, font = values
        records.append((sender, name[:39], timec[:31], font, b"\r".join(text_lines)))
    return records, stray


def read_day_files(folder):
    records, stray = [], 0
    for path in sorted(glob.glob(os.path.join(folder, "*.dat"))):
        with open(path, "rb") as f:
            got, lost = parse_day_file(f.read())
        records += got
        stray += lost
    return records, stray


def marks_in_day_files(folder, journal):
    """How often each mark stands in the day files, by a plain search of their bytes (fast; for waiting)."""
    counts = collections.Counter()
    for path in glob.glob(os.path.join(folder, "*.dat")):
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            continue
        for m in journal.pattern.finditer(data):
            counts[int(m.group(2))] += 1
    return counts


# ---- the database -----------------------------------------------------------------------------------------

def from_three_byte(data):
    """The database's own UTF-8 form: every byte from 0x80 up leads three bytes of one UTF-16 unit."""
    out, i = [], 0
    while i < len(data):
        b = data[i]
        if b < 0x80:
            out.append(chr(b))
            i += 1
        elif i + 2 < len(data):
            out.append(chr(((b & 0x0F) << 12) | ((data[i + 1] & 0x3F) << 6) | (data[i + 2] & 0x3F)))
            i += 3
        else:
            break
    return "".join(out)


SPECIALS = ("[", "]", "%", "&", "_", "(", ")")


def unescape(text):
    text = text.replace("''", "'").replace('\\"', '"').replace("//", "/")
    for c in SPECIALS:
        text = text.replace("/" + c, c)
    return text


def read_database(path, table):
    """The rows of the table as (sender, name, time text, font, text) in insertion order; None with the reason
    when the database or the table cannot be read."""
    if not os.path.exists(path):
        return None, "no database file"
    try:
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=30)
        db.text_factory = bytes
        rows = db.execute('SELECT ENAME, CNAME, TIMEC, FONT, MSG FROM "%s" ORDER BY ID' % table.replace('"', '""')).fetchall()
        db.close()
    except sqlite3.Error as e:
        return None, str(e)
    out = []
    for ename, cname, timec, font, msg in rows:
        out.append(tuple(from_three_byte(v or b"") for v in (ename, cname, timec, font)) + (unescape(from_three_byte(msg or b"")),))
    return out, None


def gbk(data):
    return data.decode("gbk", errors="replace")


# ---- the check --------------------------------------------------------------------------------------------

def read_events(path):
    events = []
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line:
                    events.append(json.loads(line))
    return events


def connection_owners(journal, events):
    """The program (pid) of each connection: the run names each program's connections by the client ports it
    saw them with, and a sighting belongs to the connection of that port opened last before it (ports are used
    again)."""
    by_port = collections.defaultdict(list)
    for c in journal.connections.values():
        by_port[c.port].append(c)
    owners = {}
    for e in events:
        if "pid" not in e:
            continue
        for port in e.get("ports", []):
            before = [c for c in by_port.get(port, []) if c.opened <= e["t"] + 50]
            if before:
                owners[max(before, key=lambda c: c.opened).id] = e["pid"]
    return owners


def closed_by_clean_ends(journal, owners, events):
    """The connections a clean end closed: of each program that ended cleanly and was not killed, the last of
    its connections that logged in as the account, unless the server had cut it (logged in elsewhere) before.
    A program holds one such connection at a time, so its last is the one it held when it ended."""
    killed = {e["pid"] for e in events if e.get("event") == "kill"}
    ended = {e["pid"] for e in events if e.get("event") == "end"} - killed
    last = {}
    for cid, pid in owners.items():
        c = journal.connections.get(cid)
        if pid in ended and c is not None and c.account == journal.account and c.login is not None:
            if pid not in last or c.opened > journal.connections[last[pid]].opened:
                last[pid] = cid
    return {cid for cid in last.values() if not journal.connections[cid].cut}


# How long the program reads the rest of a connection whose write failed (its link's restReadMs) before it lets it go.
REST_READ_MS = 5000
AT_CLEAN_END = "written to a connection a clean end closed"
NOT_KNOWN_READ = "not known read"


def why_lost(journal, mark, owners, killed_at, ended_at=None, clean_closed=()):
    """Why a message missing from the day files is missing: (True, reason) when the connection explains it,
    (False, reason) for a fault. killed_at and ended_at give the moment each program (pid) was killed or asked
    to end cleanly; clean_closed names the connections a clean end closed (closed_by_clean_ends)."""
    trail = journal.trail.get(mark, [])
    good = [h[1:] for h in trail if h[0] == "out" and h[3]]
    if not good and (not trail or trail[-1][0] == "kept"):
        return True, "undelivered: the server still keeps it"
    time, stamp = journal.sent[mark]
    if stamp is not None and journal.receipts[(time, stamp)] > 0:
        return False, "receipted, then lost"
    cid, mtype, written = (good or [trail[-1][1:]])[-1]
    if not written:
        return True, "in the connection at a kill or cut: the server's write failed"
    c = journal.connections[cid]

    def open_at(moment):
        # The program's own connection at that moment (it closes only after it); a cut or a drop before it
        # left the frames on it the program's to read.
        return moment is not None and moment >= c.opened and (c.closed is None or c.closed >= moment - 100)
    kill = killed_at.get(owners.get(cid))
    killed = kill is not None and kill >= c.opened
    end = (ended_at or {}).get(owners.get(cid))
    ended = end is not None and end >= c.opened
    position = journal.position(cid, mark)
    read = position is not None and position < c.read_upto()
    stored = mtype == KEEP_MSG_RSP
    what = "stored message" if stored else "live message"
    if cid in clean_closed:
        # A clean end reads on until the server ends the connection: whatever was written to it, before or
        # after the server read its end, is the program's to write or name.
        if read:
            return False, "%s: %s the program read" % (AT_CLEAN_END, what)
        if c.end_at is None:
            return False, "%s: %s %s" % (AT_CLEAN_END, what, NOT_KNOWN_READ)
        return False, "%s: %s %s, written %s the server read the connection's end" % (
            AT_CLEAN_END, what, NOT_KNOWN_READ, "after" if position >= c.end_at else "before")
    if not read:
        if killed and open_at(kill):
            return True, "in the connection at a kill: %s not yet read" % what
        if c.cut and killed and c.closed is not None and kill - c.closed <= REST_READ_MS:
            # The server reads nothing after its cut, so what the program read since is not known; the program
            # reads the rest of the connection for up to REST_READ_MS after its write fails there, which is after
            # the close: a kill meanwhile ends that reading (a program behind its burst had not read it yet).
            return True, "in the connection at a kill while the program read the rest of a cut connection: %s not yet read" % what
        if c.cut:
            return False, "handed to a connection the server cut (logged in elsewhere), never read by the program"
        return False, "handed to a connection no kill or clean end ended, never read by the program"
    if ended:
        return False, "%s read by the program, then lost at a clean end" % what
    if not killed:
        return False, "read by a program no kill ended, then lost"
    if stored:
        return False, "stored message read by the program, then lost at a kill"
    return True, "in the program at a kill: read, not yet stored (no receipt)"


NOT_READ, CUT, KILLED = "not known read (after the write side was shut, or never)", "its connection cut", "its program killed"


def receipt_owed(journal, mark, owners, killed_at):
    """Whether the program owed the message a receipt it could have sent: on a connection the message was
    written to, the program read it and wrote on after it (its answer to the echo written after the message
    reached the server; a client answers each echo as it reads it, in order), and neither did the server cut that
    connection (nothing goes out on it after the cut) nor was its program killed (a kill can fall between the
    day file's append and the receipt). A message read after the write side was shut can have no receipt: the
    echo after it has no answer either. (True, "") when owed; else (False, why not), for the last connection it
    was written to."""
    why = NOT_READ
    for h in journal.trail.get(mark, []):
        if h[0] != "out" or not h[3]:
            continue
        c = journal.connections.get(h[1])
        position = journal.position(h[1], mark) if c is not None else None
        kill = killed_at.get(owners.get(h[1]))
        if c is not None and c.cut:
            why = CUT
        elif kill is not None and c is not None and kill >= c.opened:
            why = KILLED
        elif position is None or position >= c.read_upto():
            why = NOT_READ
        else:
            return True, ""
    return False, why


NAMED_LINE = re.compile(rb"^(\d\d):(\d\d):(\d\d) (\d{3}) CVLTClientApp::TellMessagesNotKept ")
TIMED_LINE = re.compile(rb"^\d\d:\d\d:\d\d \d{3} ")
NAMED_FRIEND = re.compile("好友 (.+)：(\\d+) 条".encode("gbk"))


def read_named_at_end(log_dir):
    """What the program named at its ends as lost (its error log, one file a day): [(ms, {friend: count})]. The
    box's text spans lines: the head line, then one line for each conversation."""
    named = []
    for path in sorted(glob.glob(os.path.join(log_dir, "Error_*.log"))):
        day = re.search(r"Error_(\d{4})(\d\d)(\d\d)\.log$", path)
        if not day:
            continue
        with open(path, "rb") as f:
            lines = [line.rstrip(b"\r") for line in f.read().split(b"\n")]
        at = None
        for line in lines:
            head = NAMED_LINE.match(line)
            if head:
                hms = [int(v) for v in head.groups()]
                midnight = time.mktime((int(day.group(1)), int(day.group(2)), int(day.group(3)), 0, 0, 0, 0, 0, -1))
                at = int(midnight * 1000) + ((hms[0] * 60 + hms[1]) * 60 + hms[2]) * 1000 + hms[3]
                named.append((at, {}))
                line = line[head.end():]
            elif TIMED_LINE.match(line):
                at = None
            if at is not None:
                for friend, count in NAMED_FRIEND.findall(line):
                    named[-1][1][friend] = named[-1][1].get(friend, 0) + int(count)
    return named


def explain_named_at_end(journal, faults, owners, events, named):
    """Moves the losses a program's naming at its clean end explains (see the docstring) out of `faults` (the
    ones it had read, and the ones written to its connection not known read); returns how many it moved."""
    ends = sorted((e["t"], e["pid"]) for e in events if e.get("event") == "end")
    moved = 0
    for at, friends in named:
        count = friends.get(journal.peer, 0)
        # The end the naming belongs to: the first copy whose end was seen after the line was written.
        pid = next((p for t, p in ends if t >= at - 50), None)
        if not count or pid is None:
            continue

        def of_that_program(losses, reasons):
            marks = []
            for reason in reasons:
                for m in losses[reason]:
                    good = [h for h in journal.trail.get(m, []) if h[0] == "out" and h[3]]
                    time_, stamp = journal.sent[m]
                    receipted = stamp is not None and journal.receipts[(time_, stamp)] > 0
                    if good and not receipted and owners.get(good[-1][1]) == pid:
                        marks.append((reason, m))
            return marks
        unknown = [k for k in faults if k.startswith(AT_CLEAN_END) and NOT_KNOWN_READ in k]
        read = of_that_program(faults, [k for k in faults if k not in unknown])
        unread = of_that_program(faults, unknown)
        if not len(read) <= count <= len(read) + len(unread):
            continue
        for reason, m in read + unread[:count - len(read)]:
            faults[reason].remove(m)
            if not faults[reason]:
                del faults[reason]
        moved += count
    return moved


NAMED_REASON = "named at a clean end on a full disk: kept in no file (the box at the end)"


def check(journal, records, stray, db_rows, db_error, events, named=()):
    r = collections.OrderedDict()
    owners = connection_owners(journal, events)
    killed_at = {e["pid"]: e["t"] for e in events if e.get("event") == "kill"}
    # A clean end from the moment it was asked (a SIGTERM sent, the log-out chosen, the kick-off's box
    # answered); events of runs that did not say when fall back on the moment the end was seen.
    ended_at = {e["pid"]: e.get("asked", e["t"]) for e in events if e.get("event") == "end"}
    day = collections.Counter()
    for rec in records:
        mark, _ = journal.mark_of(rec[4])
        if mark is not None:
            day[mark] += 1
    dbm = collections.Counter()
    for row in db_rows or []:
        mark, _ = journal.mark_of(row[4].encode("gbk", errors="replace"))
        if mark is not None:
            dbm[mark] += 1

    recalled = journal.recalled()
    edited = {m for e in events if e.get("event") == "edit" for m in e.get("marks", [])}
    gone = recalled | edited             # meant to be in neither store
    clean_closed = closed_by_clean_ends(journal, owners, events)
    explained = collections.defaultdict(list)
    faults = collections.defaultdict(list)
    for mark in journal.sent_order:
        if day[mark] or mark in gone:
            continue
        known, reason = why_lost(journal, mark, owners, killed_at, ended_at, clean_closed)
        (explained if known else faults)[reason].append(mark)
    named_lost = explain_named_at_end(journal, faults, owners, events, named)
    lost = collections.Counter({reason: len(marks) for reason, marks in explained.items()})
    if named_lost:
        lost[NAMED_REASON] = named_lost

    kills = [e for e in events if e.get("event") == "kill"]
    r["messages sent"] = len(journal.sent_order)
    def handed(m, mtype):
        return sum(1 for h in journal.trail.get(m, []) if h[0] == "out" and h[2] == mtype and h[3])
    r["handed live"] = sum(1 for m in journal.sent_order if handed(m, USER_MESSAGE))
    r["handed stored (at a log-in)"] = sum(1 for m in journal.sent_order if handed(m, KEEP_MSG_RSP))
    r["handed more than once"] = sum(1 for m in journal.sent_order if handed(m, USER_MESSAGE) + handed(m, KEEP_MSG_RSP) > 1)
    r["kills"] = len(kills)
    r["kills during the pacing of stored messages"] = sum(1 for e in kills if e.get("pacing_handed", 0) > e.get("pacing_stored", 0))
    r["kills during the burst"] = sum(1 for e in kills if not e.get("burst_done"))
    # The clean ends the run chose at random moments (not the ones with nothing under way, nor the last).
    ends = [e for e in events if e.get("event") == "end" and e.get("planned")]
    r["clean ends"] = len(ends)
    r["clean ends during the pacing of stored messages"] = sum(1 for e in ends if e.get("pacing_handed", 0) > e.get("pacing_stored", 0))
    r["clean ends during the burst"] = sum(1 for e in ends if not e.get("burst_done"))
    r["clean ends, by kind"] = dict(collections.Counter(e.get("kind", "term") for e in ends))
    r["in day files"] = sum(1 for m in journal.sent_order if day[m])
    r["lost"] = sum(1 for m in journal.sent_order if not day[m] and m not in gone)
    r["lost in the connection at kills"] = sum(v for k, v in lost.items() if not k.startswith("undelivered") and k != NAMED_REASON)
    r["lost, named at a clean end on a full disk"] = named_lost
    r["lost, details"] = dict(lost)
    r["FAULT lost"] = sum(len(v) for v in faults.values())
    r["FAULT lost, details"] = {k: {"count": len(v), "marks": v[:20]} for k, v in faults.items()}
    # Of the faults, the messages written to a connection a clean end closed (it reads on until the server ends
    # the connection) that are in no day file, not named at the end and not handed out again later.
    at_end = {k: v for k, v in faults.items() if k.startswith(AT_CLEAN_END)}
    r["connections a clean end closed"] = len(clean_closed)
    r["of them, who ended the server's reading"] = dict(collections.Counter(
        journal.connections[cid].end or "not journalled" for cid in clean_closed))
    r["lost at a clean end"] = sum(len(v) for v in at_end.values())
    r["lost at a clean end, written after the server read the connection's end"] = sum(
        len(v) for k, v in at_end.items() if k.endswith("after the server read the connection's end"))
    kinds = {e["pid"]: "%s (%s)" % (e.get("kind", "term"), e.get("planned") or "nothing under way")
             for e in events if e.get("event") == "end"}
    r["lost at a clean end, by the end's kind (when)"] = dict(collections.Counter(
        kinds.get(owners.get([h for h in journal.trail[m] if h[0] == "out" and h[3]][-1][1])) for v in at_end.values() for m in v))
    r["doubled in day files"] = sum(1 for m, n in day.items() if n > 1)
    r["doubled in day files, marks"] = sorted(m for m, n in day.items() if n > 1)[:20]
    r["day-file lines outside whole records"] = stray
    r["database"] = db_error or "read"
    r["doubled in database"] = sum(1 for m, n in dbm.items() if n > 1)
    r["doubled in database, marks"] = sorted(m for m, n in dbm.items() if n > 1)[:20]
    day_rows = collections.Counter(tuple(gbk(v) for v in rec) for rec in records)
    db_count = collections.Counter(db_rows or [])
    missing, extra = day_rows - db_count, db_count - day_rows
    r["rows in day files, not in database"] = sum(missing.values())
    r["rows in database, not in day files"] = sum(extra.values())
    r["burst messages in day files, not in database"] = sum(1 for m in journal.sent_order if day[m] and not dbm[m])
    r["missing from database, marks"] = sorted(m for m in journal.sent_order if day[m] and not dbm[m])[:20]
    r["receipts"] = sum(journal.receipts.values())

    def last_hand_out(mark):
        """How the server last handed the message out: live, or stored at a log-in."""
        out = [h for h in journal.trail.get(mark, []) if h[0] == "out" and h[3]]
        return "stored at a log-in" if out and out[-1][2] == KEEP_MSG_RSP else "live"
    receipted, unmatched = journal.receipted()
    unwritten = sorted(m for m, n in receipted.items() if n and not day[m] and m not in gone)
    r["receipts for messages in no day file"] = len(unwritten)
    r["receipts for messages in no day file, marks"] = unwritten[:20]
    r["receipts for messages in no day file, by hand-out"] = dict(collections.Counter(last_hand_out(m) for m in unwritten))
    r["messages receipted more than once"] = sum(1 for n in receipted.values() if n > 1)
    r["messages receipted more than once, by hand-out"] = dict(collections.Counter(
        last_hand_out(m) for m, n in receipted.items() if n > 1))
    r["messages receipted more than once, marks"] = sorted(m for m, n in receipted.items() if n > 1)[:20]
    r["receipts naming no message of the burst"] = unmatched
    # A message in her history whose receipt never reached the server: its sender sees it as not received. A
    # fault where the receipt was owed and could have been sent (receipt_owed); not where the program read it
    # after its write side was shut, nor where a kill or the server's cut ended the connection it came on.
    stored_here = [m for m in journal.sent_order if (day[m] or dbm[m]) and m not in gone]
    unstamped = [m for m in stored_here if journal.sent[m][1] is None]
    no_receipt = [m for m in stored_here if journal.sent[m][1] is not None and not receipted[m]]
    owing = {m: receipt_owed(journal, m, owners, killed_at) for m in no_receipt}
    owed = [m for m in no_receipt if owing[m][0]]
    r["written without receipt"] = len(owed)
    r["written without receipt, marks"] = owed[:20]
    r["written without receipt, by hand-out"] = dict(collections.Counter(last_hand_out(m) for m in owed))
    r["written without receipt, none owed"] = len(no_receipt) - len(owed)
    r["written without receipt, none owed, why"] = dict(collections.Counter(why for owes, why in owing.values() if not owes))
    r["written without receipt, not told (no stamp to match a receipt)"] = len(unstamped)
    r["recalled"] = len(recalled)
    r["recalled, still in day files"] = sum(1 for m in recalled if day[m])
    r["recalled, still in database"] = sum(1 for m in recalled if dbm[m])
    r["removed from a day file by hand"] = len(edited)
    r["removed by hand, still in database"] = sum(1 for m in edited if dbm[m])
    r["log-ins of the account"] = sum(1 for c in journal.connections.values() if c.account == journal.account and c.login)
    r["connections the server cut (logged in elsewhere)"] = sum(1 for c in journal.connections.values() if c.cut)
    r["journal lines not read"] = journal.bad_lines
    r["holds"] = (r["FAULT lost"] == 0 and r["doubled in day files"] == 0 and r["doubled in database"] == 0 and
                  not db_error and not missing and not extra and stray == 0 and not unwritten and not owed and
                  r["messages receipted more than once"] == 0 and r["recalled, still in day files"] == 0 and
                  r["recalled, still in database"] == 0)
    return r


SUMMARY = [
    ("sent", "messages sent"),
    ("kills (pacing)", None),
    ("clean ends (pacing)", None),
    ("lost", "lost"),
    ("of them in the connection", None),
    ("of them named at the end", "lost, named at a clean end on a full disk"),
    ("FAULT lost", "FAULT lost"),
    ("of them at a clean end", "lost at a clean end"),
    ("doubled day files", "doubled in day files"),
    ("doubled database", "doubled in database"),
    ("database vs day files (missing/extra)", None),
    ("receipts for unwritten", "receipts for messages in no day file"),
    ("receipted twice", "messages receipted more than once"),
    ("written without receipt", "written without receipt"),
    ("recalled in database", "recalled, still in database"),
    ("holds", None),
]


def summary_header():
    names = ["run"] + [name for name, _ in SUMMARY]
    return "| " + " | ".join(names) + " |\n|" + "---|" * len(names)


def summary_row(name, r):
    cells = [name]
    for title, key in SUMMARY:
        if key:
            cells.append("{:,}".format(r[key]))
        elif title.startswith("kills"):
            cells.append("%d (%d)" % (r["kills"], r["kills during the pacing of stored messages"]))
        elif title.startswith("clean ends"):
            cells.append("%d (%d)" % (r["clean ends"], r["clean ends during the pacing of stored messages"]))
        elif title.startswith("of them in the connection"):
            cells.append("{:,}".format(r["lost in the connection at kills"]))
        elif title.startswith("database"):
            cells.append("%d/%d" % (r["rows in day files, not in database"], r["rows in database, not in day files"])
                         if r["database"] == "read" else r["database"])
        else:
            cells.append("yes" if r["holds"] else "NO")
    return "| " + " | ".join(cells) + " |"


def details(r):
    lines = []
    for key, value in r.items():
        if isinstance(value, dict):
            for k, v in value.items():
                lines.append("  %s: %s: %s" % (key, k, v))
        elif isinstance(value, list):
            if value:
                lines.append("  %s: %s" % (key, ", ".join(str(v) for v in value)))
        else:
            lines.append("  %s: %s" % (key, "{:,}".format(value) if isinstance(value, int) and not isinstance(value, bool) else value))
    return "\n".join(lines)


def run_check(journal_path, home, events_path, account, peer, mark):
    journal = read_journal(journal_path, account, peer, mark)
    data = os.path.join(home, "users", account, "data")
    records, stray = read_day_files(os.path.join(data, "usermessages", peer))
    db_rows, db_error = read_database(os.path.join(data, account + ".db"), peer)
    named = read_named_at_end(os.path.join(home, "users", account, "Log", "Error"))
    return check(journal, records, stray, db_rows, db_error, read_events(events_path), named)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--journal", required=True)
    p.add_argument("--home", required=True)
    p.add_argument("--events")
    p.add_argument("--account", default="alice")
    p.add_argument("--peer", default="bob")
    p.add_argument("--mark", default="fr")
    p.add_argument("--name", default="run")
    p.add_argument("--json")
    a = p.parse_args(argv)
    r = run_check(a.journal, a.home, a.events, a.account, a.peer, a.mark)
    print(summary_header())
    print(summary_row(a.name, r))
    print(details(r))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(r, f, indent=1)
    return 0 if r["holds"] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
