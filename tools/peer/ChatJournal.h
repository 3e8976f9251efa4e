// ChatJournal — the test chat server's account, in a text file written as it happens, of where every chat
// message went: which connection of which account got it (live or as a stored message) and whether the write
// reached the connection, which messages were kept for an account that was off-line, the receipts and echo
// answers the clients sent back, and when each connection was opened, logged in and ended. A fault run reads
// it after the server and the client have been killed and started again, to tell a message lost in a
// connection that a kill cut from one the client had and then lost.
//
// Line format (one event a line, fields separated by tabs, "\n" line ends; times are milliseconds of the
// system clock, so they compare with a script's own clock):
//   <ms> open    <connection> <listener> <client port>
//   <ms> login   <connection> <account>
//   <ms> end     <connection> <client|server>                                    its reading ended: by the client (the end of
//                                                                                  its stream read: it shut its write side or
//                                                                                  closed; or a reset) or by the server's own cut
//                                                                                  or stop; written under the connection's write
//                                                                                  lock, so an "out" of that connection after it
//                                                                                  was written after the end was read
//   <ms> closed  <connection>
//   <ms> cut     <connection> <type>                                               ended by the server after that frame
//   <ms> in      <connection> <type> <sender> <receiver> <time> <text hex>        a client's chat message (117, 168); a
//                                                                                  receipt is one, its text "[hzNNN]" naming
//                                                                                  the message by its time and stamp
//   <ms> out     <connection> <type> <sender> <receiver> <time> <text hex> <ok|failed>   written to a client (117, 116, 168, 188)
//   <ms> kept    <account> <type> <sender> <receiver> <time> <text hex>           kept for an account off-line
//   <ms> handout <connection> <type> <count>                                       stored messages about to be handed out
//   <ms> echo    <connection> <byte> <ok|failed>                                   an echo request (746) written
//   <ms> echoed  <connection> <byte>                                               its answer (747) read
//
// Threads: any; each line is written whole under the journal's lock and flushed at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace peer {

class ChatJournal {
public:
    // The journal at that path, made empty; nullptr with a reason when the file cannot be made.
    static std::unique_ptr<ChatJournal> Open(const std::string& path, std::string* error);
    ~ChatJournal();
    ChatJournal(const ChatJournal&) = delete;
    ChatJournal& operator=(const ChatJournal&) = delete;

    void Opened(int connection, int listener, uint16_t clientPort);
    void LoggedIn(int connection, const std::string& account);
    // The server's reading of the connection ended, by the client or by the server ("client", "server"); the
    // caller holds the connection's write lock.
    void Ended(int connection, std::string_view how);
    void Closed(int connection);
    // The server ends the connection after a frame of that type (logged in elsewhere).
    void Cut(int connection, uint16_t type);
    // A chat message (a body of 117, 168, 116 or 188) read from a client or written to one.
    void MessageIn(int connection, uint16_t type, const std::vector<uint8_t>& body);
    void MessageOut(int connection, uint16_t type, const std::vector<uint8_t>& body, bool written);
    void Kept(const std::string& account, uint16_t type, const std::vector<uint8_t>& body);
    void HandOut(int connection, uint16_t type, std::size_t count);
    void Echo(int connection, uint8_t value, bool written);
    void Echoed(int connection, uint8_t value);

    // A message body's fields as the journal writes them: sender, receiver, time and the text in hex.
    static std::string MessageFields(const std::vector<uint8_t>& body);

private:
    explicit ChatJournal(std::FILE* file) : m_file(file) {}
    void Line(std::string_view text);

    std::mutex m_lock;
    std::FILE* m_file;
};

}  // namespace peer
