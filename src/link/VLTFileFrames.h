// VLTFileFrames — the bytes of the newer file link (types 801 to 810) and of the version link (901 to
// 904), and the timings of the file links and transfers. Builders return the whole "VLT " frame as it goes
// on the wire; readers never read past the body they are given.
//
// Threads: pure functions and plain values, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "link/VLTLinkFrames.h"

enum : uint16_t {
    MSG_FILE_LOGIN_REQ = 801,
    MSG_FILE_LOGIN_RSP = 802,
    MSG_FILE_PING = 803,
    MSG_FILE_KEEP_ALIVE = 804,
    MSG_FILE_BLOCK = 805,
    MSG_FILE_START_POS = 806,
    MSG_FILE_FINISHED = 809,
    MSG_FILE_BLOCK_ACK = 810,
    MSG_VERSION_CHECK_REQ = 901,
    MSG_VERSION_CHECK_RSP = 902,
    MSG_UPDATE_BLOCK_REQ = 903,
    MSG_UPDATE_BLOCK = 904,
};

// Waits, paces and thresholds of the file links and transfers. The defaults are the protocol's; tests
// shorten them so a transfer suite runs in seconds.
struct TransFileTimings {
    int recvTickMs = 10;            // receive and send threads' longest wait between passes (both wake at once
                                    // on data to read or a frame to send)
    int sendTickMs = 10;
    int linkTickMs = 100;           // supervision
    int fileTickMs = 1;             // the file thread's pause between passes
    int blockPaceMs = 10;           // after each block sent
    int keepAliveMs = 10000;        // keep-alive after more than this without sending
    int silenceMs = 10000;          // reconnect after more than this without receiving
    int connectTimeoutSec = 2;
    int checkTickMs = 1000;         // a transfer's watcher
    int reaperTickMs = 100;         // the manager's reaper
    uint32_t partUnit = 64u * 1024 * 1024;   // one part per unit begun, at most five
    // The older protocol.
    int oldKeepAliveMs = 3000;      // keep-alive after more than this without sending
    int sweepPauseMs = 20;          // the sender's pause after a sweep over its links
    int pageRequeryMs = 2000;       // a page state waited for is asked again after this
    int pictureLimitMs = 60000;     // a chat picture's transfer is stopped after this
    // The newer protocol's receiving kind-6 part (a chat picture or the server's file, which no one watches
    // in the chat) is given up after this long without a new block, as a lost file server is. Ours: the far
    // end may stay connected (a file server that pings on while the friend behind it stopped sending).
    int stallMs = 60000;

    // A side that hears nothing of its peer for a silence tries again (a newer-protocol link reconnects, the
    // older sender asks for its page again); after this many tries the next silence gives the peer up.
    static constexpr int kReconnections = 5;
    // How long a sender waits for a receiver that has gone before it gives it up: a silence for each try and
    // one more. A receive that is not paused and gets no new block for as long gives its sender up the same
    // way (the file servers do not tell a receiver that its sender left; they only ping on).
    int GiveUpMs() const { return (kReconnections + 1) * silenceMs; }
};

namespace vlt {

constexpr uint32_t kFileBlockSize = 4096;
constexpr std::size_t kFileBlockHead = 48;
constexpr std::size_t kFileLoginBody = 372;
constexpr std::size_t kFileLoginPathField = 260;   // the local path's width in the log-in (259 bytes and a zero)

// 801: sender and receiver lower-cased (11 characters), the MD5 text (32 bytes, no terminator), direction
// (1 receiving), the local path (259 characters), part count, part index, part length and offset.
Frame BuildFileLoginRequest(std::string_view sender, std::string_view receiver, std::string_view md5,
                            int32_t direction, std::string_view localPath, uint16_t partCount, int16_t partIndex,
                            uint32_t partLength, uint32_t partOffset);
// 804, 810: empty bodies.
Frame BuildFileKeepAlive();
Frame BuildFileBlockAck();
// 806: the index of the last block written (0 when none).
Frame BuildFileStartPos(uint32_t index);
// 805, built in place for the sender's file thread: `frame` becomes the whole frame of a block of `length`
// bytes (at most 4,096): the frame head, the 48-byte block head (the MD5 text, part index, block count,
// block index, file offset, length), and room for the block, whose bytes the caller writes at the pointer
// returned. A frame that held a block of the same length is reused as it is: no allocation, nothing cleared
// twice (every byte of both heads is written here).
char* PrepareFileBlock(std::vector<char>& frame, std::string_view md5, int16_t partIndex, uint32_t blockCount,
                       uint32_t blockIndex, uint32_t fileOffset, uint16_t length);

// 901: the client's version text (its first 16 bytes, no terminator) and 1 when no main window exists or
// the user did not ask for this check, 0 when the user asked.
Frame BuildVersionCheckRequest(std::string_view version, bool notAskedByUser);
// 903: the index of the wanted update block.
Frame BuildUpdateBlockRequest(uint32_t index);

// 802 as the client reads it: the result at 0; the server's path text at 25 and the size at 325 when the
// body holds them.
struct FileLoginAnswer {
    uint16_t result = 0;
    bool hasFile = false;
    std::string serverPath;
    uint32_t fileSize = 0;
};
bool ReadFileLoginAnswer(std::span<const uint8_t> body, FileLoginAnswer& out);

// 805 as the receiver reads it. False when the body is shorter than its head or than the data length it
// announces, or the length is above 4,096.
struct FileBlockView {
    std::string md5;                // the first 32 bytes as text
    int16_t partIndex = 0;
    uint32_t blockCount = 0;
    uint32_t blockIndex = 0;
    uint32_t fileOffset = 0;
    std::span<const uint8_t> data;
};
bool ReadFileBlock(std::span<const uint8_t> body, FileBlockView& out);

// The part count of a transfer: one per unit begun, at most five (0 for an empty file).
uint16_t GetTransLinkCount(uint32_t fileSize, uint32_t unit = 64u * 1024 * 1024);
// Size and offset of one part. Every part but the last has (size / n / MiB + 1) MiB; the last takes the
// rest. `partSize` carries the earlier parts' size in for the last part, as the caller keeps it.
void GetPartSizeAndOffset(uint32_t fileSize, uint16_t partCount, uint16_t partIndex, uint32_t& partSize,
                          uint32_t& partOffset, uint32_t unit = 64u * 1024 * 1024);

// The last path component of a name a peer or a server gave (split on "\" and "/"); empty when nothing
// safe is left: "", ".", "..", a drive prefix, or control characters.
std::string SafeFileNameComponent(std::string_view name);

}  // namespace vlt
