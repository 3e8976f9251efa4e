#!/usr/bin/env python3
"""Fault runs of the received history: the real program, logged in as alice against the test chat server on
127.0.0.1 with the history database on, takes a burst of bob's messages (velinta-burst) while it is killed with
-9 or ended cleanly at random moments and started again, and faultcheck.py then compares what the server
handed to alice's connections with her day files and her database.

Scenarios (one per run; "all" runs them all in turn):
  stamps     kills and clean ends at random moments during the burst, a third of each while the program paces
             the stored messages the server handed out at its log-in; bob's texts carry the usual millisecond
             stamp ("kills" is another name of it)
  nostamps   the same with a peer whose texts carry no stamp (every record gets the stamp 001, and the records
             of one second look alike but for their text)
  dblock     another process holds a write lock on alice's database (BEGIN IMMEDIATE) while the burst runs, once
             for each of --lock-seconds (20 s, then 120 s); --kills kills after the locks (none by default)
  twocopies  two copies of the program on one program folder and account: a copy started during the burst
             logs in (the server logs the first one out: it stays, still writing what it holds, its box of the
             log-in elsewhere open) and at a random moment one of the two is killed, or ended cleanly: the
             first by its box answered with Cancel (the kick-off's restart), the second by a log-out, either
             by a SIGTERM; then again
  fulldisk   alice's user folder (--full-at data: her data folder) on a small tmpfs (--disk-mib) that a filler
             file fills for --full-seconds, once while the burst comes live and once while the log-in paces the
             --pacing-count stored messages the server kept meanwhile (--full-when: only one of the two), and
             is then deleted (needs root, for the mount)
  recall-held
             another process holds the database (--held-seconds) while the burst goes on and bob takes back two
             messages, one whose row is in the database and one that came during the lock
  edit-held  another process holds the database while the burst goes on and the program ends; then a record
             of a day file, one whose row is in the database, is removed by hand (--edit same-length: one
             character of its text changed, so that the file keeps its size); the lock goes and the program
             starts again
  import-held
             another process holds the database while the burst goes on and the program ends; then a backup
             whose day file of bob holds alice's records and --backup-records more is imported, as the program
             imports the folder an auto-login names (velinta-history); the lock goes and the program starts
             again
  quitfull   alice's user folder on a small tmpfs that a filler file fills; the program is ended (SIGTERM) while
             the folder is full, once after a few live messages came (with nothing else in its connection) and
             once while the log-in paces the stored messages the server kept meanwhile; then the filler goes and
             the program starts again (needs root). A live message the program read and could neither write nor
             keep in a file (none holds room when the folder fills with no stored message waiting) is named in
             the box at its end: the check counts it as named at the end, not as a fault, when the error log
             names bob with exactly that many (alice's log folder is a link to the work folder's "alice-log",
             off the tmpfs, so that the record of the naming is written whatever room is left)
The runs but stamps, nostamps and twocopies end with one more start and clean end of the program, after which
the database must equal the day files.

Clean ends (--clean-ends of them, their kinds from --end-kinds in turn) end the program the ways a user's
desktop does, while bob writes:
  term       a SIGTERM, as the desktop sends at the end of a session
  logout     "注销" chosen in the main window's menu: the program ends and starts itself again as a new process
  kickoff    the server tells the program that the account logged in elsewhere and cuts its connection (the
             chat server's "kick" on its input), and the box that asks whether to log in again is answered
             with Cancel: the program ends and starts itself again as a new process
A log-out and a kick-off need a desktop: the run then starts an X display of its own (Xvfb, with openbox) and
runs the program there, and answers the menu and the boxes with xdotool's mouse and keys as a user does. The
new process of a restart is ended at its log-in window (it logs in only when its user asks), and the run's
next start is its own. A clean end's box naming what could be kept in no file is answered as it comes.

Where alice's database comes from (--start, for every scenario):
  login      written from her first log-in on (DBFlag 2 and an empty database file; the default)
  conversion --prelude records of bob in today's day file, converted into a new database by the program's
             conversion, answered yes (velinta-history), before the first start
  earlier    the same, then the program's own tables dropped and the rows of the last --unput records deleted:
             a database an earlier build wrote, whose last run was killed before those rows went in

Each run has a work folder (the program folder, the server's journal, the run's events, the programs' output)
and ends with a table row that can be pasted into a note; --smoke runs a short one (400 messages, two kills,
three clean ends, short locks and full spells). The server writes an echo request after every message
(--echo-every), so that the check knows which messages the program had read when it was killed or ended. The
machine's load changes the timing, not the checks: waits are for conditions, with deadlines.

Usage: faultrun.py SCENARIO [--messages N] [--kills K] [--clean-ends C] [--seed S] [--build DIR] [--work DIR] [--smoke] ...
Exit 0 when every run holds, 1 when one does not, 2 when a run could not be carried out.
"""
import argparse
import glob
import json
import os
import random
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faultcheck  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ACCOUNT, PASSWORD = "alice", "alice123"
PEER, PEER_PASSWORD, PEER_NICK = "bob", "bob123", b"\xc0\xee\xc3\xf7"   # 李明
MARK = "fr"
PACING_MS = 20                 # the program paces one stored message per 20 ms
KICK_TITLE = "异地登录提示"      # the program's box after a log-in elsewhere
END_TITLE = "警告"              # its box at an end that could keep what it read in no file


class RunFailed(Exception):
    pass


def now_ms():
    return int(time.time() * 1000)


def process_runs(pid):
    """Whether the process (not a child of this script: the program's restart starts it) still runs."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class Burst:
    """velinta-burst as bob: its progress read from its output, its rate changed through its input."""

    def __init__(self, binary, port, count, rate, stamps, log):
        args = [binary, "--port", str(port), "--from", PEER, "--password", PEER_PASSWORD, "--to", ACCOUNT,
                "--count", str(count), "--rate", str(rate), "--mark", MARK]
        args = [a.encode() for a in args] + [b"--nick", PEER_NICK] + ([] if stamps else [b"--no-stamps"])
        self.sent = 0
        self.done = False
        self.recalled = set()
        self.paused = None
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            word, _, number = line.decode(errors="replace").partition(" ")
            if word in ("sent", "done"):
                self.sent = int(number)
            if word == "done":
                self.done = True
            if word == "recalled":
                self.recalled.add(int(number))
            if word == "paused":
                self.paused = int(number)
        self.done = True

    def pause(self):
        """Stops the burst before its next message; `paused` then says how many went out."""
        self.paused = None
        self.tell(b"pause\n")

    def resume(self):
        self.tell(b"resume\n")

    def tell(self, line):
        try:
            self.proc.stdin.write(line)
            self.proc.stdin.flush()
        except OSError:
            pass

    def recall(self, index):
        """Takes message `index` back (once it went out)."""
        self.tell(b"recall %d\n" % index)

    def set_rate(self, rate):
        self.tell(b"rate %d\n" % max(0, int(rate)))

    def stop(self):
        """Logs bob out (he stays logged in after his last message, so the server reads all he sent)."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Copy:
    """One copy of the program, started in the run's program folder."""

    def __init__(self, run, number):
        self.number = number
        self.out = open(os.path.join(run.work, "velinta-%02d.out" % number), "wb")
        env = dict(run.desktop.env if run.desktop else os.environ, VELINTA_ONLINE="1")
        env["QT_QPA_PLATFORM"] = "xcb" if run.desktop else "offscreen"
        self.proc = subprocess.Popen([run.velinta, "--home", run.home, "--login-stdin"], stdin=subprocess.PIPE,
                                     stdout=self.out, stderr=subprocess.STDOUT, env=env)
        self.proc.stdin.write(("15,%s,%s,\n" % (ACCOUNT, PASSWORD)).encode())
        self.proc.stdin.close()
        self.pid = self.proc.pid
        self.started = now_ms()
        self.connection = None     # the journal's connection of its log-in
        self.killed = False

    def alive(self):
        return self.proc.poll() is None

    def ports(self, gateway):
        """Client ports of its connections to the chat server, from its sockets in /proc."""
        inodes = set()
        try:
            for fd in os.listdir("/proc/%d/fd" % self.pid):
                try:
                    target = os.readlink("/proc/%d/fd/%s" % (self.pid, fd))
                except OSError:
                    continue
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            return []
        ports = []
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as f:
                    next(f)
                    for line in f:
                        fields = line.split()
                        local, remote, inode = fields[1], fields[2], fields[9]
                        if inode in inodes and int(remote.rsplit(":", 1)[1], 16) == gateway:
                            ports.append(int(local.rsplit(":", 1)[1], 16))
            except OSError:
                pass
        return ports


