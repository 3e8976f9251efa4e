// The version information of Windows program files: the product name of the first translation's string
// table in 32- and 64-bit images, values by path, and damaged files, which give nothing and never fault
// (named damages, then every truncation and every byte of a small image replaced).
#include "platform/PeVersionInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/PeFixture.h"
#include "support/TestSupport.h"

namespace {

using platform::PeVersionInfo;
using testing_support::PeImage;
using testing_support::PeShape;
using testing_support::PutU16;
using testing_support::PutU32;

std::optional<std::string> ProductOf(const std::vector<uint8_t>& image)
{
    const auto block = PeVersionInfo::ReadImage(image);
    return block ? PeVersionInfo::QueryString(*block, "ProductName") : std::nullopt;
}

TEST(PeVersionInfo, TheProductNameOfTheFirstTranslationsTable)
{
    const struct {
        const char* name;
        PeShape shape;
        std::optional<std::string> product;
    } cases[] = {
        {"32-bit", {u"Quendal行情终端", 0x0804, 0x04B0, "", false}, "Quendal行情终端"},
        {"64-bit", {u"Quendal Terminal", 0x0409, 0x04B0, "", true}, "Quendal Terminal"},
        {"table key in upper case", {u"Quendal", 0x0804, 0x04B0, "080404B0", false}, "Quendal"},
        {"another product", {u"Other Viewer", 0x0409, 0x04E4, "", false}, "Other Viewer"},
        {"the table of another translation", {u"Quendal", 0x0804, 0x04B0, "040904b0", false}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ProductOf(PeImage(c.shape)), c.product) << c.name;

    // From a file, only the bytes the walk needs are read; the same answer.
    testing_support::TempDir dir;
    const std::vector<uint8_t> image = PeImage({});
    ASSERT_TRUE(testing_support::WriteFile(dir / "q.exe", std::string(image.begin(), image.end())));
    const auto block = PeVersionInfo::ReadFile(dir / "q.exe");
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, testing_support::VersionBlock({}));
    EXPECT_EQ(PeVersionInfo::FirstTranslation(*block), 0x080404B0u);
    // Keys ignore case; the root is the fixed part; a path that is not there is nothing.
    const auto translation = PeVersionInfo::QueryValue(*block, "\\varfileinfo\\TRANSLATION");
    EXPECT_EQ(translation, (std::vector<uint8_t>{0x04, 0x08, 0xB0, 0x04}));
    const auto fixed = PeVersionInfo::QueryValue(*block, "\\");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->size(), 52u);
    EXPECT_FALSE(PeVersionInfo::QueryValue(*block, "\\StringFileInfo\\080404b0\\FileVersion"));
    EXPECT_FALSE(PeVersionInfo::QueryString(*block, "Comments"));
    // Files that are none: missing, a folder, empty, a pipe (not waited on).
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    testing_support::WriteFile(dir / "empty", "");
    for (const char* name : {"missing", "", "empty", "pipe"}) EXPECT_FALSE(PeVersionInfo::ReadFile(dir / name)) << name;
}

TEST(PeVersionInfo, DamagedFilesGiveNothing)
{
    const std::vector<uint8_t> good = PeImage({});
    const std::size_t optional = 0x58, count = optional + 92, section = optional + 224, r = 0x200;
    const std::size_t v = testing_support::kPeVersionOffset;
    const struct {
        const char* name;
        std::size_t at;
        uint32_t value;
        int width;   // 2 or 4 bytes
    } damages[] = {
        {"not MZ", 0, 0x5A4E, 2},
        {"header offset past the end", 0x3C, 0xFFFFFFF0u, 4},
        {"no PE signature", 0x40, 0x00004551, 4},
        {"unknown optional magic", optional, 0x0107, 2},
        {"two directories only", count, 2, 4},
        {"optional header too short for the directory", 0x44 + 16, 100, 2},
        {"no resource directory", count + 4 + 16, 0, 4},
        {"no sections", 0x44 + 2, 0, 2},
        {"section bytes past the end", section + 20, 0xFFFFFF00u, 4},
        {"resource type not 16", r + 0x10, 3, 4},
        {"type entry not a folder", r + 0x14, 0x18, 4},
        {"name entry loops onto the root", r + 0x18 + 0x14, 0x80000000u, 4},
        {"language entry is a folder", r + 0x30 + 0x14, 0x80000000u | 0x30, 4},
        {"data outside the section", r + 0x48, 0x9000, 4},
        {"data size past the section", r + 0x4C, 0x10000, 4},
        {"data size over the limit", r + 0x4C, 0x7FFFFFFFu, 4},
        {"data size 0", r + 0x4C, 0, 4},
    };
    for (const auto& d : damages) {
        std::vector<uint8_t> image = good;
        if (d.width == 2) PutU16(image, d.at, static_cast<uint16_t>(d.value));
        else PutU32(image, d.at, d.value);
        EXPECT_FALSE(ProductOf(image)) << d.name;
    }
    // Damaged version resources inside a sound image.
    const struct {
        const char* name;
        std::size_t at;   // from the resource's start
        uint16_t value;
    } blocks[] = {
        {"root length 0", 0, 0},
        {"root length past the resource", 0, 0xFFFF},
        {"root length shorter than its key", 0, 10},
        {"first child length 0", 92, 0},
        {"first child length past its parent", 92, 0x7FFF},
    };
    for (const auto& d : blocks) {
        std::vector<uint8_t> image = good;
        PutU16(image, v + d.at, d.value);
        EXPECT_FALSE(ProductOf(image)) << d.name;
    }
    // A translation of two bytes, and keys without their zero, give nothing.
    std::vector<uint8_t> block = testing_support::VersionBlock({});
    std::vector<uint8_t> keyless = block;
    for (std::size_t i = 6; i < keyless.size(); ++i) keyless[i] = 'A';
    EXPECT_FALSE(PeVersionInfo::QueryString(keyless, "ProductName"));
    EXPECT_FALSE(PeVersionInfo::FirstTranslation(std::vector<uint8_t>(block.begin(), block.begin() + 5)));
}

// Every truncation and every byte replaced by 0x00, 0x7F, 0x80 and 0xFF: each gives a product name or
// nothing (the sanitizers see every read).
TEST(PeVersionInfo, EveryTruncationAndEveryDamagedByteIsSafe)
{
    for (const bool pe64 : {false, true}) {
        PeShape shape;
        shape.pe64 = pe64;
        const std::vector<uint8_t> good = PeImage(shape);
        const std::size_t used = testing_support::kPeVersionOffset + testing_support::VersionBlock(shape).size();
        // Only a file that holds the whole resource gives its name.
        for (std::size_t n = 0; n < good.size(); ++n) {
            const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
            ASSERT_EQ(ProductOf(cut).has_value(), n >= used) << n;
        }
        for (std::size_t i = 0; i < used; ++i) {
            for (const uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
                std::vector<uint8_t> image = good;
                image[i] = value;
                (void)ProductOf(image);
            }
        }
    }
}

}  // namespace
