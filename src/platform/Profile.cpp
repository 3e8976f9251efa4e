/*
 * Implements the Windows-style profile calls on INI files that hold GBK text. Each call that needs
 * the file reads it whole and splits it into lines; a lookup scans them, while a write edits the
 * list of lines, so that comments and the order of the other lines survive, and then swaps in a
 * new file by rename. Nothing is cached between calls. LockFor gives one mutex for each path text:
 * lookups hold it while they read, writes from the read to the rename, so threads that use the
 * same path text do not undo each other's changes.
 */
#include "platform/Profile.h"

#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
namespace {

// Called by ReplaceFile when the first half of the bytes is in the temporary file, so that a test
// can step in during a write; null means no call.
std::atomic<void (*)()> g_writeHook{nullptr};

// Entries are never erased, so the returned reference stays valid after the table's own lock is
// released. That lock covers just the look-up in the table, so a slow file does not hold up the
// users of other paths.
std::mutex& LockFor(const std::string& path)
{
    static std::mutex tableLock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> guard(tableLock);
    auto& slot = locks[path];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Working byte by byte is fine for GBK: the second byte of a pair is 0x40 or higher, so it is
// never a blank.
std::string Trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// ASCII-only case folding that steps over double-byte GBK characters, whose second byte may be a letter.
bool SameName(const std::string& a, const char* b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (IsGbkLead(x) && i + 1 < n) {
            // A pair must match byte for byte. Folding the second byte would make 0x81 0x41 equal
            // to 0x81 0x61, which are two different characters. A lead byte at the very end has no
            // partner and is compared as a single byte.
            if (x != y || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        const auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        if (lower(x) != lower(y)) return false;
    }
    return true;
}

struct IniFile {
    std::vector<std::string> lines;   // without their line ends
};

// path is the program's GBK text; the system gets its UTF-8 form.
std::optional<std::string> ReadAll(const std::string& path)
{
    const int fd = ::open(ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// Takes LF and CRLF alike, and the last line may lack its end: "a\r\nb" gives "a" and "b". A final
// line end adds no empty line, so "a\n" gives just "a".
IniFile Parse(const std::string& data)
{
    IniFile f;
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        f.lines.push_back(std::move(line));
        pos = end + 1;
    }
    return f;
}

// Each line gets CRLF, whatever ended it before, so a rewritten file has uniform line ends.
std::string Serialise(const IniFile& f)
{
    std::string out;
    for (const auto& l : f.lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

// The section name of a "[name]" line.
std::optional<std::string> SectionName(const std::string& line)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] != '[') return std::nullopt;
    const std::size_t close = t.find(']');
    if (close == std::string::npos) return std::nullopt;
    // Text after the bracket is ignored and blanks inside it are trimmed: "[ main ] ; x" gives
    // "main".
    return Trim(t.substr(1, close - 1));
}

// Key and value of a "key=value" line; comments and other lines have none.
bool SplitKey(const std::string& line, std::string* key, std::string* value)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';') return false;
    // The first '=' splits, so the value may hold more of them: "a = b=c" gives "a" and "b=c". '='
    // lies below the range of GBK second bytes, so the search cannot stop inside a character.
    const std::size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    *key = Trim(t.substr(0, eq));
    if (value) *value = Trim(t.substr(eq + 1));
    return true;
}

// [first, end) line ranges of every occurrence of a section; first is the header line.
std::vector<std::pair<std::size_t, std::size_t>> FindSections(const IniFile& f, const char* section)
{
    // For the lines "[A]", "x=1", "[B]", "[a]" and the section "A", the result is [0, 2) and [3,
    // 4).
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        const auto name = SectionName(f.lines[i]);
        if (!name || !SameName(*name, section)) continue;
        std::size_t j = i + 1;
        while (j < f.lines.size() && !SectionName(f.lines[j])) ++j;
        found.emplace_back(i, j);
        // Line j may be another header of the same name; stepping back one lets the loop's
        // increment land on it.
        i = j - 1;
    }
    return found;
}

