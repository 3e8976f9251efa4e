// CVLTReceiveJournal — the files of the receives in progress, written down so that a receive the process
// never ended (the program was killed, or the machine went down) leaves nothing behind for long: the next
// start of the program removes them.
//
// Each process keeps one journal file of its own, "Receiving/<pid>" in the program directory, rewritten
// whenever a receive begins or ends; it holds one line per file: a temporary file of the receive (removed
// at the next start), or, marked with a leading '?', the target the receive reserved (removed only while it
// is still empty: a file that has since got content is no leftover). RemoveLeftovers takes only the journals
// of processes that no longer run, so a second copy of the program keeps its receives.
//
// Paths are the program's (GBK). Threads: any; one lock guards the process's journal.
#pragma once

#include <string>
#include <vector>

class CVLTReceiveJournal {
public:
    // A receive under `key` writes these temporary files (and reserved `target`, when not empty).
    static void Begin(const std::string& key, const std::vector<std::string>& temporary, const std::string& target);
    // The receive ended (whole, failed or stopped) and has dealt with its files.
    static void End(const std::string& key);
    // At start-up: the files of receives that ended with their process are removed. The number of files
    // removed.
    static int RemoveLeftovers();
};
