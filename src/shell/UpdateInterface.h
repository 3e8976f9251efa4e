// UpdateInterface — the self-update window ("系统更新", layout 322, its list item layout 347). It shows the
// new and the current version and the release notes, downloads "<version>.zip" over HTTP on a worker (the
// first base address with "/", then the second with "\"), checks it, unpacks it into
// users/System/Update/<version>, hands the application the update step's entries, stores the new version as
// VLTVersion, tells the user and ends the program (WM_VLT_UPDATE_QUIT to the main window, else to itself);
// the application starts the update step (CVLTUpdateStep) once the program ends.
//
// The archive is used only when its MD5 equals the digest the version answer announced in its first kept
// text (32 hex digits): nothing else from the version server's plain-HTTP answer says the bytes are the ones
// it meant. A missing or different digest, a failed download, a content length of 0 or a short body count
// as a failed update: the archive is deleted, nothing is unpacked, and the update step only starts the
// program again. An answer other than 200 is asked again a bounded number of times, then the next address.
//
// Closing the window sets the stop flag: the download ends at its next block and nothing is unpacked,
// written or shown. The worker reaches the window only by posting to its handle (progress, size, quit) and
// through the program's box with the window as owner; the window never waits for the worker, so a worker
// that waits for the GUI thread cannot hold it up (the program's shut-down waits for the worker, bounded).
//
// Only one window exists: the one start-up opened (the application's slot) or the main window's (the
// window registry, kind UpdateInterface); the destructor clears whichever slot points at it.
//
// Threads: the window on the GUI thread; the download on a worker; PostDownloadProgress and
// StartupWindowVersion from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/CVLTUpdateStep.h"
#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CLabelUI;
class CListUI;
class CProgressUI;
class CRichEditUI;
class CTabLayoutUI;
class CVLTDataManager;
class CVLTWindowRegistry;
struct PENDING_UPDATE;

class UpdateInterface : public WindowImplBase {
public:
    // How often an answer other than 200 is asked again per address, and the pause between the tries.
    struct Timings {
        int tries = 3;
        std::chrono::milliseconds retryPause{500};
        std::chrono::milliseconds timeout{2000};   // connect and stall, each
    };
    static constexpr int kGrowPixels = 70;

    // registry: the main window's registry, or null for the window of start-up; the download goes as the
    // timings say.
    UpdateInterface(CVLTDataManager& data, CVLTWindowRegistry* registry, const PENDING_UPDATE& update, const Timings& timings);
    ~UpdateInterface() override;

    QString GetWindowClassName() const override { return "UpdateInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return "322"; }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    void SetDownLoadProgress(int percent);
    void SetInstallProgress(int percent);
    void SetFileSizeText(const std::string& text);
    int GetDownLoadProgress() const;
    int GetInstallProgress() const;
    // Every value the install bar has shown, in order.
    std::vector<int> GetInstallSteps() const;
    std::string GetFileSizeText() const;
    const std::string& GetVersion() const { return m_version; }

    // Makes, shows (topmost, centred, with the focus) and starts the window; with a registry it is
    // registered there, else it becomes the application's start-up update window. Null when it cannot be made.
    static UpdateInterface* Open(CVLTDataManager& data, CVLTWindowRegistry* registry, const PENDING_UPDATE& update,
                                 const Timings& timings);
    // The download progress of the open start-up window, from any thread (posted; nothing without one).
    static void PostDownloadProgress(int percent);
    // The version of the open start-up window, or "" without one (any thread).
    static std::string StartupWindowVersion();

    struct Job;

private:
    CVLTDataManager& m_data;
    CVLTWindowRegistry* m_registry;
    std::string m_version;
    std::array<std::string, 2> m_keptTexts;
    std::vector<std::string> m_notes;
    std::vector<UPDATE_ENTRY> m_entries;
    std::shared_ptr<Job> m_job;
    Timings m_timings;
    int m_nBaseHeight = 0;

    CButtonUI* m_pMinButton = nullptr;
    CButtonUI* m_pCloseButton = nullptr;
    CListUI* m_pFileList = nullptr;
    CLabelUI* m_pNewVersionLabel = nullptr;
    CLabelUI* m_pOldVersionLabel = nullptr;
    CTabLayoutUI* m_pContentTab = nullptr;
    CButtonUI* m_pDetailButton = nullptr;
    CRichEditUI* m_pDetailEdit = nullptr;
    CButtonUI* m_pBriefButton = nullptr;
    CProgressUI* m_pDownloadProgress = nullptr;
    CProgressUI* m_pInstallProgress = nullptr;
    std::vector<int> m_installSteps;
    CLabelUI* m_pSizeLabel = nullptr;
};
