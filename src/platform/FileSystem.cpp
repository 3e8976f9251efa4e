/*
 * Wraps POSIX and std::filesystem calls for making folders, appending, positioned reads and
 * writes, renaming, copying and removing trees behind functions that take GBK paths. A path passes
 * through ToNativePath just before it reaches the system, so callers keep to one encoding. The
 * state shared between callers is the cached program directory, guarded by g_dirLock;
 * AppendOnlyFile keeps its descriptor and path in the object. Failed system calls come back as
 * false, null, -1 or an error number.
 */
#include "platform/FileSystem.h"

#include "platform/UserFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Cp936.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::mutex g_dirLock;
// Read and written only with g_dirLock held. Callers get a copy, so a later SetProgramDir cannot
// change a string they are using.
std::string g_programDir;   // GBK; empty until set or first computed

// The size test keeps the root folder: "/a//" becomes "/a", but "/" stays "/". An empty text stays
// empty.
std::string StripTrailingSlash(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

fs::path Native(const std::string& gbkPath)
{
    return fs::path(ToNativePath(gbkPath));
}

}  // namespace

// The default is worked out once and cached, while the folder is looked for again on each call, so
// one deleted meanwhile is made anew. MakeDirs runs after the lock is released, which keeps disk
// access for it out of the guarded part. The path is returned even when the folder could not be
// made.
std::string ProgramDir()
{
    std::string dir;
    {
        std::lock_guard<std::mutex> guard(g_dirLock);
        if (g_programDir.empty()) g_programDir = StripTrailingSlash(Utf8StdToGbk(DefaultProgramDir()));
        dir = g_programDir;
    }
    MakeDirs(dir);
    return dir;
}

// Only stores the text; the folder is made by the next ProgramDir call. An empty text makes that
// call compute the default again.
void SetProgramDir(const std::string& dir)
{
    std::lock_guard<std::mutex> guard(g_dirLock);
    g_programDir = StripTrailingSlash(dir);
}

// The first usable option wins and the rest of the command line is not looked at. "--home" as the
// last argument has no value and is passed over, as is "--home=" alone, whose 7 characters fail
// the size test. The value arrives as UTF-8 and is stored as GBK.
bool ApplyHomeOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        if (arg == "--home" && i + 1 < argc) {
            SetProgramDir(Utf8StdToGbk(argv[i + 1]));
            return true;
        }
        if (arg.rfind("--home=", 0) == 0 && arg.size() > 7) {
            SetProgramDir(Utf8StdToGbk(arg.substr(7)));
            return true;
        }
    }
    return false;
}

std::string FromNativeName(std::string_view nativeName) { return Utf8StdToGbk(nativeName); }

std::string ToNativePath(std::string_view gbkPath)
{
    std::string path(gbkPath);
    for (size_t i = 0; i < path.size(); ++i) {
        auto c = static_cast<unsigned char>(path[i]);
        // A lead byte takes the byte after it along: 0x81 0x5C stays whole, while the 0x5C in
        // "a\b" becomes "/". A lead byte at the very end has no partner and is left as it is.
        if (c >= 0x81 && c <= 0xFE && i + 1 < path.size()) {
            ++i;   // the trail byte may be 0x5C and is not a separator
        } else if (c == '\\') {
            path[i] = '/';
        }
    }
    return GbkToUtf8Std(path);
}

std::string JoinPath(std::string_view a, std::string_view b)
{
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    // Both texts are non-empty here, which back() and front() require. "a/" and "/b" lose one
    // separator, "a" and "b" gain one, and with exactly one present the texts are simply put
    // together.
    bool aSlash = out.back() == '/';
    bool bSlash = b.front() == '/';
    if (aSlash && bSlash) out.pop_back();
    else if (!aSlash && !bSlash) out.push_back('/');
    out.append(b);
    return out;
}