std::optional<std::string> Lookup(const std::string& path, const char* section, const char* key)
{
    if (!section || !key) return std::nullopt;
    std::optional<std::string> data;
    {
        // The lock covers the reading alone; the parsing below works on this call's own copy.
        std::lock_guard<std::mutex> guard(LockFor(path));
        data = ReadAll(path);
    }
    if (!data) return std::nullopt;
    const IniFile f = Parse(*data);
    const auto sections = FindSections(f, section);
    if (sections.empty()) return std::nullopt;
    // Only the first occurrence of the section is searched, and the first matching key in it wins.
    // ApplyWrite sets the same line, so a lookup sees what a write stored even when the file holds
    // duplicates.
    const auto [first, end] = sections.front();
    for (std::size_t i = first + 1; i < end; ++i) {
        std::string k, v;
        if (SplitKey(f.lines[i], &k, &v) && SameName(k, key)) {
            // One pair of equal quotes around the value is removed, which lets a value keep blanks
            // at its ends. The size test keeps a single quote character from counting as both
            // ends.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return std::nullopt;
}

// Cuts to at most maxLen bytes without splitting a double-byte character.
std::string CutGbk(const std::string& s, std::size_t maxLen)
{
    if (s.size() <= maxLen) return s;
    std::size_t i = 0;
    while (i < maxLen) {
        const std::size_t step = (IsGbkLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
        // With maxLen 3 and two double-byte characters, the first takes i to 2 and the second
        // would end at 4, so 2 bytes are kept.
        if (i + step > maxLen) break;
        i += step;
    }
    return s.substr(0, i);
}

// A line break in a name, '=' in a key or ']' in a section would make the written line parse as
// something else; one list serves both kinds of name. Null and empty names are refused too, so a
// caller for whom a null key has a meaning tests that first.
bool NameOk(const char* name)
{
    if (!name || !*name) return false;
    return std::strpbrk(name, "\r\n=]") == nullptr;
}

// write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
// where it stopped. A count of 0 succeeds at once, as for the first half of an empty file.
bool WriteFully(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool ReplaceFile(const std::string& gbkPath, const std::string& bytes)
{
    const std::string path = ToNativePath(gbkPath);
    // The temporary file lies beside the target because rename cannot move a file to another file
    // system.
    std::string tmpl = path + ".tmpXXXXXX";
    // mkostemp puts the chosen name over the X's, so it needs a writable, zero-terminated buffer;
    // the rename and the unlink below use that name.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);   // created 0600
    if (fd < 0) return false;
    const std::size_t half = bytes.size() / 2;
    bool ok = WriteFully(fd, bytes.data(), half);
    if (ok) {
        if (auto hook = g_writeHook.load()) hook();
        ok = WriteFully(fd, bytes.data() + half, bytes.size() - half);
    }
    // No fsync: a configuration save runs on the GUI thread and writes a few dozen keys, and a flush each
    // would cost ~10 ms. The rename alone already means that a crashed process leaves the old file or the new.
    ok = ok && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    // The close comes first in the expression so that it runs even after a failed write; its own
    // failure also keeps the old file in place.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}

// The null tests go in order: a null key removes the section whatever `value` is, then a null
// value removes the key, and otherwise the key is set.
void ApplyWrite(IniFile& f, const char* section, const char* key, const char* value)
{
    auto sections = FindSections(f, section);
    if (!key) {   // delete every occurrence of the section, last first so the ranges stay valid
        for (auto it = sections.rbegin(); it != sections.rend(); ++it)
            f.lines.erase(f.lines.begin() + it->first, f.lines.begin() + it->second);
        return;
    }
    if (!value) {   // delete every occurrence of the key, so no older duplicate shows through
        for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
            // Counting down keeps an erase from shifting lines not yet visited. The test comes
            // before the decrement, so for the range [2, 5) the body sees 4 and 3 and never the
            // header at 2.
            for (std::size_t i = it->second; i-- > it->first + 1;) {
                std::string k;
                if (SplitKey(f.lines[i], &k, nullptr) && SameName(k, key)) f.lines.erase(f.lines.begin() + i);
            }
        }
        return;
    }
    std::string v(value);
    // Anything after a line break would become a line of its own, so "a\nb=1" is stored as "a".
    v = v.substr(0, v.find_first_of("\r\n"));
    const std::string line = std::string(key) + "=" + v;
    if (sections.empty()) {
        // A blank line sets the new section apart, unless the file is empty or already ends with
        // one.
        if (!f.lines.empty() && !Trim(f.lines.back()).empty()) f.lines.emplace_back();
        f.lines.push_back(std::string("[") + section + "]");
        f.lines.push_back(line);
        return;
    }
    const auto [first, end] = sections.front();
    for (std::size_t i = first + 1; i < end; ++i) {
        std::string k;
        if (SplitKey(f.lines[i], &k, nullptr) && SameName(k, key)) {
            // The whole line is replaced, so the key takes the caller's spelling and any blanks
            // around '=' go.
            f.lines[i] = line;
            return;
        }
    }
    // After the section's last non-blank line, so the blank line before the next section stays there.
    std::size_t at = end;
    while (at > first + 1 && Trim(f.lines[at - 1]).empty()) --at;
    // For "[A]", "x=1", "", "[B]", the end is 3 and steps back to 2, so the new key lands right
    // after "x=1".
    f.lines.insert(f.lines.begin() + at, line);
}

}  // namespace

std::size_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* out,
                                    std::size_t size, const std::string& path)
{
    if (!out || size == 0) return 0;
    // `size` counts the terminating zero, so the text gets one byte less, which keeps the copy
    // below inside `out`. With size 4 and two double-byte characters, 2 bytes and the zero are
    // written and 2 is returned.
    const std::string v = GetPrivateProfileText(section, key, def, size - 1, path);
    std::memcpy(out, v.data(), v.size());
    out[v.size()] = '\0';
    return v.size();
}

std::string GetPrivateProfileText(const char* section, const char* key, const char* def, std::size_t maxLen,
                                  const std::string& path)
{
    const auto v = Lookup(path, section, key);
    // The default stands in only when the file, section or key is not found; a key with an empty
    // value gives "". The default is cut to maxLen as well, but is neither trimmed nor unquoted.
    return CutGbk(v ? *v : std::string(def ? def : ""), maxLen);
}

std::vector<std::string> GetPrivateProfileSectionNames(const std::string& path)
{
    std::optional<std::string> data;
    {
        std::lock_guard<std::mutex> guard(LockFor(path));
        data = ReadAll(path);
    }
    std::vector<std::string> names;
    if (!data) return names;
    for (const auto& line : Parse(*data).lines) {
        const auto name = SectionName(line);
        if (!name) continue;
        bool seen = false;
        // Names that differ only in ASCII case count as one; the first spelling is kept, in file
        // order.
        for (const auto& n : names) seen = seen || SameName(n, name->c_str());
        if (!seen) names.push_back(*name);
    }
    return names;
}

int CountNumberedSections(const std::string& path, int declared, int limit, const std::function<std::string(int)>& name,
                          int first)
{
    const int most = std::min(declared, limit);
    if (most <= 0) return 0;
    const std::vector<std::string> sections = GetPrivateProfileSectionNames(path);
    auto present = [&](const std::string& wanted) {
        for (const auto& s : sections)
            if (SameName(s, wanted.c_str())) return true;
        return false;
    };
    // Counting stops at the first gap: with 5 declared, a limit of 10, first 1 and sections for 1,
    // 2 and 4, the result is 2. A declared number that is too high therefore cannot lead the
    // caller to a missing section.
    int count = 0;
    while (count < most && present(name(first + count))) ++count;
    return count;
}

int GetPrivateProfileInt(const char* section, const char* key, int def, const std::string& path)
{
    const auto v = Lookup(path, section, key);
    // An empty value gives the default here, but one without leading digits gives 0: "abc" is 0
    // and "12abc" is 12.
    if (!v || v->empty()) return def;
    std::size_t i = 0;
    while (i < v->size() && IsBlank((*v)[i])) ++i;
    bool negative = false;
    if (i < v->size() && ((*v)[i] == '-' || (*v)[i] == '+')) negative = (*v)[i++] == '-';
    // Unsigned arithmetic makes a number that is too large wrap instead of overflowing:
    // "4294967295" comes out as -1.
    uint32_t n = 0;
    for (; i < v->size() && (*v)[i] >= '0' && (*v)[i] <= '9'; ++i) n = n * 10u + static_cast<uint32_t>((*v)[i] - '0');
    if (negative) n = 0u - n;
    return static_cast<int>(n);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const std::string& path)
{
    if (!NameOk(section) || (key && !NameOk(key))) return false;
    // Held until the new file is in place; if it were released after the read, two threads setting
    // different keys could each write back a file without the other's key.
    std::lock_guard<std::mutex> guard(LockFor(path));
    const auto data = ReadAll(path);
    if (!data && (!key || !value)) return true;   // nothing to delete
    IniFile f = Parse(data ? *data : std::string());
    ApplyWrite(f, section, key, value);
    const std::string bytes = Serialise(f);
    // Saving a value that is already there leaves the file untouched. The comparison is of bytes,
    // so a file with bare LF line ends is still rewritten.
    if (data && bytes == *data) return true;
    return ReplaceFile(path, bytes);
}

void SetProfileWriteHookForTest(void (*hook)()) { g_writeHook.store(hook); }

}  // namespace platform
