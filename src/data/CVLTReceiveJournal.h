// CVLTReceiveJournal — the files of the receives in progress, written down so that a receive the process
// never ended (the program was killed, or the machine went down) leaves nothing behind for long: the next
// start of the program removes them.
//
// Each process keeps one journal file of its own, "Receiving/<pid>" in the program directory, rewritten
// whenever a receive begins or ends; it holds one line per file: a part file of the receive (removed at the
// next start). RemoveLeftovers takes only the journals of processes that no longer run, so a second copy of
// the program keeps its receives; a name in the folder that is no process number a journal has (a number
// past any process's, another file) is skipped and logged. A journal made by hand or damaged removes nothing
// else: only a plain file of this user with a part's form and a whole path goes; every other line (such as
// an empty target an earlier version reserved, marked with '?') is left and logged. The first look comes
// before the log-in opens a log: its lines are logged by the next look that finds one.
//
// Paths are the program's (GBK). Threads: any; one lock guards the process's journal.
#pragma once

#include <string>
#include <vector>

class CVLTReceiveJournal {
public:
    // A receive under `key` writes these temporary files.
    static void Begin(const std::string& key, const std::vector<std::string>& temporary);
    // The receive ended (whole, failed or stopped) and has dealt with its files.
    static void End(const std::string& key);
    // At start-up and at each log-in (a log-out's new process starts while the old one still ends): the files
    // of receives that ended with their process are removed. The number of files removed.
    static int RemoveLeftovers();
};
