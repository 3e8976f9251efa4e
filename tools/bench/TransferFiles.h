// The files the file-transfer benchmarks send and what the protocol's pacing allows them: bytes of a fixed
// pseudo-random sequence (nothing compresses or repeats), and the blocks of a file's longest part, which
// the pacing (one block per pace and part, the parts side by side) lets through in that many paces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "data/CVLTDataManager.h"
#include "link/VLTFileFrames.h"

namespace bench {

// Writes `size` bytes of the sequence that starts at `seed` (not 0) to `path`; returns the file's MD5 text.
inline std::string MakeTransferFile(const std::string& path, std::size_t size, uint32_t seed = 2463534242u)
{
    std::vector<char> bytes(size);
    uint32_t x = seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return CVLTDataManager::GetFileMD5(path);
}

// The blocks of the longest part when `size` is cut as the timings cut it (the parts are whole granules,
// the last one the rest: they are not all the same length).
inline std::size_t LongestPartBlocks(std::size_t size, const TransFileTimings& timings)
{
    const uint32_t total = static_cast<uint32_t>(size);
    const uint16_t parts = vlt::GetTransLinkCount(total, timings.partUnit);
    uint32_t length = 0, offset = 0, longest = 0;
    for (uint16_t j = 0; j < parts; ++j) {
        vlt::GetPartSizeAndOffset(total, parts, j, length, offset, timings.partUnit);
        longest = std::max(longest, length);
    }
    return (longest + vlt::kFileBlockSize - 1) / vlt::kFileBlockSize;
}

}  // namespace bench
