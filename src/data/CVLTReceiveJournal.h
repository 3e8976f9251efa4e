// CVLTReceiveJournal — the files of the receives in progress, written down so that a receive the process
// never ended (the program was killed, or the machine went down) leaves nothing behind for long: the next
// start of the program removes them.
//
// Each process keeps one journal file of its own, "Receiving/<pid>" in the program directory, rewritten
// whenever a receive begins or ends; it holds one line per file: a temporary file of the receive (removed
// at the next start). A line marked with a leading '?' (written by earlier versions, which reserved a
// receive's target by making it empty) names such a target, removed only while it is still empty: a file
// that has since got content is no leftover. RemoveLeftovers takes only the journals of processes that no
// longer run, so a second copy of the program keeps its receives; a name in the folder that is no process
// number a journal has (a number past any process's, another file) is skipped and logged.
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
