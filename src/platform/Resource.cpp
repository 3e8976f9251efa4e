/*
 * Keeps one process-wide map from name to bytes, filled by ResourceRegistrar and read by the
 * lookups, all under one mutex. Names are copied but the bytes are not, so a returned span is
 * valid only while the registered data lives.
 */
#include "platform/Resource.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform {
namespace {

std::map<std::string, std::span<const uint8_t>, std::less<>>& Table()
{
    // Built at first use, so a registrar in another source file can run first during static
    // initialisation; a static registrar is then also destroyed before the map.
    static std::map<std::string, std::span<const uint8_t>, std::less<>> table;
    return table;
}

std::mutex& TableLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

ResourceRegistrar::ResourceRegistrar(const ResourceEntry* table) : m_table(table)
{
    std::lock_guard<std::mutex> guard(TableLock());
    for (const ResourceEntry* e = table; e->name != nullptr; ++e)
        Table()[e->name] = std::span<const uint8_t>(e->data, e->size);
}

ResourceRegistrar::~ResourceRegistrar()
{
    std::lock_guard<std::mutex> guard(TableLock());
    for (const ResourceEntry* e = m_table; e->name != nullptr; ++e) {
        auto it = Table().find(std::string_view(e->name));
        // A later table may have replaced this name; comparing data pointers leaves the newer
        // entry in place.
        if (it != Table().end() && it->second.data() == e->data) Table().erase(it);
    }
}

std::span<const uint8_t> GetResource(std::string_view name)
{
    std::lock_guard<std::mutex> guard(TableLock());
    auto it = Table().find(name);
    return it == Table().end() ? std::span<const uint8_t>() : it->second;
}

bool HasResource(std::string_view name)
{
    std::lock_guard<std::mutex> guard(TableLock());
    return Table().find(name) != Table().end();
}

std::vector<std::string> ListResources(std::string_view prefix)
{
    std::lock_guard<std::mutex> guard(TableLock());
    std::vector<std::string> names;
    // Map order gives the sorted result; an empty prefix matches every name.
    for (const auto& [name, bytes] : Table())
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    return names;
}

}  // namespace platform
