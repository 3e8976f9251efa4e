// CFileLinkOpener — what a click on a file link ("打开文件", "打开文件夹") of a chat view may open. The link's
// recorded text names the path of a received file. It is opened only when it lies inside one of the
// user's receive folders or when the transfer records know it as a received file, and only through the
// desktop's default handler (a file goes to the application registered for its type, a folder to the file
// manager): nothing is ever run. An executable file (execute permission, or a type that runs when
// opened, such as .sh or .desktop) is opened only after the user agreed.
//
// Paths are the program's GBK; ".." and links are resolved before the folder check.
//
// Ownership: plain value. Threads: GUI thread (the desktop handler and the question are the GUI's).
#pragma once

#include <functional>
#include <string>
#include <vector>

class CFileLinkOpener {
public:
    enum Result {
        kOpened = 0,
        kNoPath,          // empty, or nothing there ("文件路径不存在")
        kNotAllowed,      // outside the receive folders and unknown to the transfer records
        kDeclined,        // an executable file the user did not want opened
        kFailed,          // the desktop could not open it ("打开文件失败" / "打开文件夹失败")
    };

    // The folders received files are saved in: the user's "files" folder and the configured transfer
    // folder of the logged-in user.
    static CFileLinkOpener ForCurrentUser();

    void AddAllowedFolder(const std::string& gbkFolder);
    // Whether the transfer records know the path as a file received in this session.
    void SetKnownFileCheck(std::function<bool(const std::string& gbkPath)> known) { m_known = std::move(known); }
    // Asks the user whether an executable file may be opened; without a question it is not opened.
    void SetConfirm(std::function<bool(const std::string& gbkPath)> confirm) { m_confirm = std::move(confirm); }
    // Hands a local path (native) to the desktop: the window's desktop opener. Without one nothing opens
    // (kFailed).
    void SetOpener(std::function<bool(const std::string& nativePath)> open) { m_open = std::move(open); }

    Result OpenFile(const std::string& gbkPath) const;
    // The file's folder; for a file that is gone, the folder that held it when that still exists.
    Result OpenFolder(const std::string& gbkPath) const;

    static bool IsExecutable(const std::string& nativePath);

private:
    bool Allowed(const std::string& gbkPath) const;
    bool Open(const std::string& nativePath) const;

    std::vector<std::string> m_folders;
    std::function<bool(const std::string&)> m_known;
    std::function<bool(const std::string&)> m_confirm;
    std::function<bool(const std::string&)> m_open;
};
