// Resource — read-only files embedded in the program (layouts, images, sounds, the resource archive).
// The build packs the folder resources/ into an object library (cmake/VelintaEmbed.cmake); each file is
// found by its path relative to that folder, with "/" separators.
//
// Threads: any. Registration runs during static initialisation; lookups afterwards only read. A registrar
// made later (a test's) is made and ended while nothing else looks up its names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ResourceEntry {
    const char* name;               // relative path, nullptr ends a table
    const unsigned char* data;
    std::size_t size;
};

// Adds a table of entries at start-up (the generated file holds one). Its end takes them away again
// (those still its own), so that a table a test adds for a while leaves the process as it found it.
struct ResourceRegistrar {
    explicit ResourceRegistrar(const ResourceEntry* table);
    ~ResourceRegistrar();
    ResourceRegistrar(const ResourceRegistrar&) = delete;
    ResourceRegistrar& operator=(const ResourceRegistrar&) = delete;

private:
    const ResourceEntry* m_table;
};

// The bytes of an embedded file; an empty span when there is none.
std::span<const uint8_t> GetResource(std::string_view name);
bool HasResource(std::string_view name);
// Every embedded name below a folder prefix ("layouts/"), sorted.
std::vector<std::string> ListResources(std::string_view prefix);

}  // namespace platform
