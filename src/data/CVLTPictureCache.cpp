/*
 * Stores pictures under the MD5 of their content in a folder per month below one root, with
 * thumbnails in a "Tmp" folder beside them. An import hashes the source, copies it into the
 * current month and makes its thumbnail; later lookups go from name and month to a path, fall back
 * to the root folder, and make a missing thumbnail from the full picture. The root, the month last
 * prepared and the picture states each have their own lock, and the lookups work on a copy of the
 * root. While no root is set, lookups and imports return an empty path.
 */
#include "data/CVLTPictureCache.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "data/CVLTDataManager.h"
#include "data/CVLTImageFrames.h"
#include "data/CVLTImageWriter.h"
#include "foundation/CMD5.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CTimeValue.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"

namespace {

std::string Stem(const std::string& entry)
{
    std::size_t dot = entry.rfind('.');
    return dot == std::string::npos ? entry : entry.substr(0, dot);
}

// The source's base name as the program cuts it: the last component up to the first ".jpg", else
// ".png", else ".bmp"; "" for other names.
std::string PictureBaseName(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const char* ext : {".jpg", ".png", ".bmp"}) {
        std::size_t at = last.find(ext);
        // A match at position 0 leaves no base name, so the next extension is tried. The order of
        // the list decides, not the position in the name: "a.png.jpg" gives "a.png", and
        // "a.jpg.png" gives "a".
        if (at != std::string::npos && at > 0)
            return last.substr(0, at);
    }
    return "";
}

}  // namespace

