// CSingleInstanceChannel — how a second copy of the program brings the running one forward. The copy
// that holds the single-instance lock listens on a local socket in the user's runtime folder
// (platform::SingleInstanceChannelPath); a second copy connects, sends "raise\n" and waits briefly for
// "ok\n". The first copy then shows and raises its log-in or main window (the desktop may still refuse to
// give it the focus).
//
// Ownership: the application object owns the listening channel. Threads: GUI thread only (the listening
// side runs in the Qt event loop; AskToRaise blocks the caller for at most its time-out).
#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

class CSingleInstanceChannel {
public:
    explicit CSingleInstanceChannel(std::function<void()> onRaise);
    ~CSingleInstanceChannel();
    CSingleInstanceChannel(const CSingleInstanceChannel&) = delete;
    CSingleInstanceChannel& operator=(const CSingleInstanceChannel&) = delete;

    // Listens at the path (a stale socket left there is removed: only the lock holder listens). False when
    // the socket cannot be made.
    bool Listen(const std::string& path);
    // Stops listening and removes the socket. Done before a restart, so the new copy's socket stays.
    void Close();
    bool IsListening() const;

    // The second copy's side: true when a running copy answered.
    static bool AskToRaise(const std::string& path, int timeoutMs);

private:
    std::function<void()> m_onRaise;
    std::unique_ptr<QLocalServer> m_server;
};
