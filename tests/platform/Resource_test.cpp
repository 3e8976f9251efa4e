#include "platform/Resource.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace platform;

namespace {

std::string Text(std::string_view name)
{
    const std::span<const uint8_t> bytes = GetResource(name);
    return std::string(bytes.begin(), bytes.end());
}

// A table added for a while (as a test adds one) is found while its registrar lives and is gone once it has
// ended; a name a later table took over stays the later table's.
TEST(Resource, ATableLastsAsLongAsItsRegistrar)
{
    static const unsigned char first[] = "first", second[] = "second", other[] = "other";
    const ResourceEntry a[] = {{"probe/a.txt", first, 5}, {"probe/shared.txt", first, 5}, {nullptr, nullptr, 0}};
    const ResourceEntry b[] = {{"probe/shared.txt", second, 6}, {"probe/b.txt", other, 5}, {nullptr, nullptr, 0}};
    std::optional<ResourceRegistrar> ra(std::in_place, a);
    {
        const ResourceRegistrar rb(b);
        EXPECT_EQ(Text("probe/shared.txt"), "second");
        EXPECT_EQ(ListResources("probe/"), (std::vector<std::string>{"probe/a.txt", "probe/b.txt", "probe/shared.txt"}));
        ra.reset();
        EXPECT_FALSE(HasResource("probe/a.txt"));
        EXPECT_EQ(Text("probe/shared.txt"), "second");
        EXPECT_EQ(Text("probe/b.txt"), "other");
    }
    EXPECT_TRUE(ListResources("probe/").empty());
    EXPECT_TRUE(GetResource("probe/shared.txt").empty());
}

}  // namespace