// Accepts exactly 32 lower-case hex digits; upper case, an extension or a path separator makes it
// fail. The lookups rely on this before they join a name to a folder.
bool CVLTPictureCache::IsPictureName(std::string_view name)
{
    return name.size() == 32 &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool CVLTPictureCache::IsMonthText(std::string_view month)
{
    // Checks the form only: "202413" passes, and a lookup there simply finds nothing if no such
    // folder exists.
    return month.size() == 6 && std::all_of(month.begin(), month.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void CVLTPictureCache::SetRoot(const std::string& imageCacheDir)
{
    {
        std::lock_guard<std::mutex> guard(m_rootLock);
        m_root = imageCacheDir;
    }
    // Forgetting the prepared month makes the next CreateMonthImageCacheDir create its folders
    // under the new root. The two locks are taken one after the other, never nested.
    std::lock_guard<std::mutex> guard(m_monthLock);
    m_monthMade.clear();
}

std::string CVLTPictureCache::GetRoot() const
{
    std::lock_guard<std::mutex> guard(m_rootLock);
    return m_root;
}

std::string CVLTPictureCache::GetCurrentMonthText()
{
    CTimeValue now = CTimeValue::GetCurrentTime();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d", now.GetYear(), now.GetMonth());
    return text;
}

void CVLTPictureCache::CreateMonthImageCacheDir()
{
    std::string root = GetRoot();
    if (root.empty())
        return;
    std::string month = GetCurrentMonthText();
    // Held until the folders have been attempted, so a second thread that finds the month already
    // noted does not run ahead of their creation.
    std::lock_guard<std::mutex> guard(m_monthLock);
    if (month == m_monthMade)
        return;
    m_monthMade = month;
    platform::MakeDirs(root + "/" + month + "/Tmp");
}

bool CVLTPictureCache::FileExists(const std::string& path)
{
    // An empty file is what a receipt that failed or was cut short leaves: no picture, so it is fetched again.
    return !path.empty() && platform::FileSize(path) > 0;
}

std::vector<std::string> CVLTPictureCache::GetFileName(const std::string& folder)
{
    std::vector<std::string> names;
    // The directory is closed on each return path; unique_ptr does not call closedir when opendir
    // gave null.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(platform::ToNativePath(folder).c_str()), &::closedir);
    if (!dir) {
        CQDLogManager::WriteLog(0, "CVLTFileManager::GetFileName %s/* not found!!!", folder.c_str());
        return names;
    }
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(platform::Utf8StdToGbk(name));
    }
    // readdir promises no order; sorting makes the first match in FindFileByPrefix the same on
    // each call.
    std::sort(names.begin(), names.end());
    return names;
}

std::string CVLTPictureCache::FindPictureFile(const std::string& folder, const std::string& name)
{
    // The order settles which file wins when a name exists with several extensions. An empty .jpg
    // counts as absent, so a filled .png beside it is still found.
    for (const char* ext : {".jpg", ".png", ".bmp"}) {
        std::string path = folder + "/" + name + ext;
        if (FileExists(path))
            return path;
    }
    return "";
}

std::string CVLTPictureCache::FindFileByPrefix(const std::string& folder, const std::string& name)
{
    // Only a cache name, matched exactly: a prefix search would hand a peer who asks for "0".."f" the
    // pictures of other conversations, and "Tmp" or "2024" would match folders.
    if (folder.empty() || !IsPictureName(name))
        return "";
    std::string found = FindPictureFile(folder, name);
    if (!found.empty())
        return found;
    // The slower walk over the folder catches what the three fixed extensions miss, such as a
    // ".gif" or a name without extension.
    for (const std::string& entry : GetFileName(folder)) {
        if (Stem(entry) == name && FileExists(folder + "/" + entry))
            return folder + "/" + entry;
    }
    return "";
}

// A month that is not six digits means the root folder itself is searched. The result is the path
// of a non-empty file, or "" when there is none.
std::string CVLTPictureCache::GetImageCacheFilePath(const std::string& name, const std::string& month, bool searchRoot)
{
    std::string root = GetRoot();
    if (root.empty() || !IsPictureName(name))
        return "";
    std::string folder = root;
    if (IsMonthText(month)) {
        CreateMonthImageCacheDir();
        folder = root + "/" + month;
    }
    std::string found = FindFileByPrefix(folder, name);
    // The second call passes no month and searchRoot false, so it looks in the root folder once
    // and the recursion ends there.
    if (found.empty() && searchRoot)
        return GetImageCacheFilePath(name, "", false);
    return found;
}

// Prefers a thumbnail that already exists; otherwise it finds the full picture and creates one
// from it, so a lookup may write to the disk.
std::string CVLTPictureCache::GetPictureThumbPath(const std::string& name, const std::string& month, bool searchRoot)
{
    std::string root = GetRoot();
    if (root.empty() || !IsPictureName(name))
        return "";
    CreateMonthImageCacheDir();
    bool inMonth = IsMonthText(month);
    std::string found = FindFileByPrefix(inMonth ? root + "/" + month + "/Tmp" : root + "/Tmp", name);
    if (!found.empty())
        return found;
    // Searches the root as well, whatever searchRoot says. The picture may therefore lie outside
    // the month asked for, which is why the thumbnail folder is derived from the path found.
    std::string full = GetImageCacheFilePath(name, month, true);
    if (!full.empty()) {
        std::string fullMonth = GetImageCacheMonth(full);
        // The thumbnail folder of an earlier month may not exist yet.
        const std::string folder = (fullMonth.empty() ? root : root + "/" + fullMonth) + "/Tmp";
        std::string thumb = folder + "/" + name + ".png";
        platform::MakeDirs(folder);
        if (!CreatePictureThumbnail(full, thumb)) {
            CQDLogManager::WriteLog(1, "CVLTPictureCache::GetPictureThumbPath no thumbnail of [%s]", full.c_str());
            return "";
        }
        return thumb;
    }
    // Reached when no full picture was found: a thumbnail may still stand alone in the root's
    // "Tmp". The call with searchRoot false ends the recursion.
    if (searchRoot)
        return GetPictureThumbPath(name, "", false);
    return "";
}

// Reads the month out of a cache path: ".../ImageCache/202403/Tmp/x.png" and
// ".../ImageCache/202403/x.png" both give "202403". A file directly in the cache root gives "", as
// does one in the root's own "Tmp", because "Tmp" is not all digits.
std::string CVLTPictureCache::GetImageCacheMonth(const std::string& path)
{
    static const std::string kCache = "/ImageCache/";
    std::size_t at = path.find(kCache);
    if (path.empty() || at == std::string::npos)
        return "";
    std::size_t start = at + kCache.size();
    std::string month;
    std::size_t tmp = path.find("/Tmp/", start);
    if (tmp != std::string::npos)
        month = path.substr(start, tmp - start);
    if (month.empty()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            return "";
        month = path.substr(start, slash - start);
    }
    if (month.empty() || !std::all_of(month.begin(), month.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "";
    return month;
}

std::string CVLTPictureCache::GetFileMD5(const std::string& path)
{
    // A file that cannot be read has no name: the digest of nothing would look like a real picture.
    CMD5 md5;
    if (path.empty() || !md5.UpdateFromFile(path))
        return "";
    return md5.ToString();
}

// Scales the longer side to kThumbSide and keeps the proportions, enlarging small pictures too. A
// side that would fall below kThumbMinSide is raised to it, so very long or flat pictures get
// distorted. A width or height of zero or less yields the minimum for both sides.
void CVLTPictureCache::ThumbnailInnerSize(int width, int height, int& innerWidth, int& innerHeight)
{
    innerWidth = innerHeight = kThumbMinSide;
    int longer = std::max(width, height);
    if (width <= 0 || height <= 0)
        return;
    float scale = static_cast<float>(kThumbSide) / static_cast<float>(longer);
    float w = static_cast<float>(width) * scale;
    float h = static_cast<float>(height) * scale;
    innerWidth = std::max(static_cast<int>(w), kThumbMinSide);
    innerHeight = std::max(static_cast<int>(h), kThumbMinSide);
}

bool CVLTPictureCache::CreatePictureThumbnail(const std::string& source, const std::string& destination)
{
    // A .gif is copied whole instead of being decoded and scaled, so it gets neither the frame nor
    // the thumbnail size.
    if (CVLTDataManager::GetFileExtension(source.c_str()) == ".gif")
        return platform::Copy(source, destination, true);
    CVLTImageFrames picture;
    if (!picture.LoadFile(source))
        return false;
    int w = picture.Width(), h = picture.Height();
    int iw = 0, ih = 0;
    ThumbnailInnerSize(w, h, iw, ih);
    // One pixel more on each side for the frame: an inner width of 100 gives 102 columns, of which
    // 0 and 101 are never painted.
    int ow = iw + 2, oh = ih + 2;
    std::vector<uint8_t> rgb(static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh) * 3, 0);   // black frame
    const uint8_t* src = picture.Frame(0);
    for (int y = 0; y < ih; ++y) {
        // Picks the nearest source row at or above the exact position: 10 rows shrunk to 4 use
        // rows 0, 2, 5 and 7. As y stays below ih, sy stays below h; the 64-bit product cannot
        // overflow.
        int sy = static_cast<int>(static_cast<int64_t>(y) * h / ih);
        for (int x = 0; x < iw; ++x) {
            int sx = static_cast<int>(static_cast<int64_t>(x) * w / iw);
            const uint8_t* p = src + (static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(sx)) * 4;
            uint8_t* d = rgb.data() + (static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(ow) + static_cast<std::size_t>(x + 1)) * 3;
            // Transparent parts go on white, as a chat view shows them.
            unsigned a = p[3];
            // Blends by alpha: 255 keeps the colour, 0 gives white, and black at alpha 128 becomes
            // 127.
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>((p[c] * a + 255 * (255 - a)) / 255);
        }
    }
    return CVLTImageWriter::SaveRgb(destination, ow, oh, rgb.data());
}

// Returns the cached path of a picture, copying it in when needed, or "" on failure. The source
// file stays where it is.
std::string CVLTPictureCache::MoveAndRenamePicture(const std::string& source)
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::MoveAndRenamePicture begin");
    std::string root = GetRoot();
    std::string month = GetCurrentMonthText();
    // Already cached only when the base name is itself a cache name found in the cache: "1.png" or
    // "Tmp.png" must not pick an unrelated cached picture or a folder.
    std::string base = PictureBaseName(source);
    if (IsPictureName(base)) {
        std::string cached = GetImageCacheFilePath(base, month, true);
        if (!cached.empty()) {
            CQDLogManager::WriteLog(0, "CVLTDataManager::MoveAndRenamePicture end");
            return cached;
        }
    }
    if (root.empty())
        return "";
    std::string copySource = source;
    if (!GetImageCacheMonth(source).empty()) {        // a thumbnail: copy its full picture instead
        std::size_t at;
        while ((at = copySource.find("/Tmp/")) != std::string::npos)
            copySource.erase(at, 4);      // "/Tmp/" becomes "/"
    }
    // The name comes from the content, so the same picture imported twice in a month with the same
    // extension lands on one path.
    std::string name = GetFileMD5(copySource);
    if (name.empty()) {
        CQDLogManager::WriteLog(0, "CVLTFileManager::MoveAndRenamePicture cannot read - %s !", copySource.c_str());
        return "";
    }
    // The extension as a cache name keeps it: at most 31 bytes.
    const std::string ext = CVLTDataManager::GetFileExtension(source.c_str()).substr(0, 31);
    CreateMonthImageCacheDir();
    std::string destination = root + "/" + month + "/" + name + ext;
    if (!CVLTDataManager::CopyFileByShell(copySource, destination)) {
        CQDLogManager::WriteLog(0, "CVLTFileManager::MoveAndRenamePicture copy file fail - %s !", destination.c_str());
        return "";
    }
    // A failure here does not fail the import: the full picture is in place, and
    // GetPictureThumbPath can make the thumbnail on a later lookup.
    CreatePictureThumbnail(destination, root + "/" + month + "/Tmp/" + name + ext);
    SetPictureState(name, 1);
    CQDLogManager::WriteLog(0, "CVLTDataManager::MoveAndRenamePicture end");
    return destination;
}

int CVLTPictureCache::SetPictureState(const std::string& name, int state)
{
    if (name.empty())
        return -1;
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_states[name] = state;
    return 0;
}

// Returns -1 both for an empty name and for one whose state was never set.
int CVLTPictureCache::GetPictureState(const std::string& name) const
{
    if (name.empty())
        return -1;
    std::lock_guard<std::mutex> guard(m_stateLock);
    auto it = m_states.find(name);
    return it == m_states.end() ? -1 : it->second;
}
