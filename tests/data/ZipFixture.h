// Builds small zip archives for the tests with minizip's writer.
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace testing_support {

// Entries in order; a name ending in "/" is a folder entry. Returns the archive's bytes (empty on failure).
inline std::string MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zf == nullptr) return std::string();
    for (const auto& [name, content] : entries) {
        zip_fileinfo info{};
        if (zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0) != ZIP_OK)
            return std::string();
        if (!content.empty()) zipWriteInFileInZip(zf, content.data(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
    return ReadFile(path);
}

}  // namespace testing_support
