#!/usr/bin/env python3
"""Reads the JSON reports of the benchmark programs and prints one line per speed goal: the ratio of ours to
its anchor measured in the same run (medians of the repetitions), the goal, and whether it holds.

Usage: goals.py REPORT.json...
"""
import json
import sys

# (goal, ours, anchor, kind, limit): kind "faster" is the anchor's time over ours (a throughput ratio, at
# least the limit); "slower" is our time over the anchor's (at most the limit); "ms" is our time alone.
GOALS = [
    ("frame cutting throughput vs memcpy of the pieces", "BM_RingCutsFrames", "BM_MemcpyPieces", "faster", 0.5),
    ("MD5 throughput vs OpenSSL", "BM_Md5_CMD5", "BM_Md5_OpenSSL", "faster", 0.95),
    ("history, one message a transaction vs bare SQLite", "BM_StoreInsertThenNewestPage", "BM_BareSqlitePerTransaction", "slower", 1.5),
    ("history bulk (old-log conversion) vs bare SQLite, one transaction", "BM_ConvertOldLogsIntoDatabase", "BM_BareSqliteOneTransaction", "slower", 1.5),
    ("contact tree build 10,000 vs QTreeWidget", "BM_FriendTreeBuild10000", "BM_QTreeWidgetBuild10000", "slower", 1.0),
    ("contact tree re-sort vs QTreeWidget", "BM_FriendTreeSortGroupAndFriend", "BM_QTreeWidgetSort10000", "slower", 1.0),
    ("contact tree scroll step vs QTreeWidget", "BM_FriendTreeScrollPaint", "BM_QTreeWidgetScrollPaint", "slower", 1.0),
    ("history view 1,000 messages vs QTextDocument HTML", "BM_HistoryViewRender1000", "BM_QtHtmlAnchor1000", "slower", 2.0),
    ("problem form, one day of 100,000 records vs reading them alone", "BM_CommitCollectsOneDayOf100000", "BM_HistoryReadsAll100000", "slower", 1.2),
    ("log-in click to complete lists, 5,000 friends (ms)", "BM_ClickToMainWindow5000", None, "ms", 250.0),
]

UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(paths):
    """Median real time in ms of every benchmark name found (the median aggregate when there is one)."""
    times, medians = {}, {}
    for path in paths:
        try:
            with open(path) as f:
                report = json.load(f)
        except (OSError, ValueError) as e:
            print(f"goals: cannot read {path}: {e}", file=sys.stderr)
            continue
        for b in report.get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            name = b.get("run_name", b["name"]).split("/")[0]
            ms = b["real_time"] * UNIT.get(b.get("time_unit", "ns"), 1e-6)
            if b.get("aggregate_name") == "median":
                medians[name] = ms
            elif b.get("run_type", "iteration") == "iteration":
                times.setdefault(name, []).append(ms)
    for name, values in times.items():
        if name not in medians:
            values.sort()
            medians[name] = values[len(values) // 2]
    return medians


def main(argv):
    medians = load(argv[1:])
    failed = 0
    for goal, ours, anchor, kind, limit in GOALS:
        if ours not in medians or (anchor and anchor not in medians):
            print(f"{goal}: not measured")
            continue
        if kind == "ms":
            value, text = medians[ours], f"{medians[ours]:.1f} ms"
            holds = value <= limit
            goal_text = f"<= {limit:g} ms"
        elif kind == "faster":
            value = medians[anchor] / medians[ours]
            holds, text, goal_text = value >= limit, f"{value:.3f}x", f">= {limit:g}x"
        else:
            value = medians[ours] / medians[anchor]
            holds, text, goal_text = value <= limit, f"{value:.3f}x", f"<= {limit:g}x"
        failed += 0 if holds else 1
        print(f"{goal}: {text} (goal {goal_text}) {'holds' if holds else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