class Desktop:
    """An X display of the run's own (Xvfb, 1280x720) under a window manager (openbox), where the copies run when
    the run ends them by a log-out or a kick-off: the menu and the boxes are answered there as a user answers
    them, with xdotool's mouse and keys (XTEST input, which the X server hands to the window the desktop gave
    the keys to, as a keyboard's)."""

    def __init__(self, work):
        missing = [tool for tool in ("Xvfb", "openbox", "xdotool") if not shutil.which(tool)]
        if missing:
            raise RunFailed("no %s for the log-outs and kick-offs (--end-kinds term needs none)" % ", ".join(missing))
        self.procs = []
        log = open(os.path.join(work, "desktop.out"), "wb")
        # -displayfd: the server picks a free display and writes its number once it takes clients; -r: no key
        # repeat (a key held a little long on a loaded machine is typed once).
        readable, writable = os.pipe()
        self.procs.append(subprocess.Popen(["Xvfb", "-displayfd", str(writable), "-screen", "0", "1280x720x24", "-nolisten",
                                            "tcp", "-br", "-noreset", "-r"], pass_fds=(writable,), stdout=log,
                                           stderr=subprocess.STDOUT))
        os.close(writable)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([readable], [], [], 0.5)
            if ready:
                chunk = os.read(readable, 16)
                if not chunk:
                    break
                number += chunk
        os.close(readable)
        if not number.strip().isdigit():
            self.stop()
            raise RunFailed("Xvfb did not start: see desktop.out")
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip())
        for name in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
            self.env.pop(name, None)
        # libxkbcommon-x11 hands strndup names that end at their length, not at a zero: a sanitizer build's strict
        # string checks stop the program in the X platform's start-up for that read, which is no fault of ours.
        if "ASAN_OPTIONS" in self.env:
            self.env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=log, stderr=subprocess.STDOUT))
        deadline = time.monotonic() + 30
        while self.xdotool("get_num_desktops") is None:
            if time.monotonic() > deadline or self.procs[-1].poll() is not None:
                self.stop()
                raise RunFailed("openbox did not take the display: see desktop.out")
            time.sleep(0.1)

    def xdotool(self, *args):
        """xdotool's output, or None when it failed."""
        try:
            done = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, timeout=20)
        except subprocess.TimeoutExpired:
            return None
        return done.stdout.decode(errors="replace") if done.returncode == 0 else None

    def windows(self, pid, title=None):
        """The process's visible windows, those whose title matches the pattern when one is given."""
        out = self.xdotool("search", "--all", "--onlyvisible", "--pid", pid, *(("--name", title) if title else ()))
        return [int(w) for w in out.split()] if out else []

    def size(self, window):
        """The window's width and height, or None when it is gone."""
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line) if out else {}
        return (int(values["WIDTH"]), int(values["HEIGHT"])) if "WIDTH" in values and "HEIGHT" in values else None

    def click(self, window, x, y):
        return self.xdotool("mousemove", "--window", window, x, y, "click", 1) is not None

    def keys(self, *keys):
        return self.xdotool("key", *keys) is not None

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


