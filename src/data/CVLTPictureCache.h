// CVLTPictureCache — the user's picture cache: every picture sent or received in a chat is kept under the
// MD5 of its content (32 lower-case hex digits) plus its extension, in a month folder "YYYYMM" of
// "<user>/ImageCache", with a framed thumbnail in that folder's "Tmp"; and the picture-state map (name →
// 0 download pending, 1 received, 2 failed; -1 for a name not in it).
//
// Picture names come from chat texts and from peers, so a name is used only when it is exactly 32
// lower-case hex digits and is matched exactly (the stem of a cached file, whatever its extension); a
// month only when it is 6 digits. Nothing outside the cache folder can be named through this class.
//
// Paths are the program's text (GBK, "/" separators), converted at the system call.
// Ownership: the data manager owns the one cache. Threads: any; the month text and the state map each
// have their own lock, the root is set at log-in before other threads use the cache.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CVLTPictureCache {
public:
    // Thumbnail geometry: the longer inner side, the least inner side, the frame.
    static constexpr int kThumbSide = 100;
    static constexpr int kThumbMinSide = 20;

    // "<program>/users/<id>/ImageCache"; empty until a user is known (every lookup then fails).
    void SetRoot(const std::string& imageCacheDir);
    std::string GetRoot() const;

    // Copies a picture into the current month's folder as md5 + extension and makes its thumbnail; a
    // source that is already cached (its base name a cache name found in the cache) is returned as it
    // is. "" when the picture cannot be read or copied.
    std::string MoveAndRenamePicture(const std::string& source);
    // The cached picture of that name in the month folder (6 digits) or the root; with searchRoot a
    // miss in the month folder tries the root. "" when not found (an empty file is not a picture) or the
    // name is not a cache name.
    std::string GetImageCacheFilePath(const std::string& name, const std::string& month, bool searchRoot);
    // The thumbnail of that name, made from the full picture when missing. "" when neither exists.
    std::string GetPictureThumbPath(const std::string& name, const std::string& month, bool searchRoot);
    void CreateMonthImageCacheDir();

    // A copy for ".gif"; otherwise a 24-bit picture whose longer inner side is 100 pixels (each inner
    // side at least 20) inside a 1-pixel black frame, saved in the format of the destination's
    // extension. False when the source cannot be read or the thumbnail not written.
    static bool CreatePictureThumbnail(const std::string& source, const std::string& destination);
    // Inner thumbnail size for a picture of w × h (the single-precision arithmetic of the original).
    static void ThumbnailInnerSize(int width, int height, int& innerWidth, int& innerHeight);
    // 32 lower-case hex digits of the file's MD5; "" when the file cannot be read.
    static std::string GetFileMD5(const std::string& path);
    // The month folder ("YYYYMM") of a cached picture or thumbnail path, or "".
    static std::string GetImageCacheMonth(const std::string& path);
    static std::string GetCurrentMonthText();
    // The picture of that cache name in the folder: name.jpg, .png, .bmp, else the first entry of the
    // sorted listing whose stem is exactly the name. "" when none, or the name is not a cache name.
    static std::string FindFileByPrefix(const std::string& folder, const std::string& name);
    static std::string FindPictureFile(const std::string& folder, const std::string& name);
    static bool FileExists(const std::string& path);
    // The names of the folder's entries (GBK), sorted byte-wise; empty when it cannot be listed.
    static std::vector<std::string> GetFileName(const std::string& folder);

    static bool IsPictureName(std::string_view name);   // exactly 32 lower-case hex digits
    // The largest picture taken from a friend's client, a file server or the web store into the cache. A chat
    // picture is a screen capture or a photo; a size above this is a bad or hostile peer's, and taking it
    // would let the peer fill the disk through a cache the user never looks into.
    static constexpr uint32_t kMaxPictureBytes = 32u << 20;
    static bool IsMonthText(std::string_view month);    // exactly 6 decimal digits

    // The picture-state map. Set: -1 for an empty name, else 0. Get: -1 when absent.
    int SetPictureState(const std::string& name, int state);
    int GetPictureState(const std::string& name) const;

private:
    mutable std::mutex m_rootLock;
    std::string m_root;
    std::mutex m_monthLock;
    std::string m_monthMade;            // the month whose folders were made last
    mutable std::mutex m_stateLock;
    std::map<std::string, int> m_states;
};
