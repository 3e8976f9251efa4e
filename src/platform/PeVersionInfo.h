// PeVersionInfo — the version information of a Windows program file (PE): the version resource (type 16)
// found through the file's sections and resource directory, and the values in it by path, as the system's
// version query names them ("\VarFileInfo\Translation", "\StringFileInfo\040904b0\ProductName").
//
// The file comes from anywhere (a program of another maker, a damaged download): every offset, length and
// count read from it is checked against the bytes that are there before it is used, walks are bounded, and a
// file that does not hold what is looked for gives "nothing", never a fault. Only the few kilobytes the
// walk needs are read, never the whole file.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class PeVersionInfo {
public:
    // The largest version resource read (real ones are a few kilobytes).
    static constexpr std::size_t kMaxBlock = 64 * 1024;

    // The version resource of the file at `path` (UTF-8), or nothing when the file is no PE file, has no
    // version resource or is damaged where the walk goes.
    static std::optional<std::vector<uint8_t>> ReadFile(const std::string& path);
    // The same from a file's bytes in memory.
    static std::optional<std::vector<uint8_t>> ReadImage(std::span<const uint8_t> image);

    // A value of a version resource by its path of keys ("\" separated, keys compared ignoring ASCII case):
    // its bytes (for a text, its UTF-16 units up to the terminating zero), or nothing.
    static std::optional<std::vector<uint8_t>> QueryValue(std::span<const uint8_t> block, std::string_view path);
    // The first translation of "\VarFileInfo\Translation" as the language in the high 16 bits and the code
    // page in the low, or nothing.
    static std::optional<uint32_t> FirstTranslation(std::span<const uint8_t> block);
    // A text value of the first translation's string table, "\StringFileInfo\%08lx\<name>", as UTF-8.
    static std::optional<std::string> QueryString(std::span<const uint8_t> block, std::string_view name);
};

}  // namespace platform
