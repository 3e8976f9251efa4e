/*
 * Decides whether a path from a chat link may be handed to the desktop, and reports the outcome as
 * a Result. OpenFile and OpenFolder first check that the target exists, then ask Allowed, and only
 * then convert the GBK path to its native form for Open. OpenFile puts a question for executables
 * in between. The folders and callbacks have to be set before a click is handled, since an unset
 * callback counts as a refusal.
 */
#include "controls/CFileLinkOpener.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"

namespace {

// Types the desktop runs rather than shows when they are opened.
bool RunsWhenOpened(const std::string& nativePath)
{
    static const std::array<const char*, 12> kTypes = {".sh", ".bash", ".desktop", ".run", ".bin", ".appimage",
                                                       ".py", ".pl", ".jar", ".exe", ".bat", ".cmd"};
    std::string ext = std::filesystem::path(nativePath).extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for the negative values
    // that non-ASCII bytes can have as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find(kTypes.begin(), kTypes.end(), ext) != kTypes.end();
}

}  // namespace

CFileLinkOpener CFileLinkOpener::ForCurrentUser()
{
    CFileLinkOpener opener;
    CVLTDataManager& dm = GetDataManager();
    // The test stands here because AddAllowedFolder would see only the joined path, not that the
    // user directory is empty.
    if (!dm.GetUserDir().empty())
        opener.AddAllowedFolder(platform::JoinPath(dm.GetUserDir(), "files"));
    opener.AddAllowedFolder(vlt::FieldText(dm.m_UserOptions.TransFilePath));
    return opener;
}

void CFileLinkOpener::AddAllowedFolder(const std::string& gbkFolder)
{
    if (!gbkFolder.empty())
        m_folders.push_back(gbkFolder);
}

bool CFileLinkOpener::IsExecutable(const std::string& nativePath)
{
    struct stat st {};
    // One execute bit of the three is enough, and S_ISREG keeps out directories, where the bit
    // means search. In the remaining cases the extension decides: a script.py with mode 0644 still
    // counts as executable.
    if (::stat(nativePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return true;
    return RunsWhenOpened(nativePath);
}

bool CFileLinkOpener::Allowed(const std::string& gbkPath) const
{
    for (const std::string& folder : m_folders)
        if (CQDRichEdit::IsInsideFolder(gbkPath, folder))
            return true;
    return m_known && m_known(gbkPath);
}

bool CFileLinkOpener::Open(const std::string& nativePath) const
{
    if (m_open) return m_open(nativePath);
    CQDLogManager::WriteLog(1, "CFileLinkOpener::Open no desktop opener for %s", nativePath.c_str());
    return false;
}

CFileLinkOpener::Result CFileLinkOpener::OpenFile(const std::string& gbkPath) const
{
    // Existence is tested before permission, so a missing file outside the folders gives kNoPath,
    // not kNotAllowed.
    if (gbkPath.empty() || !platform::FileExists(gbkPath))
        return kNoPath;
    if (!Allowed(gbkPath)) {
        CQDLogManager::WriteLog(1, "CFileLinkOpener::OpenFile not a received file: %s", gbkPath.c_str());
        return kNotAllowed;
    }
    const std::string native = platform::ToNativePath(gbkPath);
    if (IsExecutable(native) && !(m_confirm && m_confirm(gbkPath)))
        return kDeclined;
    return Open(native) ? kOpened : kFailed;
}

CFileLinkOpener::Result CFileLinkOpener::OpenFolder(const std::string& gbkPath) const
{
    if (gbkPath.empty())
        return kNoPath;
    // The folder that holds (or held) the file; a path that is itself a folder counts as gone.
    const std::size_t slash = gbkPath.find_last_of('/');
    // "a.txt" has no slash and "/a.txt" would leave an empty folder name, so both end here;
    // "/home/u/a.txt" goes on with "/home/u".
    if (slash == std::string::npos || slash == 0)
        return kNoPath;
    const std::string folder = gbkPath.substr(0, slash);
    if (!platform::DirExists(folder))
        return kNoPath;
    // The file's path is checked, not the folder's, because m_known recognises files.
    if (!Allowed(gbkPath)) {
        CQDLogManager::WriteLog(1, "CFileLinkOpener::OpenFolder not a receive folder: %s", folder.c_str());
        return kNotAllowed;
    }
    return Open(platform::ToNativePath(folder)) ? kOpened : kFailed;
}