namespace {

bool MakeNativeDir(const std::string& native)
{
    if (::mkdir(native.c_str(), 0700) == 0) return true;
    struct stat st{};
    // errno is tested first because stat may overwrite it. EEXIST is also reported for a plain
    // file of that name, so stat must confirm a folder; a link to a folder counts, since stat
    // follows it.
    return errno == EEXIST && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool MakeDir(const std::string& path) { return MakeNativeDir(ToNativePath(path)); }

// Results for the single levels are ignored, and the check at the end decides. For "/a//b/c" the
// search starts behind the root separator and makes "/a", skips the second of the doubled
// separators, makes "/a//b", and the call after the loop makes the full path.
bool MakeDirs(const std::string& path)
{
    if (path.empty()) return false;
    const std::string native = ToNativePath(path);
    struct stat st{};
    if (::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;   // nothing to make
    // Each missing folder from the top down, private to the user.
    for (std::size_t slash = native.find('/', 1); slash != std::string::npos; slash = native.find('/', slash + 1))
        if (slash > 0 && native[slash - 1] != '/') MakeNativeDir(native.substr(0, slash));
    MakeNativeDir(native);
    std::error_code ec;
    return fs::is_directory(fs::path(native), ec);
}

namespace {

// Writes all bytes to the descriptor (system calls only: nothing stays in a buffer of ours).
bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interruption before any byte was written is simply repeated.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Repeats `step(done)`, a pread or pwrite of the bytes from `done` on, until all `size` are through.
template <class Step>
bool AllAt(size_t size, Step step)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file has ended on a read; it has to stop the loop, which would otherwise
        // never finish.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadAt(int fd, void* out, size_t size, uint64_t offset)
{
    char* p = static_cast<char*>(out);
    // Pointer, remaining size and file offset are all derived from `done`, so a short transfer
    // resumes correctly: with size 10 at offset 100, a first read of 4 bytes is followed by one
    // for 6 bytes at offset 104. pread leaves the descriptor's own position alone.
    return AllAt(size, [&](size_t done) { return ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done)); });
}

bool WriteAt(int fd, const void* data, size_t size, uint64_t offset)
{
    const char* p = static_cast<const char*>(data);
    return AllAt(size, [&](size_t done) { return ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done)); });
}

namespace {

int OpenForAppend(const std::string& path)
{
    // O_APPEND makes the system place each write at the current end, also when someone else has
    // added to the file. The mode counts only when the file is created here.
    return ::open(ToNativePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}  // namespace

bool AppendFile(const std::string& path, const void* data, size_t size)
{
    int fd = OpenForAppend(path);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data, size);
    // Some file systems report a delayed write error only at close, so a failing close makes the
    // whole append fail.
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool AppendFileTo(const std::string& from, const std::string& to, uint64_t length)
{
    const int in = ::open(ToNativePath(from).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // Not O_APPEND: the system's copy refuses such a target. The copy starts at the end instead.
    const int out = ::open(ToNativePath(to).c_str(), O_WRONLY | O_CLOEXEC);
    // Both ways of copying use and advance the descriptors' own positions. That is why one seek is
    // enough, and why the buffered way can take over in mid-copy without losing or repeating
    // bytes.
    bool ok = out >= 0 && ::lseek(out, 0, SEEK_END) >= 0;
    bool bySystem = true;
    std::vector<char> buffer;
    while (ok && length > 0) {
        // One call is asked for at most 1 GiB, and `length` shrinks only by what was really
        // copied.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, 1u << 30));
        ssize_t n = -1;
        if (bySystem) {
            n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
            // A file system (or pair of them) the system cannot copy between: the same through a buffer.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                bySystem = false;
                continue;
            }
        } else {
            buffer.resize(1u << 20);
            n = ::read(in, buffer.data(), std::min(want, buffer.size()));
            if (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n))) ok = false;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;   // an error, or `from` ended early
        if (ok) length -= static_cast<uint64_t>(n);
    }
    ::close(in);
    if (out >= 0 && ::close(out) != 0) ok = false;
    return ok;
}

AppendOnlyFile::~AppendOnlyFile() { Close(); }

// Two attempts at most: when the first write fails, Close resets m_fd, so the second round opens
// the path afresh. A failing open ends the call at once.
bool AppendOnlyFile::Append(const std::string& path, std::string_view bytes)
{
    if (m_fd >= 0 && path != m_path) Close();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_fd < 0) {
            m_fd = OpenForAppend(path);
            if (m_fd < 0) return false;
            m_path = path;
        }
        if (WriteAll(m_fd, bytes.data(), bytes.size())) return true;
        Close();   // a failed write reopens the file once
    }
    return false;
}

