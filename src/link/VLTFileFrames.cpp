/*
 * Lays out and parses the frames of the file and version links at fixed byte offsets, and works
 * out how a file is split into parts. The builders fill a zeroed body through unchecked write
 * helpers and pass it to BuildFrame; the data block alone is written straight into a buffer the
 * caller keeps. The readers test the body's length first, because the read helpers do no checking.
 * The part arithmetic needs the part count first, then the parts' sizes with one size variable
 * carried through to the last part.
 */
#include "link/VLTFileFrames.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "data/VLTReceiveNames.h"

namespace vlt {

namespace {

// Does no bounds check, so at + n must lie inside the body. Bytes go out in the machine's own
// order, which matches the wire on a little-endian host.
void Put(std::vector<uint8_t>& body, std::size_t at, const void* value, std::size_t n)
{
    std::memcpy(body.data() + at, value, n);
}

// Writes no terminator: at most width - 1 bytes are copied and the zeroed body supplies the NUL.
// The width must be at least 1.
void PutText(std::vector<uint8_t>& body, std::size_t at, std::size_t width, std::string_view text)
{
    std::memcpy(body.data() + at, text.data(), std::min(text.size(), width - 1));
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Copies instead of casting because offsets such as 325 are not aligned.
template <class T>
T Get(std::span<const uint8_t> body, std::size_t at)
{
    T v{};
    std::memcpy(&v, body.data() + at, sizeof v);
    return v;
}

std::string TextAt(std::span<const uint8_t> body, std::size_t at, std::size_t width)
{
    const char* p = reinterpret_cast<const char*>(body.data() + at);
    return std::string(p, strnlen(p, width));
}

}  // namespace

Frame BuildFileLoginRequest(std::string_view sender, std::string_view receiver, std::string_view md5,
                            int32_t direction, std::string_view localPath, uint16_t partCount, int16_t partIndex,
                            uint32_t partLength, uint32_t partOffset)
{
    std::vector<uint8_t> body(kFileLoginBody, 0);
    PutText(body, 0, 12, Lower(sender));
    PutText(body, 12, 12, Lower(receiver));
    // PutText would drop the 32nd character, since this field has no terminator.
    std::memcpy(body.data() + 24, md5.data(), std::min<std::size_t>(md5.size(), 32));
    Put(body, 56, &direction, 4);
    PutText(body, 60, kFileLoginPathField, localPath);
    Put(body, 360, &partCount, 2);
    Put(body, 362, &partIndex, 2);
    Put(body, 364, &partLength, 4);
    Put(body, 368, &partOffset, 4);
    return BuildFrame(MSG_FILE_LOGIN_REQ, body);
}

Frame BuildFileKeepAlive() { return BuildFrame(MSG_FILE_KEEP_ALIVE); }

Frame BuildFileBlockAck() { return BuildFrame(MSG_FILE_BLOCK_ACK); }

Frame BuildFileStartPos(uint32_t index)
{
    std::vector<uint8_t> body(4, 0);
    Put(body, 0, &index, 4);
    return BuildFrame(MSG_FILE_START_POS, body);
}

Frame BuildVersionCheckRequest(std::string_view version, bool notAskedByUser)
{
    std::vector<uint8_t> body(20, 0);
    std::memcpy(body.data(), version.data(), std::min<std::size_t>(version.size(), 16));
    const uint32_t flag = notAskedByUser ? 1 : 0;
    Put(body, 16, &flag, 4);
    return BuildFrame(MSG_VERSION_CHECK_REQ, body);
}

Frame BuildUpdateBlockRequest(uint32_t index)
{
    std::vector<uint8_t> body(4, 0);
    Put(body, 0, &index, 4);
    return BuildFrame(MSG_UPDATE_BLOCK_REQ, body);
}

char* PrepareFileBlock(std::vector<char>& frame, std::string_view md5, int16_t partIndex, uint32_t blockCount,
                       uint32_t blockIndex, uint32_t fileOffset, uint16_t length)
{
    length = std::min<uint16_t>(length, kFileBlockSize);
    const uint16_t bodyLength = static_cast<uint16_t>(kFileBlockHead + length);
    // The frame may move when it grows, so pointers into it are taken only afterwards, and the
    // returned one lasts until the next resize.
    frame.resize(VLT_FRAME_HEAD + bodyLength);
    char* p = frame.data();
    const uint32_t magic = VLT_FRAME_MAGIC;
    const uint16_t type = MSG_FILE_BLOCK;
    std::memcpy(p, &magic, 4);
    std::memcpy(p + 4, &type, 2);
    std::memcpy(p + 6, &bodyLength, 2);
    char* head = p + VLT_FRAME_HEAD;
    const std::size_t md5Length = std::min<std::size_t>(md5.size(), 32);
    std::memcpy(head, md5.data(), md5Length);
    // A reused frame may still hold an earlier MD5, so the rest of a shorter one is cleared.
    std::memset(head + md5Length, 0, 32 - md5Length);
    std::memcpy(head + 32, &partIndex, 2);
    std::memcpy(head + 34, &blockCount, 4);
    std::memcpy(head + 38, &blockIndex, 4);
    std::memcpy(head + 42, &fileOffset, 4);
    std::memcpy(head + 46, &length, 2);
    return head + kFileBlockHead;
}

bool ReadFileLoginAnswer(std::span<const uint8_t> body, FileLoginAnswer& out)
{
    if (body.size() < 2) return false;
    out.result = Get<uint16_t>(body, 0);
    // 329 is the size's offset 325 plus its 4 bytes. A shorter body still succeeds with its
    // result, leaving the path and size in `out` untouched.
    out.hasFile = body.size() >= 329;
    if (out.hasFile) {
        out.serverPath = TextAt(body, 25, 300);
        out.fileSize = Get<uint32_t>(body, 325);
    }
    return true;
}

// The data is a view into `body`, valid only while those bytes live. On false, `out` may already
// be partly filled.
bool ReadFileBlock(std::span<const uint8_t> body, FileBlockView& out)
{
    if (body.size() < kFileBlockHead) return false;
    out.md5 = TextAt(body, 0, 32);
    out.partIndex = Get<int16_t>(body, 32);
    out.blockCount = Get<uint32_t>(body, 34);
    out.blockIndex = Get<uint32_t>(body, 38);
    out.fileOffset = Get<uint32_t>(body, 42);
    const uint16_t length = Get<uint16_t>(body, 46);
    if (length > kFileBlockSize || length > body.size() - kFileBlockHead) return false;
    out.data = body.subspan(kFileBlockHead, length);
    return true;
}

uint16_t GetTransLinkCount(uint32_t fileSize, uint32_t unit)
{
    if (unit == 0) return 1;
    // Rounds up in 64 bits, as the sum can pass 32 bits: 130 MiB in 64-MiB units gives 3 parts.
    const uint64_t parts = (static_cast<uint64_t>(fileSize) + unit - 1) / unit;
    return static_cast<uint16_t>(std::min<uint64_t>(parts, kMaxReceiveParts));
}

void GetPartSizeAndOffset(uint32_t fileSize, uint16_t partCount, uint16_t partIndex, uint32_t& partSize,
                          uint32_t& partOffset, uint32_t unit)
{
    // The granule is a MiB for the 64-MiB unit; a shorter unit (tests) shortens it in step.
    const uint32_t granule = std::max<uint32_t>(kFileBlockSize, unit / 64);
    if (partCount < 2) {
        partSize = fileSize;
        partOffset = 0;
        return;
    }
    if (partIndex + 1 < partCount) {
        // The added granule makes the earlier parts slightly larger than an even share: 130 MiB in
        // 3 parts gives 44, 44 and 42 MiB.
        partSize = (fileSize / partCount / granule + 1) * granule;
        partOffset = partIndex * partSize;
    } else {
        // Reads the size left by an earlier part: 2 * 44 puts the last one at 88 MiB.
        partOffset = partIndex * partSize;
        partSize = partOffset < fileSize ? fileSize - partOffset : 0;
    }
    // Never past the file's end (only a unit far below the protocol's could get there).
    if (partOffset > fileSize) partOffset = fileSize;
    // The offset is capped first so that this subtraction cannot wrap.
    if (partSize > fileSize - partOffset) partSize = fileSize - partOffset;
}

// An empty result means the name was refused; "dir/" gives one too.
std::string SafeFileNameComponent(std::string_view name)
{
    const std::size_t cut = name.find_last_of("\\/");
    std::string last(cut == std::string_view::npos ? name : name.substr(cut + 1));
    if (last.empty() || last == "." || last == "..") return std::string();
    // Read as unsigned so that bytes from 0x80 up, as in GBK names, do not count as control
    // characters.
    for (unsigned char c : last)
        if (c < 0x20 || c == 0x7F || c == ':') return std::string();
    return last;
}

}  // namespace vlt
