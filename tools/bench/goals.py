#!/usr/bin/env python3
"""Reads the JSON reports of the benchmark programs and prints one line per speed goal: the ratio of ours to
its anchor measured in the same run (medians of the repetitions), the goal, and whether it holds.

Usage: goals.py REPORT.json...
"""
import json
import sys

# (goal, ours, anchor, kind, limit[, cpu]): kind "faster" is the anchor's time over ours (a throughput ratio,
# at least the limit); "slower" is our time over the anchor's (at most the limit; a limit of None only prints
# it); "ms" is our time alone;
# "heap" is our heap held over the anchor's (the counter heap_KiB, at most the limit; a limit of None only
# prints it); "growth" is our time per friend at the larger size over the same at the smaller (at most the
# limit: linear stays near 1);
# "heapgrowth" the same of the heap held per friend; "mib" is our resident memory alone (the anchor's, when
# one is named, printed beside it); "peak" is the peak resident memory one run adds to an idle child's
# (peak_MB less idle_MB), ours over the anchor's (at most the limit); "share" is the benchmark's own counter
# paced_share (the time a pacing allows over the time taken, measured in the same run; at least the limit).
# cpu: both run on the benchmark's own thread alone, so the ratio of their CPU times is printed beside the
# ratio of wall times (a loaded machine moves wall medians, hardly CPU times). The wall ratio decides.
# CHILD_CPU in that place: both time a child process, whose CPU time (all its threads, counter child_cpu_ms)
# the benchmark reports; the ratio of those is printed beside the wall ratio. The wall ratio decides.
# A name may carry the benchmark's arguments ("BM_X/1920/1080").
CPU = True
CHILD_CPU = "child"
GOALS = [
    ("frame cutting throughput vs memcpy of the pieces", "BM_RingCutsFrames", "BM_MemcpyPieces", "faster", 0.5, CPU),
    ("MD5 throughput vs OpenSSL", "BM_Md5_CMD5", "BM_Md5_OpenSSL", "faster", 0.95, CPU),
    ("history, one message a transaction vs bare SQLite", "BM_StoreInsertThenNewestPage", "BM_BareSqlitePerTransaction", "slower", 1.5),
    ("history bulk (old-log conversion, day files days old) vs bare SQLite, one transaction", "BM_ConvertOldLogsIntoDatabase",
     "BM_BareSqliteOneTransaction", "slower", 1.5),
    ("history bulk (old-log conversion, day files written a moment before) vs bare SQLite, one transaction",
     "BM_ConvertLogsWrittenJustBeforeIntoDatabase", "BM_BareSqliteOneTransaction", "slower", 1.5),
    ("messages stored per second as the program receives a 3,000-message burst, history database on vs off",
     "BM_StoreReceivedBurstDatabaseOn", "BM_StoreReceivedBurstDatabaseOff", "faster", 0.5),
    ("contact tree build 10,000 vs QTreeWidget", "BM_FriendTreeBuild10000", "BM_QTreeWidgetBuild10000", "slower", 1.0, CPU),
    ("contact tree heap held, 10,000 vs QTreeWidget", "BM_FriendTreeBuild10000", "BM_QTreeWidgetBuild10000", "heap", 1.0),
    ("contact tree build growth per friend, 1,000 to 20,000", "BM_FriendTreeBuild20000", "BM_FriendTreeBuild1000", "growth", 1.5),
    ("contact tree heap growth per friend, 1,000 to 20,000", "BM_FriendTreeBuild20000", "BM_FriendTreeBuild1000", "heapgrowth", 1.5),
    ("contact tree refresh after 1,000 presence changes vs QTreeWidget sortItems", "BM_FriendTreeRefreshAfter1000Changes", "BM_QTreeWidgetSort10000", "slower", 1.0, CPU),
    ("contact tree grouped re-sort vs QTreeWidget sortItems", "BM_FriendTreeSortGroupAndFriend", "BM_QTreeWidgetSort10000", "slower", 1.0, CPU),
    ("contact tree scroll step vs QTreeWidget", "BM_FriendTreeScrollPaint", "BM_QTreeWidgetScrollPaint", "slower", 1.0, CPU),
    ("history view 1,000 messages vs QTextDocument HTML", "BM_HistoryViewRender1000", "BM_QtHtmlAnchor1000", "slower", 2.0, CPU),
    ("history view heap held, 1,000 messages vs QTextDocument HTML", "BM_HistoryViewRender1000", "BM_QtHtmlAnchor1000", "heap", None),
    ("chat window, 1,000 received messages shown one by one and painted, vs a QTextEdit appending them as HTML and repainting",
     "BM_ChatWindowReceive1000", "BM_QTextEditAppendAnchor1000", "slower", 1.5, CPU),
    ("chat window heap held after 1,000 received messages vs the QTextEdit's", "BM_ChatWindowReceive1000", "BM_QTextEditAppendAnchor1000", "heap", 3.0),
    ("chat window 查看更多记录 (show more), 1,000 records vs the same records into a QTextDocument at once",
     "BM_ChatWindowShowMore1000", "BM_QTextDocumentAtOnce1000", "slower", 2.0, CPU),
    ("main window friend search, 5,000 friends, one key, vs the search plus a QTreeWidget showing its rows",
     "BM_MainWindowSearchFriend", "BM_SearchPlusQTreeWidget", "slower", 2.0, CPU),
    ("main window friend search vs the data manager's search alone", "BM_MainWindowSearchFriend", "BM_DataManagerSearchAlone", "slower", None, CPU),
    ("screen capture repaint before a selection, 1920x1080, vs a bare drawImage of the screen",
     "BM_CaptureRepaintBeforeSelection/1920/1080", "BM_BarePainterDrawImage/1920/1080", "slower", 2.0, CPU),
    ("screen capture repaint before a selection, 3840x2160, vs a bare drawImage of the screen",
     "BM_CaptureRepaintBeforeSelection/3840/2160", "BM_BarePainterDrawImage/3840/2160", "slower", None, CPU),
    ("history search, 1,000,000 rows in 100 conversations, 1% matching, vs a bare SQLite program's LIKE",
     "BM_SearchDatabase", "BM_BareSqliteLike", "slower", 2.0, CPU),
    ("history search peak memory added vs the bare SQLite program's", "BM_SearchDatabase", "BM_BareSqliteLike", "peak", 2.0),
    ("problem form, one day of 100,000 records vs reading them alone", "BM_CommitCollectsOneDayOf100000", "BM_HistoryReadsAll100000", "slower", 1.2, CPU),
    ("batch message to 2,000 friends up to 发送完成！ vs the 2,000 history writes alone", "BM_GroupMsgSend2000", "BM_GroupMsgHistoryWrites2000", "slower", 2.0),
    ("file transfer, newer protocol, 5 parts, pacing on: the share of what the pacing allows", "BM_PacedTransfer/5/256", None, "share", 0.95),
    ("file between two clients' chat windows through the test file server, progress shown: the share of what the pacing allows",
     "BM_ChatWindowFileBetweenClients/8", None, "share", 0.8),
    ("file transfer, newer protocol, 5 parts, pacing off, vs a plain TCP file-to-file copy over loopback",
     "BM_FileServer200MiB", "BM_TcpLoopbackFileCopy200MiB", "faster", 0.25),
    ("stored messages, 30,000 through the pacer's queue written through to its file, pushed, noted and marked done (ms; at most "
     "a five-hundredth of the 600,000 their pacing takes)", "BM_KeepMsgBurstPushedAndDoneWithFile", None, "ms", 1200.0),
    ("stored messages through the pacer's queue, written through to its file vs in memory only",
     "BM_KeepMsgBurstPushedAndDoneWithFile", "BM_KeepMsgBurstPushedAndDoneInMemory", "slower", None),
    ("log-in click to complete lists, 5,000 friends (ms)", "BM_ClickToMainWindow5000", None, "ms", 250.0),
    ("resident memory with the main window up, 5,000 friends (MiB)", "BM_ClickToMainWindow5000", None, "mib", 60.0),
    ("log-in window, exec to first paint, vs a Qt window with its texts and picture", "BM_ExecToLoginWindow",
     "BM_ExecToQtLoginWindow", "slower", 1.1, CHILD_CPU),
    ("log-in window, exec to first paint, vs a bare Qt window", "BM_ExecToLoginWindow", "BM_ExecToBareQtWindow", "slower", None),
    ("resident memory at the log-in window (MiB)", "BM_ExecToLoginWindow", "BM_ExecToBareQtWindow", "mib", 35.0),
]

UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


# Counters read besides the times: heap held (KiB) and resident memory (KiB).
COUNTERS = ("heap_KiB", "rss_kb_with_main_window", "rss_kb_at_window", "peak_MB", "idle_MB", "paced_share",
            "child_cpu_ms")

# Friends in the growth benchmarks, by name.
SIZES = {"BM_FriendTreeBuild1000": 1000, "BM_FriendTreeBuild20000": 20000}


# Parts of a run name that are the benchmark's settings, not its arguments.
SETTINGS = ("iterations:", "repeats:", "min_time:", "min_warmup_time:", "threads:", "real_time", "process_time",
            "manual_time")


def base_name(run_name):
    """The benchmark's name with its arguments ("BM_X/1920/1080"), without its settings."""
    return "/".join(p for p in run_name.split("/") if not p.startswith(SETTINGS))


def median_of(found):
    found.sort()
    return found[len(found) // 2]


def load(paths):
    """Median real and CPU times in ms of every benchmark found (the median aggregate when there is one),
    the median of each counter in COUNTERS the benchmark reports, and the runs that failed (name -> their
    error messages)."""
    runs, medians, failed = {}, {}, {}     # name -> [(real, cpu)], name -> (real, cpu), name -> [message]
    values, counters = {}, {}
    for path in paths:
        try:
            with open(path) as f:
                report = json.load(f)
        except (OSError, ValueError) as e:
            print(f"goals: cannot read {path}: {e}", file=sys.stderr)
            continue
        for b in report.get("benchmarks", []):
            name = base_name(b.get("run_name", b["name"]))
            if b.get("error_occurred"):
                failed.setdefault(name, []).append(b.get("error_message", ""))
                continue
            unit = UNIT.get(b.get("time_unit", "ns"), 1e-6)
            times = (b["real_time"] * unit, b.get("cpu_time", 0.0) * unit)
            if b.get("aggregate_name") == "median":
                medians[name] = times
                for c in COUNTERS:
                    if c in b:
                        counters[(name, c)] = b[c]
            elif b.get("run_type", "iteration") == "iteration":
                runs.setdefault(name, []).append(times)
                for c in COUNTERS:
                    if c in b:
                        values.setdefault((name, c), []).append(b[c])
    for name, found in runs.items():
        if name not in medians:
            medians[name] = (median_of([t[0] for t in found]), median_of([t[1] for t in found]))
    for key, found in values.items():
        if key not in counters:
            counters[key] = median_of(found)
    heaps = {name: v for (name, c), v in counters.items() if c == "heap_KiB"}
    rss = {name: v / 1024.0 for (name, c), v in counters.items() if c in ("rss_kb_with_main_window", "rss_kb_at_window")}
    peaks = {name: v - counters.get((name, "idle_MB"), 0.0) for (name, c), v in counters.items() if c == "peak_MB"}
    shares = {name: v for (name, c), v in counters.items() if c == "paced_share"}
    child_cpus = {name: v for (name, c), v in counters.items() if c == "child_cpu_ms"}
    return medians, heaps, rss, peaks, shares, child_cpus, failed


def main(argv):
    medians, heaps, rss, peaks, shares, child_cpus, failed = load(argv[1:])
    walls = {name: t[0] for name, t in medians.items()}
    for entry in GOALS:
        goal, ours, anchor, kind, limit = entry[:5]
        cpu = len(entry) > 5 and entry[5]
        cpus = child_cpus if cpu == CHILD_CPU else {name: t[1] for name, t in medians.items()}
        source = (heaps if kind in ("heap", "heapgrowth") else rss if kind == "mib" else peaks if kind == "peak"
                  else shares if kind == "share" else walls)
        # A run that failed did not do what is measured (a benchmark fails its run when the work was not done
        # whole): the others' median would hide it.
        broken = [(name, failed[name]) for name in (ours, anchor) if name in failed]
        if broken:
            print(f"{goal}: not measured (" + "; ".join(
                f"{len(errors)} run{'s' if len(errors) > 1 else ''} of {name} failed: {errors[0]}" for name, errors in broken) + ")")
            continue
        if ours not in source or (anchor and anchor not in source) or not source.get(anchor, 1):
            print(f"{goal}: not measured")
            continue
        note = ""
        if kind == "heap":
            value = source[ours] / source[anchor]
            text = f"{value:.3f}x ({source[ours]:.0f} KiB vs {source[anchor]:.0f} KiB)"
            if limit is None:
                print(f"{goal}: {text} (no goal)")
                continue
            holds, goal_text = value <= limit, f"<= {limit:g}x"
        elif kind == "peak":
            value = source[ours] / source[anchor]
            holds, goal_text = value <= limit, f"<= {limit:g}x"
            text = f"{value:.3f}x ({source[ours]:.1f} MB vs {source[anchor]:.1f} MB)"
        elif kind in ("growth", "heapgrowth"):
            value = (source[ours] / SIZES[ours]) / (source[anchor] / SIZES[anchor])
            holds, text, goal_text = value <= limit, f"{value:.3f}x", f"<= {limit:g}x"
        elif kind == "mib":
            value = source[ours]
            holds, text, goal_text = value <= limit, f"{value:.1f} MiB", f"<= {limit:g} MiB"
            if anchor:
                text += f" ({anchor}: {source[anchor]:.1f} MiB)"
        elif kind == "share":
            value = source[ours]
            holds, text, goal_text = value >= limit, f"{value:.3f}", f">= {limit:g}"
        elif kind == "ms":
            value, text = walls[ours], f"{walls[ours]:.1f} ms"
            holds = value <= limit
            goal_text = f"<= {limit:g} ms"
        elif kind == "faster":
            value = walls[anchor] / walls[ours]
            holds, text, goal_text = value >= limit, f"{value:.3f}x", f">= {limit:g}x"
            if cpu and cpus.get(ours):
                ratio = cpus[anchor] / cpus[ours]
                note = f", CPU {ratio:.3f}x" + ("" if holds or ratio < limit else "; holds on CPU time")
        else:
            value = walls[ours] / walls[anchor]
            text = f"{value:.3f}x ({walls[ours]:.1f} ms vs {walls[anchor]:.1f} ms)"
            if cpu and cpus.get(anchor):
                ratio = cpus[ours] / cpus[anchor]
                note = f", CPU {ratio:.3f}x" + ("" if limit is None or value <= limit or ratio > limit else "; holds on CPU time")
            if limit is None:
                print(f"{goal}: {text}{note} (no goal)")
                continue
            holds, goal_text = value <= limit, f"<= {limit:g}x"
        print(f"{goal}: {text}{note} (goal {goal_text}) {'holds' if holds else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
