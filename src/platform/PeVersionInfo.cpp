#include "platform/PeVersionInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Cp936.h"

namespace platform {

namespace {

// Random access to the bytes of a file or of memory: exactly `n` bytes at `offset`, or false.
class Source {
public:
    virtual ~Source() = default;
    virtual bool Read(uint64_t offset, void* out, std::size_t n) const = 0;

    bool U16(uint64_t offset, uint16_t& value) const
    {
        uint8_t b[2];
        if (!Read(offset, b, 2)) return false;
        value = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool U32(uint64_t offset, uint32_t& value) const
    {
        uint8_t b[4];
        if (!Read(offset, b, 4)) return false;
        value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
                static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
};

class MemorySource : public Source {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    bool Read(uint64_t offset, void* out, std::size_t n) const override
    {
        if (offset > m_bytes.size() || n > m_bytes.size() - offset) return false;
        if (n) std::memcpy(out, m_bytes.data() + offset, n);
        return true;
    }

private:
    std::span<const uint8_t> m_bytes;
};

class FileSource : public Source {
public:
    explicit FileSource(int fd) : m_fd(fd) {}
    bool Read(uint64_t offset, void* out, std::size_t n) const override
    {
        auto* p = static_cast<uint8_t*>(out);
        while (n > 0) {
            const ssize_t got = ::pread(m_fd, p, n, static_cast<off_t>(offset));
            if (got <= 0) return false;
            p += got;
            offset += static_cast<uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int m_fd;
};

constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint16_t kMaxSections = 96;     // the format's own limit
constexpr uint32_t kMaxEntries = 4096;    // entries looked at in one resource directory

struct Section {
    uint32_t address = 0, rawSize = 0, rawOffset = 0;
};

struct Image {
    const Source& source;
    std::vector<Section> sections;
    uint32_t resourceRva = 0;

    // The file offset of `length` bytes at a relative virtual address, when they all lie in one section's
    // bytes in the file.
    std::optional<uint64_t> Offset(uint64_t rva, uint64_t length) const
    {
        for (const Section& s : sections) {
            if (rva < s.address) continue;
            const uint64_t delta = rva - s.address;
            if (delta <= s.rawSize && length <= s.rawSize - delta) return static_cast<uint64_t>(s.rawOffset) + delta;
        }
        return std::nullopt;
    }
    bool U32(uint64_t rva, uint32_t& value) const
    {
        const auto at = Offset(rva, 4);
        return at && source.U32(*at, value);
    }

    // An entry of the resource directory at `offset` (from the resource section's start): with `id` set,
    // the entry of that number; else the first entry. Gives the entry's offset word.
    std::optional<uint32_t> Entry(uint32_t offset, std::optional<uint32_t> id) const
    {
        const uint64_t dir = static_cast<uint64_t>(resourceRva) + offset;
        const auto head = Offset(dir, 16);
        uint16_t named = 0, ids = 0;
        if (!head || !source.U16(*head + 12, named) || !source.U16(*head + 14, ids)) return std::nullopt;
        const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(named) + ids, kMaxEntries);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t name = 0, data = 0;
            if (!U32(dir + 16 + 8ull * i, name) || !U32(dir + 20 + 8ull * i, data)) return std::nullopt;
            if (!id || ((name & kSubdirectory) == 0 && name == *id)) return data;
        }
        return std::nullopt;
    }
};

std::optional<std::vector<uint8_t>> Walk(const Source& source)
{
    uint16_t mz = 0;
    uint32_t pe = 0, signature = 0;
    if (!source.U16(0, mz) || mz != 0x5A4D || !source.U32(0x3C, pe) || !source.U32(pe, signature) ||
        signature != 0x00004550)
        return std::nullopt;
    const uint64_t coff = static_cast<uint64_t>(pe) + 4;
    uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!source.U16(coff + 2, sectionCount) || !source.U16(coff + 16, optionalSize)) return std::nullopt;
    const uint64_t optional = coff + 20;
    if (!source.U16(optional, magic)) return std::nullopt;
    uint64_t countAt = 0;
    if (magic == 0x10B) countAt = 92;           // 32-bit image
    else if (magic == 0x20B) countAt = 108;     // 64-bit image
    else return std::nullopt;
    uint32_t directories = 0;
    // The resource directory is the third; it must lie inside the optional header.
    if (!source.U32(optional + countAt, directories) || directories < 3 || countAt + 4 + 3 * 8 > optionalSize)
        return std::nullopt;
    Image image{source, {}, 0};
    uint32_t resourceSize = 0;
    if (!source.U32(optional + countAt + 4 + 16, image.resourceRva) || !source.U32(optional + countAt + 4 + 20, resourceSize) ||
        image.resourceRva == 0 || resourceSize == 0)
        return std::nullopt;
    const uint64_t table = optional + optionalSize;
    for (uint16_t i = 0; i < std::min(sectionCount, kMaxSections); ++i) {
        Section s;
        uint32_t virtualSize = 0;
        const uint64_t at = table + 40ull * i;
        if (!source.U32(at + 8, virtualSize) || !source.U32(at + 12, s.address) || !source.U32(at + 16, s.rawSize) ||
            !source.U32(at + 20, s.rawOffset))
            return std::nullopt;
        // Bytes past the section's size in memory are not the section's, whatever the file holds there.
        if (virtualSize != 0) s.rawSize = std::min(s.rawSize, virtualSize);
        image.sections.push_back(s);
    }
    // Three levels: the type (16, version), its first name, that name's first language; the last must be
    // a data entry, not another directory.
    const auto type = image.Entry(0, kResourceTypeVersion);
    if (!type || !(*type & kSubdirectory)) return std::nullopt;
    const auto name = image.Entry(*type & ~kSubdirectory, std::nullopt);
    if (!name || !(*name & kSubdirectory)) return std::nullopt;
    const auto language = image.Entry(*name & ~kSubdirectory, std::nullopt);
    if (!language || (*language & kSubdirectory)) return std::nullopt;
    uint32_t dataRva = 0, dataSize = 0;
    const uint64_t entry = static_cast<uint64_t>(image.resourceRva) + *language;
    if (!image.U32(entry, dataRva) || !image.U32(entry + 4, dataSize) || dataSize == 0 ||
        dataSize > PeVersionInfo::kMaxBlock)
        return std::nullopt;
    const auto at = image.Offset(dataRva, dataSize);
    std::vector<uint8_t> block(dataSize);
    if (!at || !source.Read(*at, block.data(), block.size())) return std::nullopt;
    return block;
}

// One node of a version resource: wLength, wValueLength, wType, the key (UTF-16, zero-terminated), the value
// and the children, each on a 4-byte boundary from the block's start.
struct Node {
    std::size_t end = 0;          // one past the node's last byte
    std::u16string key;
    std::size_t value = 0, valueBytes = 0;
    std::size_t children = 0;
};

uint16_t U16At(std::span<const uint8_t> b, std::size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

std::size_t Align4(std::size_t at) { return (at + 3) & ~static_cast<std::size_t>(3); }

// The node at `at`, which must lie within [at, limit).
std::optional<Node> ReadNode(std::span<const uint8_t> b, std::size_t at, std::size_t limit)
{
    if (limit > b.size() || at > limit || limit - at < 6) return std::nullopt;
    const std::size_t length = U16At(b, at);
    if (length < 6 || length > limit - at) return std::nullopt;
    Node node;
    node.end = at + length;
    const uint16_t valueLength = U16At(b, at + 2);
    const uint16_t type = U16At(b, at + 4);
    std::size_t p = at + 6;
    for (;; p += 2) {
        if (node.end - p < 2) return std::nullopt;   // no terminating zero inside the node
        const uint16_t unit = U16At(b, p);
        if (unit == 0) break;
        node.key.push_back(static_cast<char16_t>(unit));
    }
    // A text's length counts characters, other values bytes; neither may leave the node.
    node.value = std::min(Align4(p + 2), node.end);
    node.valueBytes = std::min<std::size_t>(type == 1 ? valueLength * 2u : valueLength, node.end - node.value);
    node.children = std::min(Align4(node.value + node.valueBytes), node.end);
    return node;
}

bool SameKey(const std::u16string& key, std::string_view wanted)
{
    if (key.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char16_t a = key[i];
        const auto c = static_cast<unsigned char>(wanted[i]);
        const auto lower = [](char16_t x) { return x >= u'A' && x <= u'Z' ? static_cast<char16_t>(x - u'A' + u'a') : x; };
        if (lower(a) != lower(static_cast<char16_t>(c))) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> PeVersionInfo::ReadFile(const std::string& path)
{
    // Not blocking: a path taken from another process may name a pipe or a device; only plain files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::vector<uint8_t>> block;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) block = Walk(FileSource(fd));
    ::close(fd);
    return block;
}

std::optional<std::vector<uint8_t>> PeVersionInfo::ReadImage(std::span<const uint8_t> image)
{
    return Walk(MemorySource(image));
}

std::optional<std::vector<uint8_t>> PeVersionInfo::QueryValue(std::span<const uint8_t> block, std::string_view path)
{
    std::optional<Node> node = ReadNode(block, 0, block.size());
    if (!node) return std::nullopt;
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t slash = std::min(path.find('\\', start), path.size());
        const std::string_view key = path.substr(start, slash - start);
        start = slash + 1;
        if (key.empty()) continue;
        std::optional<Node> found;
        // Every child is at least 6 bytes long, so the walk ends within the node.
        for (std::size_t at = node->children; at < node->end && !found;) {
            std::optional<Node> child = ReadNode(block, at, node->end);
            if (!child) return std::nullopt;
            if (SameKey(child->key, key)) found = std::move(child);
            else at = Align4(child->end);
        }
        if (!found) return std::nullopt;
        node = std::move(found);
    }
    return std::vector<uint8_t>(block.begin() + static_cast<std::ptrdiff_t>(node->value),
                                block.begin() + static_cast<std::ptrdiff_t>(node->value + node->valueBytes));
}

std::optional<uint32_t> PeVersionInfo::FirstTranslation(std::span<const uint8_t> block)
{
    const auto value = QueryValue(block, "\\VarFileInfo\\Translation");
    if (!value || value->size() < 4) return std::nullopt;
    // Stored as the language, then the code page.
    return static_cast<uint32_t>(U16At(*value, 0)) << 16 | U16At(*value, 2);
}

std::optional<std::string> PeVersionInfo::QueryString(std::span<const uint8_t> block, std::string_view name)
{
    const auto translation = FirstTranslation(block);
    if (!translation) return std::nullopt;
    char table[9];
    std::snprintf(table, sizeof table, "%08x", static_cast<unsigned>(*translation));
    const auto value = QueryValue(block, "\\StringFileInfo\\" + std::string(table) + "\\" + std::string(name));
    if (!value) return std::nullopt;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < value->size(); i += 2) {
        const uint16_t unit = U16At(*value, i);
        if (unit == 0) break;
        text.push_back(static_cast<char16_t>(unit));
    }
    return Utf16ToUtf8Std(text);
}

}  // namespace platform
