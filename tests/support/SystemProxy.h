// SystemProxy — a real proxy of the system, the SOCKS5 server danted or the HTTP CONNECT proxy tinyproxy (both
// installed by scripts/setup), run by a test on 127.0.0.1 as its child, in the foreground, with a configuration
// file in a folder of its own. Start listens on a free port (or the port it had); Kill ends the proxy at once, as
// a proxy that goes down ends: the bytes it had taken and not handed on are lost, and its connections end. Start
// again opens the same port, where the clients that knew it reconnect.
//
// Ownership: owns the child and its process group (the proxy's own helper processes among it), which Kill and
// the destructor end. Threads: one test thread.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace testing_support {

class SystemProxy {
public:
    enum Kind { Socks5, Http };

    explicit SystemProxy(Kind kind) : m_kind(kind) {}
    ~SystemProxy() { Kill(); }
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;

    // Starts the proxy and waits until it takes connections (at most 10 s). On failure the text says why, with
    // the proxy's own output.
    bool Start(std::string* error)
    {
        if (m_port == 0) m_port = FreePort();
        if (m_port == 0) return Fail(error, "no free port");
        const std::string program = m_kind == Socks5 ? "/usr/sbin/danted" : "/usr/bin/tinyproxy";
        if (::access(program.c_str(), X_OK) != 0) return Fail(error, program + " is not installed (scripts/setup)");
        const std::string config = m_dir / (m_kind == Socks5 ? "danted.conf" : "tinyproxy.conf");
        if (!WriteFile(config, Config())) return Fail(error, "cannot write " + config);
        std::vector<std::string> args{program};
        if (m_kind == Socks5)
            args.insert(args.end(), {"-f", config, "-p", m_dir / "danted.pid", "-N", "1"});
        else
            args.insert(args.end(), {"-d", "-c", config});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string log = Log();
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);   // a group of its own: Kill ends its helpers too
        const int spawned = posix_spawn(&m_pid, program.c_str(), &files, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            m_pid = -1;
            return Fail(error, "cannot start " + program);
        }
        bool ended = false;
        const bool listening = WaitUntil([&] {
            int status = 0;
            ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
            return ended || Accepts();
        }, std::chrono::seconds(10));
        if (ended) m_pid = -1;
        if (!listening || ended) {
            Kill();
            return Fail(error, program + " took no connection on port " + std::to_string(m_port) + ":\n" +
                                   ReadFile(log));
        }
        return true;
    }

    // Ends the proxy and its helpers at once and waits for it.
    void Kill()
    {
        if (m_pid <= 0) return;
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    uint16_t Port() const { return m_port; }
    std::string Log() const { return m_dir / "proxy.log"; }

private:
    std::string Config() const
    {
        const std::string port = std::to_string(m_port);
        if (m_kind == Http)
            return "Port " + port + "\nListen 127.0.0.1\nTimeout 600\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Info\n";
        // Run as root (as CI runs), the server would switch to a user of its own for its work; here it stays.
        const std::string user = ::geteuid() == 0 ? "user.privileged: root\nuser.unprivileged: root\n" : "";
        return "logoutput: stderr\ninternal: 127.0.0.1 port = " + port + "\nexternal: 127.0.0.1\n" + user +
               "socksmethod: none\nclientmethod: none\n"
               "client pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n}\n"
               "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n}\n";
    }

    bool Accepts() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    static uint16_t FreePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        uint16_t port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

    static bool Fail(std::string* error, const std::string& why)
    {
        if (error) *error = why;
        return false;
    }

    Kind m_kind;
    TempDir m_dir;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};

}  // namespace testing_support