// Can be called repeatedly: m_fd becomes -1, so the destructor or a second call does not close a
// descriptor number that may since belong to another file.
void AppendOnlyFile::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

bool AppendFile(const std::string& path, std::string_view bytes)
{
    return AppendFile(path, bytes.data(), bytes.size());
}

int64_t FileSize(const std::string& path)
{
    struct stat st{};
    if (::stat(ToNativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool FileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(const std::string& path)
{
    struct stat st{};
    return ::stat(ToNativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// As rename does, this replaces an existing file at the new name; RenameNoReplace is the one that
// refuses.
bool Rename(const std::string& from, const std::string& to)
{
    return ::rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()) == 0;
}

// Tries three ways, from strongest to weakest, and moves on only when the error says the file
// system lacks the means. Any other error, such as EEXIST, is the final answer.
int RenameNoReplace(const std::string& from, const std::string& to)
{
    const std::string source = ToNativePath(from), target = ToNativePath(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without that rename: a second link refuses a taken name as surely.
    if (::link(source.c_str(), target.c_str()) == 0) {
        ::unlink(source.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return errno;
    // Nor links (a foreign file system): looked at just before the rename, the best it allows.
    struct stat st{};
    // lstat does not follow links, so even a link that leads nowhere counts as a taken name.
    if (::lstat(target.c_str(), &st) == 0) return EEXIST;
    return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

bool CreateNewFile(const std::string& path)
{
    const int fd = ::open(ToNativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::FILE* OpenOwnFileEmptied(const std::string& path)
{
    const int fd = ::open(ToNativePath(path).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // A file that was there keeps its mode through the open; a file system without modes refuses the change,
    // which leaves the file as usable as before.
    (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    // From here the stream owns the descriptor and fclose closes it. fdopen does not empty the
    // file in spite of "w"; O_TRUNC did that at the open.
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        // close may change errno, so the reason fdopen failed is kept for the caller.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

bool Copy(const std::string& from, const std::string& to, bool overwrite)
{
    std::error_code ec;
    auto options = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
    return fs::copy_file(Native(from), Native(to), options, ec) && !ec;
}

bool RemoveTree(const std::string& path, const std::string& root)
{
    std::error_code ec;
    // Resolving comes first, so the test below judges the real place: a link inside root that
    // points elsewhere is refused.
    fs::path target = fs::weakly_canonical(Native(path), ec);
    if (ec) return false;
    fs::path base = fs::weakly_canonical(Native(root), ec);
    if (ec || base.empty()) return false;
    // Strictly inside: every component of root, then at least one more.
    auto t = target.begin();
    // Compared component by component, since a text prefix would mislead: with root "/d/users",
    // "/d/users2" is refused because "users2" differs from "users", and "/d/users/7" leaves "7"
    // over. Root itself leaves nothing over and is refused below.
    for (auto b = base.begin(); b != base.end(); ++b, ++t) {
        if (b->empty()) continue;   // a trailing separator of root
        if (t == target.end() || *t != *b) return false;
    }
    bool deeper = false;
    for (; t != target.end(); ++t)
        if (!t->empty()) deeper = true;
    if (!deeper) return false;
    // remove_all reports no error for something that is not there, so a missing target is turned
    // into false here.
    if (!fs::exists(fs::symlink_status(target, ec))) return false;
    fs::remove_all(target, ec);
    return !ec;
}

}  // namespace platform
