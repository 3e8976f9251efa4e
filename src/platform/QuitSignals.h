// QuitSignals — the desktop's requests to end the program (SIGTERM at log-out of the session or from a
// process manager, SIGINT from a terminal, SIGHUP when the terminal goes) turned into something the GUI thread
// can read: each such signal writes one byte (the signal number) into a pipe whose reading end is returned.
// The program then ends the way its own "quit" does. The handlers reset themselves: a second signal of the
// same kind, while the program is still ending, ends it at once.
//
// Threads: Install from the main thread before other threads start; the reading end is read on the GUI thread.
#pragma once

namespace platform {

// Installs the handlers; the pipe's reading end (non-blocking, close-on-exec), or -1 when no pipe could be
// made (the signals then keep their default action). Installing again returns the same descriptor and puts
// back a handler that a signal (or RestoreQuitSignals) took away.
int InstallQuitSignals();

// Gives the signals back the actions they had before InstallQuitSignals and drops what waits on the pipe: a
// process that goes on after the program's life (a test's) ends on them again instead of writing to a pipe
// nobody reads. Without installed handlers it does nothing.
void RestoreQuitSignals();

// Reads what is waiting on the reading end; the number of the last signal read, or 0 when none.
int TakeQuitSignal(int fd);

}  // namespace platform
