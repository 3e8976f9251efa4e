// CSingleInstanceChannel — how a second copy of the program brings the running one forward. The copy
// that holds the single-instance lock listens on a Unix socket (open to the user alone) in the user's
// runtime folder (platform::SingleInstanceChannelPath); a second copy connects, sends "raise\n" and waits
// briefly for "ok\n". The first copy then shows and raises its log-in or main window (the desktop may
// still refuse to give it the focus).
//
// Ownership: the application object owns the listening channel. Threads: GUI thread only (the listening
// side runs in the Qt event loop; AskToRaise blocks the caller for at most its time-out).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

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
    struct Peer;
    void Accept();
    void Read(Peer* peer);
    void Drop(Peer* peer);

    std::function<void()> m_onRaise;
    int m_fd = -1;   // the listening socket
    std::string m_path;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<std::unique_ptr<Peer>> m_peers;
};
