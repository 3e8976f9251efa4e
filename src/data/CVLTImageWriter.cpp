#include "data/CVLTImageWriter.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

// The one place in the program that compiles stb_image_write.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

std::string LowerExtension(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::string*>(context);
    if (size > 0)
        out->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

bool CVLTImageWriter::SaveRgb(const std::string& path, int width, int height, const uint8_t* rgb)
{
    if (path.empty() || rgb == nullptr || width <= 0 || height <= 0)
        return false;
    std::string bytes;
    std::string ext = LowerExtension(path);
    int ok = 0;
    if (ext == ".jpg" || ext == ".jpeg")
        ok = stbi_write_jpg_to_func(AppendBytes, &bytes, width, height, 3, rgb, kJpegQuality);
    else if (ext == ".bmp")
        ok = stbi_write_bmp_to_func(AppendBytes, &bytes, width, height, 3, rgb);
    else
        ok = stbi_write_png_to_func(AppendBytes, &bytes, width, height, 3, rgb, width * 3);
    if (!ok || bytes.empty())
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(platform::ToNativePath(path).c_str(), "wb"), &std::fclose);
    if (!f)
        return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return false;
    return std::fflush(f.get()) == 0;
}
