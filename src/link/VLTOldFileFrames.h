// VLTOldFileFrames — the bytes of the older file link (types 220, 221, 191, 192 and the block 122): the
// log-in, the keep-alive, and the block head with its Base64 text, check value and last-two field.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/VLTExchangeRecords.h"
#include "link/VLTLinkFrames.h"

enum : uint16_t {
    MSG_OLD_FILE_LOGIN_REQ = 220,
    MSG_OLD_FILE_LOGIN_RSP = 221,
    MSG_OLD_FILE_PING = 191,
    MSG_OLD_FILE_KEEP_ALIVE = 192,
};

namespace vlt {

constexpr uint32_t kOldBlockSize = 2048;
constexpr uint32_t kOldPageBlocks = 64;
// The block count travels in 16 bits: 65,535 blocks of 2,048 bytes at most.
constexpr uint32_t kOldMaxFileSize = 65535u * kOldBlockSize;

// 220: own and peer account (11 characters), direction (1 receiving, 2 sending), transfer number, the
// server value (0 on the receiving side).
Frame BuildOldFileLogin(std::string_view own, std::string_view peer, uint8_t direction, int32_t transferNo,
                        int32_t serverValue);
Frame BuildOldFileKeepAlive();

// The text of a data block: standard Base64 with padding, no line break.
std::string EncodeOldBlockText(std::span<const uint8_t> data);
// The check value: the last ten characters' codes (all when fewer) summed modulo 256, plus 1,000; and the
// last-two field: the last character × 256 + the second-last (one character: itself).
uint16_t OldBlockCheck(std::string_view text);
uint16_t OldBlockLastTwo(std::string_view text);
// 122 with its head and text (the head's text length, check and last-two as given).
Frame BuildOldBlock(const OLD_TRANS_FILE_BLOCK_HEAD& head, std::string_view text);

}  // namespace vlt