class Run:
    def __init__(self, args, scenario, work):
        self.args = args
        self.scenario = scenario
        self.stamps = scenario != "nostamps"
        self.work = work
        self.home = os.path.join(work, "home")
        self.data = os.path.join(self.home, "users", ACCOUNT, "data")
        self.days = os.path.join(self.data, "usermessages", PEER)
        self.database = os.path.join(self.data, ACCOUNT + ".db")
        self.journal_path = os.path.join(work, "journal.txt")
        self.events_path = os.path.join(work, "events.jsonl")
        bin_dir = os.path.join(args.build, "bin")
        self.velinta = os.path.join(bin_dir, "velinta")
        self.peer_binary = os.path.join(bin_dir, "velinta-peer")
        self.burst_binary = os.path.join(bin_dir, "velinta-burst")
        self.history_binary = os.path.join(bin_dir, "velinta-history")
        self.rng = random.Random("%s-%s" % (args.seed, scenario))
        self.journal = faultcheck.Journal(ACCOUNT, PEER, MARK)
        self.journal_at = 0
        self.copies = []
        self.server = None
        self.burst = None
        self.gateway = 0
        self.cycle_times = []
        self.lock = threading.Lock()
        self.port_owner = {}       # client port -> pid of the copy last seen with it
        self.watching = threading.Event()
        self.ends_left = None      # while the burst is spread over the kills and clean ends: how many are to come
        self.desktop = None        # the X display the copies run on, for the log-outs and kick-offs
        self.restarted = []        # the new processes of the program's own restarts
        self.clean_ends_done = 0
        self.next_pacing = 0
        self.rate = None
        self.mounted = None        # the folder a tmpfs is mounted on
        self.edited = set()        # messages whose records were removed from the day files by hand
        self.changed_at_end = None # a message whose record is changed by hand before the last start
        self.began_ms = now_ms()
        self.filler = None

    # ---- the record of the run ----

    def event(self, **fields):
        with self.lock:
            fields.setdefault("t", now_ms())
            with open(self.events_path, "a") as f:
                f.write(json.dumps(fields) + "\n")
        if self.args.verbose and fields["event"] != "ports":
            print("  ", json.dumps(fields), flush=True)

    def watch_ports(self):
        """Names each copy's connections to the chat server by their client ports as they appear (a thread that
        looks every 20 ms), for the check, which tells the connections of killed copies by them, and for the
        log-ins."""
        while not self.watching.wait(0.02):
            for copy in list(self.copies):
                if not copy.alive():
                    continue
                new = [p for p in copy.ports(self.gateway) if self.port_owner.get(p) != copy.pid]
                if new:
                    with self.lock:
                        self.port_owner.update((p, copy.pid) for p in new)
                    self.event(event="ports", pid=copy.pid, copy=copy.number, ports=new)

    def read_journal(self):
        with open(self.journal_path, "rb") as f:
            f.seek(self.journal_at)
            data = f.read()
        self.journal_at += len(data)
        self.journal.feed(data)

    def wait(self, what, pred, timeout, interval=0.1):
        """Waits for pred (the journal read first each time); RunFailed after the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            self.read_journal()
            value = pred()
            if value:
                return value
            self.pace_burst()
            if time.monotonic() > deadline:
                raise RunFailed("%s: not within %d s" % (what, timeout))
            time.sleep(interval)

    def wait_until(self, moment):
        """Waits to a moment of the run's plan (a kill, the end of an off-line period), reading the journal."""
        while True:
            self.read_journal()
            left = moment - time.monotonic()
            if left <= 0:
                return
            self.pace_burst()
            time.sleep(min(left, 0.1))

    # ---- the chat server, the folder, the copies, the burst ----

    def start_server(self):
        out = open(os.path.join(self.work, "peer.out"), "w+")
        self.server = subprocess.Popen([self.peer_binary, "--fixture", os.path.join(HERE, "faultrun.fixture"),
                                        "--journal", self.journal_path, "--echo-every", str(self.args.echo_every)],
                                       stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
        lines = {}

        def listening():
            out.seek(0)
            for line in out.read().splitlines():
                words = line.split()
                if len(words) >= 2 and words[0] in ("gateway", "oldfiles", "web"):
                    lines[words[0]] = int(words[-1].rsplit(":", 1)[1])
            if self.server.poll() is not None:
                raise RunFailed("the chat server ended: see %s" % out.name)
            return "gateway" in lines and "oldfiles" in lines and "web" in lines
        deadline = time.monotonic() + 30
        while not listening():
            if time.monotonic() > deadline:
                raise RunFailed("the chat server did not listen")
            time.sleep(0.05)
        self.gateway = lines["gateway"]
        self.write_home(lines["oldfiles"], lines["web"])

    def tell_server(self, command):
        """A command on the chat server's input (its answer goes to peer.out)."""
        try:
            self.server.stdin.write(command.encode() + b"\n")
            self.server.stdin.flush()
        except OSError:
            pass

    def write_home(self, old_files, web):
        if self.scenario in ("fulldisk", "quitfull"):
            self.mount()
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.home, "VLTClient.ini"), "w", newline="") as f:
            f.write("[options]\r\nVLTServer=127.0.0.1\r\nVLTPort=%d\r\nMultiInstance=1\r\nEncodeFlag=0\r\n" % self.gateway)
            f.write("OldFileServer=127.0.0.1\r\nOldFileServerPort=%d\r\nWebServer=127.0.0.1:%d\r\n" % (old_files, web))
            f.write("[Gateway]\r\nNum=1\r\n[Gateway1]\r\nIP=127.0.0.1\r\nPort=%d\r\n" % self.gateway)
        if self.args.start != "login":
            self.prepare_history()
            return
        # The history database on from the first log-in: DBFlag 2 and the database there.
        with open(os.path.join(self.home, "users", ACCOUNT, "config.ini"), "w", newline="") as f:
            f.write("[options]\r\nDBFlag=2\r\n")
        open(self.database, "wb").close()

    def history_tool(self, *args):
        """Runs velinta-history on the program folder; RunFailed when it fails."""
        out = os.path.join(self.work, "history.out")
        with open(out, "ab") as f:
            done = subprocess.run([self.history_binary, "--home", self.home, "--account", ACCOUNT] + [str(a) for a in args],
                                  stdout=f, stderr=subprocess.STDOUT, timeout=600)
        if done.returncode != 0:
            raise RunFailed("velinta-history %s failed: see %s" % (args[0], out))

    def prepare_history(self):
        """Bob's records of before the run in today's day file, converted into a new database; for --start
        earlier, then made a database of an earlier build (no tables of the program's own; the last rows not in)."""
        self.history_tool("prelude", PEER, self.args.prelude)
        self.history_tool("convert")
        unput = 0
        if self.args.start == "earlier":
            db = sqlite3.connect(self.database, isolation_level=None)
            try:
                for table in ("HistoryWriter:Places", "HistoryWriter:Rows", "HistoryWriter:Progress"):
                    db.execute('DROP TABLE IF EXISTS "%s"' % table)
                unput = db.execute('DELETE FROM "%s" WHERE ID > (SELECT MAX(ID) FROM "%s") - ?' % (PEER, PEER),
                                   (self.args.unput,)).rowcount
            finally:
                db.close()
        self.event(event="history", start=self.args.start, prelude=self.args.prelude, rows=self.database_rows(), unput=unput)
        print("  %s: %d records of bob before the run, %d rows in the database%s" % (
            self.args.start, self.args.prelude, self.database_rows() or 0,
            ", the last %d of them taken out" % unput if unput else ""), flush=True)

    def start_copy(self, whole_log_in=True):
        """Starts a copy and waits for its log-in: with whole_log_in, up to the server's hand-out of the stored
        messages (the end of the log-in's requests), else up to the server's answer (a copy that logs in beside
        another may be logged out again at once by the other's reconnection)."""
        copy = Copy(self, len(self.copies) + 1)
        self.copies.append(copy)
        self.event(event="start", pid=copy.pid, copy=copy.number)

        def logged_in():
            if not copy.alive():
                raise RunFailed("copy %d ended before its log-in: see velinta-%02d.out" % (copy.number, copy.number))
            with self.lock:
                owners = dict(self.port_owner)
            for c in sorted(self.journal.connections.values(), key=lambda c: c.id):
                if c.account != ACCOUNT.encode() or not c.login or c.opened < copy.started:
                    continue
                if owners.get(c.port) == copy.pid and (c.handouts or not whole_log_in):
                    return c
                # Logged out again at once, before its port was seen: the first log-in after the start that
                # no other copy made is this copy's (the other's reconnection comes after it).
                if not whole_log_in and c.port not in owners and c.closed is not None:
                    return c
            return None
        copy.connection = self.wait("the log-in of copy %d" % copy.number, logged_in, self.args.login_timeout, 0.2)
        self.event(event="login", pid=copy.pid, copy=copy.number, connection=copy.connection.id, ports=[copy.connection.port],
                   stored=copy.connection.handouts[0][1] if copy.connection.handouts else None)
        return copy

    def stored_in_day_files(self, connection):
        """Of the stored messages handed to the connection: how many, and how many stand in the day files."""
        stored = [m for m, t in connection.handed if t == faultcheck.KEEP_MSG_RSP]
        if not stored:
            return 0, 0
        marks = faultcheck.marks_in_day_files(self.days, self.journal)
        return len(stored), sum(1 for m in stored if marks[m])

    def kill(self, copy, kind):
        ports = copy.ports(self.gateway)
        at = now_ms()
        copy.proc.send_signal(signal.SIGKILL)
        copy.proc.wait()
        copy.killed = True
        self.read_journal()
        handed, stored = self.stored_in_day_files(copy.connection) if copy.connection else (0, 0)
        self.event(event="kill", t=at, kind=kind, pid=copy.pid, copy=copy.number, ports=ports,
                   connection=copy.connection.id if copy.connection else None, pacing_handed=handed, pacing_stored=stored,
                   burst_sent=self.arrived(), burst_done=self.arrived() >= self.args.messages)
        print("  kill %2d (%s): copy %d%s, burst %d sent" % (
            sum(1 for c in self.copies if c.killed), kind, copy.number,
            ", %d of %d stored messages paced" % (stored, handed) if handed else "", self.arrived()),
            flush=True)

    def pause_burst(self):
        """Stops the burst and waits until the server has read all it sent."""
        self.burst.pause()
        self.wait("the burst's pause", lambda: self.burst.paused is not None or self.burst.done, 120, 0.1)
        went = self.burst.sent if self.burst.paused is None else self.burst.paused
        self.wait("the server's reading of the burst so far", lambda: len(self.journal.sent_order) >= went, 120, 0.2)

    def end_quietly(self, copy):
        """Ends the copy (SIGTERM) with nothing under way: the burst paused, all bob sent read by the server and
        all it handed to the copy stored (a program that ends cuts off what its connection still holds, as a
        kill does); the burst goes on after the end."""
        self.pause_burst()
        self.settle(20)
        self.end_copy(copy)
        self.burst.resume()

    def end_copy(self, copy):
        """Ends a copy as the desktop does (SIGTERM) with nothing of the run's plan under way."""
        self.end_cleanly(copy)

    def end_cleanly(self, copy, how="term", planned=None, kicked=False, moment=None):
        """Ends a copy cleanly (see the kinds above): it stores what it holds and ends by itself. `planned` names
        the moment of the run's plan it falls on (live, pacing), none for an end with nothing under way;
        `kicked` says that the server has logged the copy out already (another copy's log-in); `moment` (of
        time.monotonic()) is when the end is asked, what a log-out or a kick-off needs before (the menu open,
        the box up) made ready first. A log-out or a kick-off that cannot be driven ends the run (RunFailed); a
        copy that does not end is killed."""
        ports = copy.ports(self.gateway)
        asked = None
        if how == "logout":
            asked = self.log_out(copy, moment)
        elif how == "kickoff":
            asked = self.kick_off(copy, kicked, moment)
        elif moment is not None:
            self.wait_until(moment)
        if asked is None:
            if how != "term":
                raise RunFailed("copy %d's %s could not be driven on the desktop" % (copy.number, how))
            asked = self.asking(copy)
            copy.proc.send_signal(signal.SIGTERM)
        status = self.await_end(copy)
        if status is None:
            killed_at = now_ms()
            copy.proc.send_signal(signal.SIGKILL)
            copy.proc.wait()
            copy.killed = True
            self.event(event="kill", t=killed_at, kind="did not end (%s)" % how, pid=copy.pid, copy=copy.number, ports=ports,
                       burst_done=True)
            print("  copy %d did not end within %d s of its %s: killed" % (copy.number, self.args.end_timeout, how), flush=True)
            return
        restarted = self.end_restarted() if how in ("logout", "kickoff") else None
        self.event(event="end", pid=copy.pid, copy=copy.number, status=status, ports=ports, kind=how, planned=planned,
                   connection=copy.connection.id if copy.connection else None, restarted=restarted, **asked)
        if planned:
            self.clean_ends_done += 1
            handed, stored = asked["pacing_handed"], asked["pacing_stored"]
            print("  end %2d (%s, %s): copy %d%s, burst %d sent%s" % (
                self.clean_ends_done, how, planned, copy.number,
                ", %d of %d stored messages paced" % (stored, handed) if handed else "", asked["burst_sent"],
                "" if how not in ("logout", "kickoff") or restarted else ", NO new process of the restart seen"), flush=True)

    def asking(self, copy):
        """The moment an end of the copy is asked, and what is under way then: of the stored messages its log-in
        brought, how many, and how many stand in the day files; how far the burst has come."""
        self.read_journal()
        handed, stored = self.stored_in_day_files(copy.connection) if copy.connection else (0, 0)
        return dict(asked=now_ms(), pacing_handed=handed, pacing_stored=stored, burst_sent=self.arrived(),
                    burst_done=self.arrived() >= self.args.messages)

    def await_end(self, copy):
        """Waits for the copy's end; its exit status, or None when it did not end in time. On the desktop a box
        of the end ("警告": what could be kept in no file) is answered as it comes."""
        deadline = time.monotonic() + self.args.end_timeout
        while True:
            try:
                return copy.proc.wait(timeout=0.2)
            except subprocess.TimeoutExpired:
                pass
            if self.desktop:
                for box in self.desktop.windows(copy.pid, "^" + END_TITLE + "$"):
                    self.event(event="end box", pid=copy.pid, copy=copy.number)
                    self.answer_box(box)
            if time.monotonic() > deadline:
                return None

    def answer_box(self, box):
        """Clicks the box's right-hand button (Cancel of two, OK of one), as a user answers it."""
        size = self.desktop.size(box)
        if size:
            self.desktop.click(box, size[0] - 46, size[1] - 20)

    def log_out(self, copy, moment=None):
        """Opens the copy's main menu and, at the moment given, chooses "注销" there (the menu's last but one
        item, reached by its keys); waits until the main window goes. What was under way when it was chosen
        (asking), or None when it could not be driven."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and copy.alive():
            # The main window: the program's title, 290 wide and at least 500 high (the log-in window is 380 by 300,
            # and a chat window that opens before its friend is known bears the program's title too, 600 by 480).
            mains = [w for w in self.desktop.windows(copy.pid, "^Velinta$")
                     if (lambda size: size and size[0] < 380 and size[1] >= 500)(self.desktop.size(w))]
            if not mains:
                time.sleep(0.2)
                continue
            width, _ = self.desktop.size(mains[0]) or (0, 0)
            before = set(self.desktop.windows(copy.pid))
            # The settings button, third from the right in the title row (26 wide, 2 from the edge).
            self.desktop.click(mains[0], width - 67, 12)
            if not self.wait_briefly(lambda: set(self.desktop.windows(copy.pid)) - before, 5):
                continue
            if moment is not None:
                self.wait_until(moment)
                moment = None
            asked = self.asking(copy)
            self.desktop.keys("Up", "Up", "Return")
            if self.wait_briefly(lambda: not copy.alive() or mains[0] not in self.desktop.windows(copy.pid), 10):
                return asked
            self.desktop.keys("Escape")     # a menu left open
        return None

    def kick_off(self, copy, kicked, moment=None):
        """Has the server log the copy out (unless it was already) and, at the moment given, answers the box that
        asks whether to log in again with Cancel. What was under way when it was answered (asking), or None when
        it could not be driven."""
        if not kicked:
            with self.lock:
                owned = {p for p, pid in self.port_owner.items() if pid == copy.pid}

            def cut():
                self.read_journal()
                return any(c.cut and c.port in owned for c in self.journal.connections.values()
                           if c.account == ACCOUNT.encode() and c.opened >= copy.started)
            for _ in range(10):
                self.tell_server("kick " + ACCOUNT)
                if self.wait_briefly(cut, 2):
                    break
            else:
                return None
        box = self.wait_briefly(lambda: self.desktop.windows(copy.pid, "^" + KICK_TITLE + "$"), 60)
        if not box:
            return None
        if moment is not None:
            self.wait_until(moment)
        for _ in range(5):
            asked = self.asking(copy)
            self.answer_box(box[0])
            if self.wait_briefly(lambda: not copy.alive() or box[0] not in self.desktop.windows(copy.pid), 5):
                return asked
        return None

    def wait_briefly(self, pred, seconds):
        """Looks at pred every 50 ms for up to that long; its last value."""
        deadline = time.monotonic() + seconds
        while True:
            value = pred()
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.05)

    def restarts(self):
        """The processes started with "restart" for this run's program folder (the program's own restarts)."""
        found = []
        home = os.path.realpath(self.home).encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    argv = f.read().split(b"\0")
                if len(argv) < 2 or argv[1] != b"restart" or os.path.realpath(argv[0]) != os.path.realpath(self.velinta).encode():
                    continue
                with open("/proc/%s/environ" % entry, "rb") as f:
                    env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
            except OSError:
                continue
            if os.path.realpath(env.get(b"VELINTA_HOME", b"")) == home and int(entry) not in self.restarted:
                found.append(int(entry))
        return found

    def end_restarted(self):
        """Ends the new process of a restart at its log-in window (SIGTERM); its pid, or None when none came."""
        found = self.wait_briefly(self.restarts, 30)
        if not found:
            return None
        pid = found[0]
        self.restarted.append(pid)
        os.kill(pid, signal.SIGTERM)
        if not self.wait_briefly(lambda: not process_runs(pid), self.args.end_timeout):
            os.kill(pid, signal.SIGKILL)
        return pid

    def running(self):
        return [c for c in self.copies if c.alive()]

    def stored(self):
        """Messages of the burst in the day files."""
        return len(faultcheck.marks_in_day_files(self.days, self.journal))

    def arrived(self):
        """Messages of the burst the server has read from bob (he may have written more into his connection)."""
        return len(self.journal.sent_order)

    def start_burst(self, rate):
        self.burst = Burst(self.burst_binary, self.gateway, self.args.messages, rate, self.stamps,
                           open(os.path.join(self.work, "burst.err"), "wb"))
        self.event(event="burst", messages=self.args.messages, rate=rate, stamps=self.stamps)

    def pace_burst(self):
        """Spreads what the burst has left, less a reserve, over the kills and clean ends still to come, so that
        the last one falls inside the burst; once they are done the rest goes as fast as the server takes it. A
        rate asked (--rate) stays. Asked at most once a second, while the run waits."""
        if not self.burst or self.args.rate is not None or self.ends_left is None or time.monotonic() < self.next_pacing:
            return
        self.next_pacing = time.monotonic() + 1
        if self.ends_left <= 0:
            rate = 0
        else:
            recent = self.cycle_times[-4:]
            cycle = sum(recent) / len(recent) if recent else self.args.cycle_guess
            left = self.args.messages - self.arrived() - self.args.messages // 10
            rate = max(self.args.min_rate, int(left / (self.ends_left * cycle * 1.3)))
        if rate != self.rate:
            self.rate = rate
            self.burst.set_rate(rate)

    # ---- the plans ----

    def end_by(self, copy, how, when, moment):
        """A kill (-9) or a clean end of the kind asked at the moment (of time.monotonic()) the plan chose (live,
        pacing)."""
        if how == "kill":
            self.wait_until(moment)
            self.kill(copy, when)
        else:
            self.end_cleanly(copy, how, when, moment=moment)

    def paced(self, copy):
        handed, stored = self.stored_in_day_files(copy.connection)
        return handed == stored

    def end_on_live_path(self, copy, how, when="live"):
        """Ends the copy at a random moment after it has paced the stored messages its log-in brought."""
        count = copy.connection.handouts[0][1]
        try:
            self.wait("copy %d's pacing of %d stored messages" % (copy.number, count), lambda: self.paced(copy),
                      count * PACING_MS / 1000.0 * 3 + 30, 0.3)
        except RunFailed as e:
            print("  %s: ended all the same" % e, flush=True)
        self.end_by(copy, how, when, time.monotonic() + self.rng.uniform(*self.args.alive))

    def end_while_pacing(self, copy, how):
        """Ends the copy at a random moment of its pacing of the stored messages its log-in brought; False (no
        end) when it brought too few to pace for long."""
        handed_at, count = copy.connection.handouts[0]
        if count < self.args.min_stored:
            return False
        pacing = count * PACING_MS / 1000.0
        since = (now_ms() - handed_at) / 1000.0
        moment = self.rng.uniform(0.15, 0.8) * pacing
        self.end_by(copy, how, "pacing", time.monotonic() + max(0.2, moment - since))
        return True

    def clean_kinds(self, count):
        """The kinds of `count` clean ends, --end-kinds in turn."""
        return [self.args.end_kinds[i % len(self.args.end_kinds)] for i in range(count)]

    def plan_ends(self, kills, clean):
        """The run's kills and clean ends in a random order, each (how, when): a share of the kills and one of the
        clean ends (--pacing-share) fall during the pacing of stored messages, the rest on the live path."""
        ends = []
        for group in (["kill"] * kills, self.clean_kinds(clean)):
            pacing = int(round(len(group) * self.args.pacing_share))
            whens = ["pacing"] * pacing + ["live"] * (len(group) - pacing)
            self.rng.shuffle(whens)
            ends += list(zip(group, whens))
        self.rng.shuffle(ends)
        # The first log-in finds nothing stored: its end is one of the live path.
        if ends and ends[0][1] == "pacing":
            swap = next((j for j, (_, when) in enumerate(ends) if when == "live"), None)
            if swap is not None:
                ends[0], ends[swap] = ends[swap], ends[0]
        return ends

    def off_line(self, next_kind):
        low, high = self.args.long_offline if next_kind == "pacing" else self.args.short_offline
        self.wait_until(time.monotonic() + self.rng.uniform(low, high))

    def run_ends(self):
        ends = self.plan_ends(self.args.kills, self.args.clean_ends)
        copy = self.start_copy()
        self.start_burst(self.first_rate(len(ends)))
        i = 0
        while i < len(ends):
            began = time.monotonic()
            self.ends_left = len(ends) - i
            how, when = ends[i]
            if when == "live":
                self.end_on_live_path(copy, how)
            elif not self.end_while_pacing(copy, how):
                # Too few were stored to pace for long: this end goes on the live path, and the next live one
                # falls in the pacing instead, after a longer off-line period.
                later = [j for j in range(i + 1, len(ends)) if ends[j][1] == "live"]
                if later:
                    ends[later[0]] = (ends[later[0]][0], "pacing")
                ends[i] = (how, "live")
                self.end_on_live_path(copy, how, "live (too few stored to pace)")
            i += 1
            self.ends_left = len(ends) - i
            self.off_line(ends[i][1] if i < len(ends) else "live")
            copy = self.start_copy()
            self.cycle_times.append(time.monotonic() - began)

    def spread_rate(self, seconds):
        """The rate asked, else one that spreads the burst over about that many seconds."""
        if self.args.rate is not None:
            return self.args.rate
        return max(self.args.min_rate, int(self.args.messages / seconds))

    def run_lock(self):
        copy = self.start_copy()
        # The burst goes on through every lock, so that rows wait while each lasts.
        self.start_burst(self.spread_rate(sum(self.args.lock_seconds) * 1.5 + 30))
        for n, seconds in enumerate(self.args.lock_seconds):
            share = self.args.messages * (n + 1) // (3 * len(self.args.lock_seconds))
            self.wait("%d of the burst stored" % share, lambda: self.stored() >= share or self.burst.done, 600, 0.5)
            self.hold_database(seconds)
        for _ in range(self.args.kills):
            self.wait_until(time.monotonic() + self.rng.uniform(*self.args.alive))
            self.kill(copy, "live")
            self.off_line("live")
            copy = self.start_copy()

    def hold_database(self, seconds, during=None):
        """Another process's write lock on the database, held for the time asked (this script is that process);
        `during` runs while it is held."""
        db = sqlite3.connect(self.database, timeout=30, isolation_level=None)
        db.execute("BEGIN IMMEDIATE")
        until = time.monotonic() + seconds
        self.event(event="lock", seconds=seconds, burst_sent=self.arrived(), stored=self.stored())
        print("  the database is locked for %d s (burst: %d stored)" % (seconds, self.stored()), flush=True)
        try:
            if during:
                during()
            self.wait_until(until)
        finally:
            db.execute("ROLLBACK")
            db.close()
        self.event(event="unlock", burst_sent=self.arrived(), stored=self.stored())
        print("  the database is free again (burst: %d stored)" % self.stored(), flush=True)

    def database_rows(self, mark=None):
        """Rows of bob's table (of one message when a mark is given); None while the table cannot be read."""
        try:
            db = sqlite3.connect("file:%s?mode=ro" % self.database, uri=True, timeout=5)
            try:
                if mark is None:
                    return db.execute('SELECT COUNT(*) FROM "%s"' % PEER).fetchone()[0]
                return db.execute('SELECT COUNT(*) FROM "%s" WHERE MSG LIKE ?' % PEER, ("%%%s-%06d%%" % (MARK, mark),)).fetchone()[0]
            finally:
                db.close()
        except sqlite3.Error:
            return None

    # ---- a full disk ----

    def mount(self):
        """A tmpfs of --disk-mib on alice's user folder (or her data folder), made before the program's files."""
        target = os.path.join(self.home, "users", ACCOUNT) if self.args.full_at == "user" else self.data
        os.makedirs(target, exist_ok=True)
        size = self.args.disk_mib or (16 + self.args.messages * 3 // 1024)   # day file, database, spill file
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm,mode=0755" % size, "tmpfs", target],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise RunFailed("no tmpfs on %s (root is needed): %s" % (target, done.stdout.decode(errors="replace").strip()))
        self.mounted = target
        self.filler = os.path.join(target, "filler.bin")
        if self.scenario == "quitfull":
            # The program's log beside the tmpfs, not on it: its record of what it named lost at an end on the
            # full folder (the check reads it) is not itself lost for want of room.
            log = os.path.join(self.work, "alice-log")
            os.makedirs(log, exist_ok=True)
            os.symlink(log, os.path.join(target, "Log"))
        self.event(event="mount", folder=target, mib=size)

    def unmount(self):
        """Moves what the tmpfs holds to the disk beneath it (the check and the reader of the run find it there)."""
        if not self.mounted:
            return
        kept = tempfile.mkdtemp(prefix="tmpfs-", dir=self.work)
        if os.path.exists(self.filler):
            os.remove(self.filler)
        shutil.copytree(self.mounted, kept, symlinks=True, dirs_exist_ok=True)
        if subprocess.run(["umount", self.mounted]).returncode != 0:
            subprocess.run(["umount", "-l", self.mounted])
        for name in os.listdir(kept):
            shutil.move(os.path.join(kept, name), os.path.join(self.mounted, name))
        os.rmdir(kept)
        self.mounted = None

    def fill(self):
        """Writes the filler file on until the tmpfs takes no byte more; returns the bytes free after it."""
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        try:
            for size in (1 << 20, 1 << 16, 4096, 1):
                block = b"\xff" * size
                while True:
                    try:
                        if os.write(fd, block) <= 0:
                            break
                    except OSError:
                        break
        finally:
            os.close(fd)
        st = os.statvfs(self.mounted)
        return st.f_bavail * st.f_frsize

    def hold_full(self, seconds, when):
        """The folder full for the time asked: the filler topped up every half second (the program may free a
        little), then deleted."""
        free = self.fill()
        self.event(event="full", when=when, seconds=seconds, free=free, burst_sent=self.arrived(), stored=self.stored())
        print("  the folder is full for %d s (%s; %d bytes free; burst: %d stored)" % (seconds, when, free, self.stored()),
              flush=True)
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            self.wait_until(min(until, time.monotonic() + 0.5))
            self.fill()
        os.remove(self.filler)
        self.event(event="space", when=when, burst_sent=self.arrived(), stored=self.stored())
        print("  space again (burst: %d stored)" % self.stored(), flush=True)

    def run_full_disk(self):
        copy = self.start_copy()
        self.start_burst(self.spread_rate(60))
        # Live: the folder full while bob's messages come.
        self.wait("a tenth of the burst stored", lambda: self.stored() >= self.args.messages // 10 or self.burst.done, 600, 0.5)
        if self.args.full_when in ("both", "live"):
            self.hold_full(self.args.full_seconds, "live")
        # The pacing: off-line while the server keeps bob's messages, then the log-in's pacing of them while the
        # folder is full.
        self.end_quietly(copy)
        self.wait("%d messages kept by the server" % self.args.pacing_count,
                  lambda: len(self.still_kept()) >= self.args.pacing_count or self.burst.done, 600, 0.3)
        self.start_copy()
        if self.args.full_when in ("both", "pacing"):
            self.hold_full(self.args.full_seconds, "pacing")

    # ---- a recall and a hand edit while the database is held ----

    def run_recall_held(self):
        copy = self.start_copy()
        self.start_burst(self.spread_rate(20))
        early, late = self.args.messages // 4, self.args.messages * 3 // 4
        self.wait("message %d in the database" % early,
                  lambda: self.stored() >= self.args.messages // 3 and self.database_rows(early), 600, 0.5)

        def recall():
            # One whose row is in the database, one that comes while the lock lasts (sent once it went out):
            # the lock lasts until both went out, and a while after.
            self.burst.recall(early)
            self.burst.recall(late)
            self.wait("the recalls sent", lambda: {early, late} <= self.burst.recalled, self.args.burst_timeout, 0.3)
            self.event(event="recalls", marks=sorted(self.burst.recalled))
            print("  messages %d and %d recalled" % (early, late), flush=True)
            self.wait_until(time.monotonic() + min(5, self.args.held_seconds))
        self.hold_database(self.args.held_seconds, recall)
        try:
            self.wait("the recalled records out of the day files", lambda: not any(
                faultcheck.marks_in_day_files(self.days, self.journal)[m] for m in (early, late)), 60, 0.5)
        except RunFailed as e:
            print("  %s" % e, flush=True)
        marks = faultcheck.marks_in_day_files(self.days, self.journal)
        self.event(event="recalled", in_day_files=[m for m in (early, late) if marks[m]])

    def remove_record(self, mark):
        """Removes the record of the message from its day file, as a user with an editor would; with --edit
        same-length, changes one character of its text instead ("50%" becomes "51%"), the file's size kept."""
        needle = ("%s-%06d" % (MARK, mark)).encode()
        for path in sorted(glob.glob(os.path.join(self.days, "*.dat"))):
            with open(path, "rb") as f:
                data = f.read()
            at = data.find(needle)
            if at < 0:
                continue
            begin = data.rfind(faultcheck.BEGIN, 0, at)
            end = data.find(faultcheck.END, at)
            if begin < 0 or end < 0:
                continue
            end = data.find(b"\n", end)
            end = len(data) if end < 0 else end + 1
            if self.args.edit == "same-length":
                digit = data.find(b"50%", at, end)
                if digit < 0:
                    raise RunFailed("the record of message %d has no \"50%%\" to change" % mark)
                with open(path, "r+b") as f:
                    f.seek(digit + 1)
                    f.write(b"1")
                self.event(event="change", marks=[mark], file=os.path.basename(path), offset=digit + 1)
                print("  one character of message %d's record changed in %s by hand" % (mark, os.path.basename(path)), flush=True)
                return
            with open(path, "wb") as f:
                f.write(data[:begin] + data[end:])
            self.edited.add(mark)
            self.event(event="edit", marks=[mark], file=os.path.basename(path), offset=begin, size=end - begin)
            print("  the record of message %d removed from %s by hand" % (mark, os.path.basename(path)), flush=True)
            return
        raise RunFailed("message %d is in no day file to remove" % mark)

    def held_with_rows_waiting(self, after_end):
        """A copy takes the burst until message --messages/4 has its row; then another process holds the database
        while the burst goes on, the copy ends with rows waiting, and after_end(that message) runs, still held."""
        copy = self.start_copy()
        self.start_burst(self.spread_rate(20))
        target = self.args.messages // 4
        self.wait("message %d in the database" % target,
                  lambda: self.stored() >= self.args.messages // 3 and self.database_rows(target), 600, 0.5)

        def during():
            self.wait("two thirds of the burst in the day files",
                      lambda: self.stored() >= self.args.messages * 2 // 3 or self.burst.done, 600, 0.5)
            self.end_quietly(copy)
            after_end(target)
        self.hold_database(self.args.held_seconds, during)

    def run_edit_held(self):
        def edit(target):
            # The user edits the day file. A change that keeps the file's size is made once every row of the
            # file is in, before the last start (a file that has rows to put in is read again whatever changed).
            if self.args.edit == "same-length":
                self.changed_at_end = target
            else:
                self.remove_record(target)
        self.held_with_rows_waiting(edit)

    # ---- an import while the database is held ----

    def import_backup(self):
        """A backup of alice's users folder whose day files of bob hold what hers hold and --backup-records records
        more, imported as the program imports the folder an auto-login names."""
        backup_home = os.path.join(self.work, "backup")
        backup_days = os.path.join(backup_home, "users", ACCOUNT, "data", "usermessages", PEER)
        os.makedirs(backup_days)
        for path in glob.glob(os.path.join(self.days, "*.dat")):
            shutil.copy(path, backup_days)
        # Sent in the middle of the run so far: the merge puts them between the records that stand.
        ago = max(0, (now_ms() - self.began_ms) // 2000)
        subprocess.run([self.history_binary, "--home", backup_home, "--account", ACCOUNT, "prelude", PEER,
                        str(self.args.backup_records), str(ago)], stdout=subprocess.DEVNULL, check=True)
        self.history_tool("import", os.path.join(backup_home, "users"))
        self.event(event="import", records=self.args.backup_records, stored=self.stored())
        print("  a backup with %d records more imported" % self.args.backup_records, flush=True)

    def run_import_held(self):
        self.held_with_rows_waiting(lambda target: self.import_backup())

    # ---- a quit on a full disk ----

    def quit_full(self, copy, when, live):
        """The folder filled while the copy runs with nothing in its connection (the burst paused, all it sent
        stored); with `live`, a few of bob's messages more come (fewer than the program reads ahead), so that it
        holds them unwritten; then the copy is ended (SIGTERM) while the folder is full, and there is space
        again."""
        free = self.fill()
        self.event(event="full", when=when, seconds=0, free=free, burst_sent=self.arrived(), stored=self.stored())
        print("  the folder is full (%s; %d bytes free; burst: %d stored)" % (when, free, self.stored()), flush=True)
        if live:
            self.burst.set_rate(4)
            self.burst.resume()
            self.wait_until(time.monotonic() + 2.5)
            self.pause_burst()
        # A while for the program to read what came and to meet the full folder.
        self.wait_until(time.monotonic() + 2)
        self.fill()
        print("  the program is ended while the folder is full (burst: %d sent)" % self.arrived(), flush=True)
        self.end_copy(copy)
        os.remove(self.filler)
        self.event(event="space", when=when, burst_sent=self.arrived(), stored=self.stored())
        print("  space again (burst: %d stored)" % self.stored(), flush=True)

    def run_quit_full(self):
        rate = self.spread_rate(60)
        copy = self.start_copy()
        self.start_burst(rate)
        self.wait("a tenth of the burst stored", lambda: self.stored() >= self.args.messages // 10 or self.burst.done, 600, 0.5)
        self.pause_burst()
        self.settle(20)
        self.quit_full(copy, "live", True)
        # Off-line while the server keeps bob's messages; the log-in hands them out and the program is ended while
        # it paces them onto the full folder.
        self.burst.set_rate(rate)
        self.burst.resume()
        self.wait("%d messages kept by the server" % self.args.pacing_count,
                  lambda: len(self.still_kept()) >= self.args.pacing_count or self.burst.done, 600, 0.3)
        self.pause_burst()
        copy = self.start_copy()
        self.wait_until(time.monotonic() + self.args.pacing_count * PACING_MS / 1000.0 / 3)
        self.quit_full(copy, "pacing", False)
        self.burst.set_rate(rate)
        self.burst.resume()
        self.start_copy()

    def final_start(self):
        """One more start and clean end, once the database is free: what it did not take before, it takes now.
        Waits while its rows come nearer to the day files' records."""
        for copy in self.running():
            self.end_copy(copy)
        if self.changed_at_end is not None:
            # One start and end more, so that every row of the day file is in before the change.
            self.end_copy(self.start_copy())
            self.remove_record(self.changed_at_end)
        copy = self.start_copy()
        deadline = time.monotonic() + self.args.catch_up_timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            records = sum(faultcheck.marks_in_day_files(self.days, self.journal).values())
            rows = self.database_rows()
            if rows == records:
                break
            if rows != last:
                last, since = rows, time.monotonic()
            elif time.monotonic() - since > 15:
                break
            time.sleep(0.5)
        self.end_copy(copy)
        self.event(event="final", rows=self.database_rows(),
                   records=sum(faultcheck.marks_in_day_files(self.days, self.journal).values()))

    def run_two_copies(self):
        """Each round a copy starts beside the running one and logs in (the server logs the other out; it goes
        on running, off-line until its user answers, with what it holds), and one of the two is killed or ended
        cleanly: by a kick-off the copy that ran before (its box answered with Cancel), by a log-out the one
        started beside it, by a SIGTERM either."""
        ends = ["kill"] * self.args.kills + self.clean_kinds(self.args.clean_ends)
        self.rng.shuffle(ends)
        first = self.start_copy()
        self.start_burst(self.first_rate(len(ends)))
        for n, how in enumerate(ends):
            began = time.monotonic()
            self.ends_left = len(ends) - n
            self.wait_until(time.monotonic() + self.rng.uniform(*self.args.alive))
            second = self.start_copy(whole_log_in=False)
            print("  copy %d started beside copy %d" % (second.number, first.number), flush=True)
            self.wait_until(time.monotonic() + self.rng.uniform(*self.args.alive))
            ends_first = how == "kickoff" or (how != "logout" and self.rng.random() < 0.5)
            which = "the copy that ran before" if ends_first else "the copy started beside it"
            if how == "kill":
                self.kill(first if ends_first else second, which)
            else:
                self.end_cleanly(first if ends_first else second, how, which, kicked=ends_first)
            if ends_first:
                first = second
            self.ends_left = len(ends) - n - 1
            self.cycle_times.append(time.monotonic() - began)

    def first_rate(self, cycles):
        """The burst's rate at its start: the one asked, else the burst spread over the kills and clean ends to
        come."""
        if self.args.rate is not None:
            return self.args.rate
        self.ends_left = cycles
        self.rate = max(self.args.min_rate, int(self.args.messages * 0.9 / (cycles * self.args.cycle_guess * 1.3))) if cycles else 0
        return self.rate

    # ---- the end ----

    def handed_to_running(self):
        marks = set()
        for copy in self.running():
            ports = copy.ports(self.gateway)
            for c in self.journal.connections.values():
                if c.account == ACCOUNT.encode() and c.opened >= copy.started - 1000 and c.port in ports:
                    marks.update(m for m, _ in c.handed)
        return marks

    def still_kept(self):
        return [m for m in self.journal.sent_order if (self.journal.trail.get(m) or [("kept",)])[-1][0] == "kept"]

    def settle(self, stall=None):
        """Waits until the running copies have stored all the server handed them, while they make progress
        (nothing new stored for `stall` seconds ends the wait)."""
        stall = stall or self.args.stall_timeout
        last, stalled_since = -1, time.monotonic()
        while True:
            self.read_journal()
            marks = faultcheck.marks_in_day_files(self.days, self.journal)
            gone = self.journal.recalled() | self.edited
            waiting = [m for m in self.handed_to_running() if not marks[m] and m not in gone]
            if not waiting:
                return True
            if len(marks) != last:
                last, stalled_since = len(marks), time.monotonic()
            elif time.monotonic() - stalled_since > stall:
                print("  %d messages handed to the running copy are not stored, and nothing was stored for %d s" % (
                    len(waiting), stall), flush=True)
                return False
            time.sleep(0.5)

    def logged_in(self, copy):
        """Whether the copy holds a logged-in connection now (it may have logged in again since its start)."""
        if not copy.alive():
            return False
        with self.lock:
            owned = {p for p, pid in self.port_owner.items() if pid == copy.pid}
        return any(c.port in owned and c.login and c.closed is None and c.opened >= copy.started
                   for c in self.journal.connections.values() if c.account == ACCOUNT.encode())

    def finish(self):
        self.ends_left = None
        self.read_journal()
        if not any(self.logged_in(c) for c in self.running()):
            # Logged out by a copy since killed: the rest of the burst goes to a copy that is logged in.
            for copy in self.running():
                self.end_copy(copy)
            self.start_copy()
        self.burst.set_rate(0)
        self.wait("the end of the burst", lambda: self.burst.done, self.args.burst_timeout, 0.5)
        self.wait("the server's reading of the burst", lambda: len(self.journal.sent_order) >= self.burst.sent,
                  self.args.burst_timeout, 0.5)
        for _ in range(4):
            self.settle()
            if not self.still_kept():
                break
            # Kept by the server after the running copy's log-in took the stored ones: a new log-in takes them.
            for copy in self.running():
                self.end_copy(copy)
            self.start_copy()
        for copy in self.running():
            self.end_copy(copy)
        self.event(event="ended", burst_sent=self.arrived())

    def stop(self):
        for copy in self.copies:
            if copy.alive():
                copy.proc.send_signal(signal.SIGKILL)
                copy.proc.wait()
        for pid in self.restarts():
            os.kill(pid, signal.SIGKILL)
        if self.burst:
            self.burst.stop()
        if self.server and self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            try:
                self.server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()

    def execute(self):
        if os.path.isdir(self.work) and os.listdir(self.work):
            # A folder of an earlier run is made anew; any other folder is not this script's to empty.
            if not os.path.exists(os.path.join(self.work, "events.jsonl")):
                raise RunFailed("%s is not empty and holds no earlier run" % self.work)
            # A tmpfs an interrupted run left on its user folder goes first.
            with open("/proc/mounts") as f:
                left = [line.split()[1] for line in f if line.split()[1].startswith(os.path.abspath(self.work) + "/")]
            for folder in sorted(left, reverse=True):
                subprocess.run(["umount", "-l", folder])
            shutil.rmtree(self.work)
        os.makedirs(self.work, exist_ok=True)
        print("%s: %d messages, work folder %s" % (self.scenario, self.args.messages, self.work), flush=True)
        began = time.monotonic()
        watcher = threading.Thread(target=self.watch_ports, daemon=True)
        try:
            if self.args.clean_ends and {"logout", "kickoff"} & set(self.args.end_kinds):
                self.desktop = Desktop(self.work)
            self.start_server()
            watcher.start()
            if self.scenario in ("stamps", "nostamps"):
                self.run_ends()
            elif self.scenario == "dblock":
                self.run_lock()
            elif self.scenario == "fulldisk":
                self.run_full_disk()
            elif self.scenario == "recall-held":
                self.run_recall_held()
            elif self.scenario == "edit-held":
                self.run_edit_held()
            elif self.scenario == "import-held":
                self.run_import_held()
            elif self.scenario == "quitfull":
                self.run_quit_full()
            else:
                self.run_two_copies()
            self.finish()
            if self.scenario in FINAL_START:
                self.final_start()
        finally:
            self.watching.set()
            if watcher.is_alive():
                watcher.join()
            self.stop()
            if self.desktop:
                self.desktop.stop()
            self.unmount()
        result = faultcheck.run_check(self.journal_path, self.home, self.events_path, ACCOUNT, PEER, MARK)
        result["seconds"] = int(time.monotonic() - began)
        with open(os.path.join(self.work, "result.json"), "w") as f:
            json.dump(result, f, indent=1)
        return result


SCENARIOS = ("stamps", "nostamps", "dblock", "twocopies", "fulldisk", "recall-held", "edit-held", "import-held", "quitfull")
ALIASES = {"kills": "stamps"}
DEFAULT_KILLS = {"stamps": 15, "nostamps": 15, "dblock": 0, "twocopies": 6, "fulldisk": 0, "recall-held": 0, "edit-held": 0,
                 "import-held": 0, "quitfull": 0}
DEFAULT_CLEAN_ENDS = {"stamps": 15, "nostamps": 15, "twocopies": 6}   # the others end with nothing under way
END_KINDS = ("term", "logout", "kickoff")
DEFAULT_MESSAGES = {"recall-held": 2000, "edit-held": 2000, "import-held": 2000, "quitfull": 6000}     # the rest 30,000
FINAL_START = ("dblock", "fulldisk", "recall-held", "edit-held", "import-held", "quitfull")


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog=__doc__.split("\n\n", 1)[1])
    p.add_argument("scenario", choices=SCENARIOS + tuple(ALIASES) + ("all",))
    p.add_argument("--messages", type=int, help="messages of the burst (30,000; recall-held, edit-held 2,000)")
    p.add_argument("--kills", type=int, help="kills (stamps, nostamps 15; twocopies 6; the others 0)")
    p.add_argument("--clean-ends", type=int, help="clean ends at random moments (stamps, nostamps 15; twocopies 6; "
                                                  "the others none)")
    p.add_argument("--end-kinds", default=",".join(END_KINDS),
                   help="the clean ends' kinds, in turn: term, logout, kickoff (all three)")
    p.add_argument("--pacing-share", type=float, default=1 / 3,
                   help="share of the kills, and of the clean ends, during the pacing (a third)")
    p.add_argument("--lock-seconds", help="dblock: how long the database is held, each lock in turn (20,120)")
    p.add_argument("--held-seconds", type=float, help="recall-held, edit-held: how long the database is held (20)")
    p.add_argument("--full-seconds", type=float, help="fulldisk: how long the folder stays full each time (10)")
    p.add_argument("--start", choices=("login", "conversion", "earlier"), default="login",
                   help="where alice's database comes from: her first log-in, the conversion, an earlier build (login)")
    p.add_argument("--prelude", type=int, help="--start conversion, earlier: bob's records before the run (300)")
    p.add_argument("--unput", type=int, default=20, help="--start earlier: the last records whose rows are not in (20)")
    p.add_argument("--edit", choices=("remove", "same-length"), default="remove",
                   help="edit-held: remove the record, or change one character of it (remove)")
    p.add_argument("--backup-records", type=int, default=50, help="import-held: the backup's records more (50)")
    p.add_argument("--full-at", choices=("user", "data"), default="user",
                   help="fulldisk: the folder on the tmpfs, alice's user folder or her data folder (user)")
    p.add_argument("--full-when", choices=("both", "live", "pacing"), default="both",
                   help="fulldisk: full while the burst comes live, while the log-in paces, or both (both)")
    p.add_argument("--disk-mib", type=int, help="fulldisk: the tmpfs's size (16 MiB and 3 KiB a message)")
    p.add_argument("--pacing-count", type=int, help="fulldisk: stored messages the server keeps for the log-in "
                                                    "whose pacing meets the full folder (1,500)")
    p.add_argument("--rate", type=int, help="bob's messages a second (default: spread over the kills; dblock: "
                                            "over the locks; fulldisk: over a minute; recall-held, edit-held: "
                                            "over 20 s)")
    p.add_argument("--seed", default=str(int(time.time())), help="the random moments' seed (default: the clock)")
    p.add_argument("--build", default=os.path.join(ROOT, "build", "rel"), help="the build folder (build/rel)")
    p.add_argument("--work", help="the work folder (default: a new one under build/faultrun)")
    p.add_argument("--smoke", action="store_true", help="a short run: 400 messages, 2 kills, 3 clean ends")
    p.add_argument("--verbose", action="store_true", help="print every event")
    p.add_argument("--echo-every", type=int, default=1, help="an echo request after every N messages (1)")
    a = p.parse_args(argv)
    a.end_kinds = [k for k in a.end_kinds.split(",") if k]
    if not a.end_kinds or set(a.end_kinds) - set(END_KINDS):
        p.error("--end-kinds takes term, logout and kickoff")
    a.alive = (1.0, 5.0)             # seconds a copy runs before a kill on the live path
    a.short_offline = (0.3, 1.5)     # seconds off-line before a start whose kill is on the live path
    a.long_offline = (2.5, 4.5)      # before a start whose kill falls in the pacing of what was stored meanwhile
    a.min_stored = 60                # fewer stored messages are paced too quickly for a kill among them
    a.min_rate = 20
    a.cycle_guess = 8.0
    a.login_timeout = 120
    a.end_timeout = 180
    a.stall_timeout = 90
    a.burst_timeout = 1800
    a.catch_up_timeout = 300
    a.lock_seconds = [float(v) for v in (a.lock_seconds or ("3,6" if a.smoke else "20,120")).split(",") if v]
    a.held_seconds = a.held_seconds if a.held_seconds is not None else (6 if a.smoke else 20)
    a.full_seconds = a.full_seconds if a.full_seconds is not None else (4 if a.smoke else 10)
    a.pacing_count = a.pacing_count if a.pacing_count is not None else (100 if a.smoke else 1500)
    a.prelude = a.prelude if a.prelude is not None else (50 if a.smoke else 300)
    if a.smoke:
        a.messages = min(a.messages, 400) if a.messages else 400
        a.alive, a.short_offline, a.long_offline, a.min_stored = (0.5, 1.5), (0.2, 0.5), (1.5, 2.0), 10
        a.min_rate, a.cycle_guess = 10, 4.0
    return a


def main(argv):
    args = parse(argv)
    scenarios = SCENARIOS if args.scenario == "all" else (ALIASES.get(args.scenario, args.scenario),)
    base = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="faultrun-", dir=_made(os.path.join(ROOT, "build", "faultrun")))
    for binary in ("velinta", "velinta-peer", "velinta-burst", "velinta-history"):
        if not os.access(os.path.join(args.build, "bin", binary), os.X_OK):
            print("faultrun: %s/bin/%s is missing: build the targets velinta, velinta-peer, velinta-burst and "
                  "velinta-history" % (args.build, binary))
            return 2
    rows, status = [], 0
    print("seed %s" % args.seed, flush=True)
    for scenario in scenarios:
        run_args = argparse.Namespace(**vars(args))
        if run_args.kills is None:
            run_args.kills = min(DEFAULT_KILLS[scenario], 2) if args.smoke else DEFAULT_KILLS[scenario]
        if scenario not in DEFAULT_CLEAN_ENDS:
            run_args.clean_ends = 0
        elif run_args.clean_ends is None:
            run_args.clean_ends = min(DEFAULT_CLEAN_ENDS[scenario], 3) if args.smoke else DEFAULT_CLEAN_ENDS[scenario]
        if run_args.messages is None:
            run_args.messages = DEFAULT_MESSAGES.get(scenario, 30000)
        run = Run(run_args, scenario, os.path.join(base, scenario) if len(scenarios) > 1 else base)
        try:
            result = run.execute()
        except RunFailed as e:
            print("%s: the run could not be carried out: %s" % (scenario, e), flush=True)
            status = 2
            continue
        rows.append((scenario if args.start == "login" else "%s from %s" % (scenario, args.start), result))
        print(faultcheck.details(result), flush=True)
        if not result["holds"] and status == 0:
            status = 1
    table = "\n".join([faultcheck.summary_header()] + [faultcheck.summary_row(name, r) for name, r in rows])
    with open(os.path.join(base, "summary.md"), "w") as f:
        f.write("seed %s, %s\n\n%s\n" % (args.seed, " ".join(argv), table))
    print("\n" + table)
    print("\nwork folder: %s" % base)
    return status


def _made(path):
    os.makedirs(path, exist_ok=True)
    return path


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
