// The resource archive and the screen's scaling.
//
// The program carries a zip archive of pictures (embedded as "archive.zip") that is unpacked over
// users/System below the program directory at every start. One extractor serves the built-in archive and
// downloaded update archives alike, so it refuses every entry whose name would leave the target folder:
// an absolute name, a drive prefix, or a ".." part.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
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

// Two buffers of an unpacking, made once for all its entries (not cleared: only what is read is used).
struct Buffers {
    static constexpr std::size_t kSize = 64 * 1024;
    std::unique_ptr<char[]> entry = std::make_unique_for_overwrite<char[]>(kSize);
    std::unique_ptr<char[]> file = std::make_unique_for_overwrite<char[]>(kSize);
};

// True when path is a regular file (a symbolic link is not followed) of size bytes that are exactly the
// current entry's: the file is left as it is. The entry's checksum is verified on the way.
bool HoldsCurrentEntry(unzFile zip, const std::string& native, ZPOS64_T size, Buffers& buffers)
{
    const int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<ZPOS64_T>(st.st_size) == size &&
                unzOpenCurrentFile(zip) == UNZ_OK;
    if (!same) {
        ::close(fd);
        return false;
    }
    char* entry = buffers.entry.get();
    char* file = buffers.file.get();
    ZPOS64_T compared = 0;
    for (;;) {
        const int n = unzReadCurrentFile(zip, entry, static_cast<unsigned>(Buffers::kSize));
        if (n <= 0) {
            same = n == 0 && compared == size;
            break;
        }
        int got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd, file + got, static_cast<std::size_t>(n - got));
            if (r <= 0) break;
            got += static_cast<int>(r);
        }
        if (got != n || std::memcmp(entry, file, static_cast<std::size_t>(n)) != 0) {
            same = false;
            break;
        }
        compared += static_cast<ZPOS64_T>(n);
    }
    ::close(fd);
    // A whole read checks the entry's CRC here; a broken entry is not taken as the file's bytes.
    if (unzCloseCurrentFile(zip) != UNZ_OK) same = false;
    return same;
}

// Writes the current entry's bytes to path, replacing what is there; a symbolic link at path is not
// followed. A file that already holds exactly those bytes is not written again (every start unpacks the
// whole archive over the same folder, and rewriting unchanged files is most of the start-up's disk work).
bool WriteCurrentEntry(unzFile zip, const std::string& path, ZPOS64_T size, Buffers& buffers)
{
    const std::string native = platform::ToNativePath(path);
    if (HoldsCurrentEntry(zip, native, size, buffers)) return true;
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    char* buf = buffers.entry.get();
    while (ok) {
        const int n = unzReadCurrentFile(zip, buf, static_cast<unsigned>(Buffers::kSize));
        if (n < 0) ok = false;
        if (n <= 0) break;
        for (int done = 0; ok && done < n;) {
            const ssize_t w = ::write(fd, buf + done, static_cast<std::size_t>(n - done));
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
    Buffers buffers;
    std::set<std::string> folders;   // made (or found) already in this run
    auto makeFolder = [&folders](const std::string& path) {
        if (folders.count(path)) return true;
        if (!platform::MakeDirs(path)) return false;
        folders.insert(path);
        return true;
    };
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
            if (!makeFolder(target)) ok = false;
            continue;
        }
        const std::string parent = CVLTDataManager::GetDirectoryPart(target.c_str());
        if (!parent.empty() && !makeFolder(parent)) {
            ok = false;
            continue;
        }
        if (!WriteCurrentEntry(zip, target, info.uncompressed_size, buffers)) {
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
