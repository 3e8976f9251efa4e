// PeFixture — small Windows program files for tests: a PE image (32- or 64-bit) with one section holding a
// resource directory (type 16, name 1, one language) and a version resource: the fixed part, a string table
// with "CompanyName" and "ProductName", and "\VarFileInfo\Translation". Also a stand-in prefix of the
// Windows compatibility layer (dosdevices/c: linked to drive_c) for such files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace testing_support {

struct PeShape {
    std::u16string productName = u"Quendal行情终端";
    uint16_t language = 0x0804, codePage = 0x04B0;   // the first translation
    std::string tableKey;                            // "" = the translation's "%04x%04x"
    bool pe64 = false;
};

inline void PutU16(std::vector<uint8_t>& b, std::size_t at, uint16_t v)
{
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void PutU32(std::vector<uint8_t>& b, std::size_t at, uint32_t v)
{
    PutU16(b, at, static_cast<uint16_t>(v));
    PutU16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// One node of a version resource; `text` values are UTF-16 with their zero, their length in characters.
struct VersionNode {
    std::u16string key;
    std::vector<uint8_t> value;
    bool text = false;
    std::vector<VersionNode> children;

    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out(6);
        for (char16_t c : key) PutU16(out, out.size(), c);
        PutU16(out, out.size(), 0);
        while (out.size() % 4) out.push_back(0);
        out.insert(out.end(), value.begin(), value.end());
        for (const VersionNode& child : children) {
            while (out.size() % 4) out.push_back(0);
            const std::vector<uint8_t> bytes = child.Bytes();
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        PutU16(out, 0, static_cast<uint16_t>(out.size()));
        PutU16(out, 2, static_cast<uint16_t>(text ? value.size() / 2 : value.size()));
        PutU16(out, 4, text ? 1 : 0);
        return out;
    }
};

inline VersionNode TextNode(const std::u16string& key, const std::u16string& text)
{
    VersionNode node{key, {}, true, {}};
    for (char16_t c : text) PutU16(node.value, node.value.size(), c);
    PutU16(node.value, node.value.size(), 0);
    return node;
}

inline std::vector<uint8_t> VersionBlock(const PeShape& shape)
{
    char table[9];
    std::snprintf(table, sizeof table, "%04x%04x", shape.language, shape.codePage);
    const std::string key = shape.tableKey.empty() ? table : shape.tableKey;
    VersionNode fixed{u"VS_VERSION_INFO", std::vector<uint8_t>(52), false, {}};
    PutU32(fixed.value, 0, 0xFEEF04BD);
    VersionNode strings{u"StringFileInfo", {}, true, {}};
    strings.children.push_back(VersionNode{std::u16string(key.begin(), key.end()), {}, true,
                                           {TextNode(u"CompanyName", u"Another maker"), TextNode(u"ProductName", shape.productName)}});
    VersionNode translation{u"Translation", {}, false, {}};
    PutU16(translation.value, 0, shape.language);
    PutU16(translation.value, 2, shape.codePage);
    fixed.children = {strings, VersionNode{u"VarFileInfo", {}, true, {translation}}};
    return fixed.Bytes();
}

// The offset of the version resource in the image PeImage makes.
constexpr std::size_t kPeVersionOffset = 0x200 + 0x58;

inline std::vector<uint8_t> PeImage(const PeShape& shape)
{
    const std::vector<uint8_t> block = VersionBlock(shape);
    std::vector<uint8_t> image(0x200, 0);
    image[0] = 'M';
    image[1] = 'Z';
    PutU32(image, 0x3C, 0x40);
    PutU32(image, 0x40, 0x00004550);
    const std::size_t coff = 0x44, optional = coff + 20;
    const uint16_t optionalSize = shape.pe64 ? 240 : 224;
    PutU16(image, coff, shape.pe64 ? 0x8664 : 0x014C);
    PutU16(image, coff + 2, 1);
    PutU16(image, coff + 16, optionalSize);
    PutU16(image, coff + 18, 0x0102);
    PutU16(image, optional, shape.pe64 ? 0x20B : 0x10B);
    const std::size_t count = optional + (shape.pe64 ? 108 : 92);
    PutU32(image, count, 16);
    const uint32_t resourceSize = static_cast<uint32_t>(0x58 + block.size());
    PutU32(image, count + 4 + 16, 0x1000);
    PutU32(image, count + 8 + 16, resourceSize);
    const std::size_t section = optional + optionalSize;
    for (std::size_t i = 0; i < 6; ++i) image[section + i] = static_cast<uint8_t>(".rsrc"[i]);
    const uint32_t raw = (resourceSize + 0x1FF) & ~0x1FFu;
    PutU32(image, section + 8, resourceSize);
    PutU32(image, section + 12, 0x1000);
    PutU32(image, section + 16, raw);
    PutU32(image, section + 20, 0x200);
    // The resource directory: type 16 -> name 1 -> language -> the data entry -> the version resource.
    std::vector<uint8_t> r(raw, 0);
    PutU16(r, 0x0E, 1);
    PutU32(r, 0x10, 16);
    PutU32(r, 0x14, 0x80000000u | 0x18);
    PutU16(r, 0x18 + 0x0E, 1);
    PutU32(r, 0x18 + 0x10, 1);
    PutU32(r, 0x18 + 0x14, 0x80000000u | 0x30);
    PutU16(r, 0x30 + 0x0E, 1);
    PutU32(r, 0x30 + 0x10, shape.language);
    PutU32(r, 0x30 + 0x14, 0x48);
    PutU32(r, 0x48, 0x1000 + 0x58);
    PutU32(r, 0x4C, static_cast<uint32_t>(block.size()));
    std::copy(block.begin(), block.end(), r.begin() + 0x58);
    image.insert(image.end(), r.begin(), r.end());
    return image;
}

// A prefix of the compatibility layer below `root`: <root>/prefix/dosdevices/c: -> ../drive_c. Returns the
// prefix; WritePeFile puts an image at a Windows path of drive C ("Quendal\\terminal.exe").
inline std::string MakeCompatPrefix(const std::string& root)
{
    namespace fs = std::filesystem;
    const std::string prefix = root + "/prefix";
    fs::create_directories(prefix + "/dosdevices");
    fs::create_directories(prefix + "/drive_c");
    fs::create_directory_symlink("../drive_c", prefix + "/dosdevices/c:");
    return prefix;
}

inline bool WritePeFile(const std::string& prefix, const std::string& relative, const std::vector<uint8_t>& image)
{
    namespace fs = std::filesystem;
    const fs::path path = fs::path(prefix) / "drive_c" / relative;
    fs::create_directories(path.parent_path());
    // A new file each time, so a process that has the old one open keeps it.
    const fs::path temporary = path.string() + ".new";
    if (!WriteFile(temporary.string(), std::string(image.begin(), image.end()))) return false;
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

}  // namespace testing_support
