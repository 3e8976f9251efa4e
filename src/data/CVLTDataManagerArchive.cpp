// The resource archive and the screen's scaling.
//
// The program carries a zip archive of pictures (embedded as "archive.zip") that is unpacked over
// users/System below the program directory at every start. One extractor serves the built-in archive and
// downloaded update archives alike, so it refuses every entry whose name would leave the target folder:
// an absolute name, a drive prefix, or a ".." part.
#include <fcntl.h>
#include <unistd.h>
#include <unzip.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/CVLTDataManager.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/Resource.h"

namespace {

constexpr const char* kArchiveResource = "archive.zip";

// minizip reading from memory: the stream is a cursor over the bytes.
struct MemoryStream {
    const uint8_t* data;
    ZPOS64_T size;
    ZPOS64_T pos;
};

voidpf ZCALLBACK MemOpen(voidpf opaque, const void*, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) return nullptr;
    auto* source = static_cast<MemoryStream*>(opaque);
    return new MemoryStream{source->data, source->size, 0};
}

uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* s = static_cast<MemoryStream*>(stream);
    const ZPOS64_T left = s->size - s->pos;
    const uLong n = static_cast<uLong>(size < left ? size : left);
    if (n) std::memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}

uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK MemTell(voidpf, voidpf stream)
{
    return static_cast<MemoryStream*>(stream)->pos;
}

long ZCALLBACK MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* s = static_cast<MemoryStream*>(stream);
    ZPOS64_T base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = s->size; break;
    default: return -1;
    }
    if (offset > s->size - base) return -1;
    s->pos = base + offset;
    return 0;
}

int ZCALLBACK MemClose(voidpf, voidpf stream)
{
    delete static_cast<MemoryStream*>(stream);
    return 0;
}

int ZCALLBACK MemError(voidpf, voidpf)
{
    return 0;
}

// The entry name as a relative path with "/" separators, or empty when it is not a safe one.
std::string SafeEntryName(std::string name)
{
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty() || name[0] == '/') return std::string();
    if (name.size() >= 2 && name[1] == ':') return std::string();   // "C:..." drive prefix
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string_view part(name.data() + start, end - start);
        if (part == "..") return std::string();
        start = end + 1;
    }
    return name;
}

// Writes the current entry's bytes to path, replacing what is there; a symbolic link at path is not
// followed.
bool WriteCurrentEntry(unzFile zip, const std::string& path)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    const std::string native = platform::ToNativePath(path);
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    std::vector<char> buf(64 * 1024);
    while (ok) {
        const int n = unzReadCurrentFile(zip, buf.data(), static_cast<unsigned>(buf.size()));
        if (n < 0) ok = false;
        if (n <= 0) break;
        for (int done = 0; ok && done < n;) {
            const ssize_t w = ::write(fd, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w <= 0) ok = false;
            else done += static_cast<int>(w);
        }
    }
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;   // also reports a CRC mismatch
    return ok;
}

bool ExtractAll(unzFile zip, const std::string& folder)
{
    bool ok = true;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char raw[1024];
        if (unzGetCurrentFileInfo64(zip, &info, raw, sizeof raw, nullptr, 0, nullptr, 0) != UNZ_OK) {
            ok = false;
            continue;
        }
        std::string name(raw, strnlen(raw, sizeof raw));
        if ((info.flag & 0x800) != 0) name = platform::Utf8StdToGbk(name);   // UTF-8 name: to program text
        const std::string rel = SafeEntryName(name);
        if (rel.empty()) {
            CQDLogManager::WriteLog(1, "CVLTDataManager::UnZip refused entry [%s]", name.c_str());
            ok = false;
            continue;
        }
        const std::string target = platform::JoinPath(folder, rel);
        if (rel.back() == '/') {
            if (!platform::MakeDirs(target)) ok = false;
            continue;
        }
        const std::string parent = CVLTDataManager::GetDirectoryPart(target.c_str());
        if (!parent.empty() && !platform::MakeDirs(parent)) {
            ok = false;
            continue;
        }
        if (!WriteCurrentEntry(zip, target)) {
            CQDLogManager::WriteLog(1, "CVLTDataManager::UnZip cannot write [%s]", target.c_str());
            ok = false;
        }
    }
    return ok;
}

}  // namespace

bool CVLTDataManager::UnZipBufferToDir(std::span<const uint8_t> zipBytes, const std::string& folder)
{
    if (zipBytes.empty() || folder.empty()) return false;
    if (!MakeDirectoryPath(folder)) return false;
    MemoryStream source{zipBytes.data(), zipBytes.size(), 0};
    zlib_filefunc64_def funcs{};
    funcs.zopen64_file = MemOpen;
    funcs.zread_file = MemRead;
    funcs.zwrite_file = MemWrite;
    funcs.ztell64_file = MemTell;
    funcs.zseek64_file = MemSeek;
    funcs.zclose_file = MemClose;
    funcs.zerror_file = MemError;
    funcs.opaque = &source;
    unzFile zip = unzOpen2_64("archive", &funcs);
    if (zip == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::UnZipBufferToDir not a zip archive");
        return false;
    }
    const bool ok = ExtractAll(zip, folder);
    unzClose(zip);
    return ok;
}

bool CVLTDataManager::UnZipToDir(const std::string& folder, const std::string& zipFile)
{
    if (folder.empty() || zipFile.empty()) return false;
    if (!MakeDirectoryPath(folder)) return false;
    unzFile zip = unzOpen64(platform::ToNativePath(zipFile).c_str());
    if (zip == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::UnZipToDir cannot open [%s]", zipFile.c_str());
        return false;
    }
    const bool ok = ExtractAll(zip, folder);
    unzClose(zip);
    return ok;
}

void CVLTDataManager::UnpackResourceZip(const std::string& folder)
{
    if (folder.empty()) return;
    const std::span<const uint8_t> zip = platform::GetResource(kArchiveResource);
    if (zip.empty()) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::UnpackResourceZip no archive in the program");
        return;
    }
    UnZipBufferToDir(zip, folder);
}

int CVLTDataManager::DpiToPercent(int dpi)
{
    return static_cast<int>(std::lround(dpi * 100.0 / 96.0));
}

void CVLTDataManager::WriteDPIToIni()
{
    CVLTShellServices* services = m_pServices.load();
    int dpi = services ? services->GetScreenDpi() : 0;
    if (dpi <= 0) dpi = 96;   // no screen: the default scaling
    const std::string percent = std::to_string(DpiToPercent(dpi));
    const std::string ini = platform::JoinPath(GetProgramDir(), "VLTClient.ini");
    if (!platform::WritePrivateProfileString("options", "DPI", percent.c_str(), ini))
        CQDLogManager::WriteLog(1, "CVLTDataManager::WriteDPIToIni cannot write [%s]", ini.c_str());
}
