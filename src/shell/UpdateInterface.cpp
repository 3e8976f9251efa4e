/*
 * Runs the update window: it downloads a version's archive, checks and unpacks it, and hands the
 * application a plan for the update step. Open creates the window; InitWindow fills its controls,
 * copies what the worker needs into a shared Job and starts Job::Run on a worker thread. The
 * worker reports to the controls by posted messages, which HandleCustomMessage applies. In the
 * other direction the window sets the Job's stop flag, which the worker checks as it goes. A
 * window opened without a registry also leaves its handle and version in globals under g_lock, for
 * the static functions.
 */
#include "shell/UpdateInterface.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/CProgressUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/UIApplication.h"

namespace {

// The worker's reports to the window (posted to its handle).
constexpr uint32_t kMsgDownloadProgress = platform::WM_USER + 1901;
constexpr uint32_t kMsgInstallProgress = platform::WM_USER + 1902;
constexpr uint32_t kMsgSizeText = platform::WM_USER + 1903;

std::mutex g_lock;                       // the start-up window's handle and version
platform::HWND g_startupWindow = nullptr;
// Compared by address only and not dereferenced; it lets the destructor tell whether the globals
// belong to the window that is going.
const void* g_startupOwner = nullptr;
std::string g_startupVersion;

bool IsMd5Text(const std::string& text)
{
    // The lambda takes unsigned char because isxdigit is undefined for negative values, which GBK
    // bytes can be as plain char.
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// What the download worker shares with the window: it lives as long as either of them.
struct UpdateInterface::Job {
    // Set from the window and read by the worker, hence atomic. Nothing sets it back to false, so
    // a stopped job stays stopped.
    std::atomic<bool> stop{false};
    // The fields from here on are filled in InitWindow before the worker starts, which is why they
    // need no lock.
    platform::HWND window = nullptr;
    // Not owned: the data manager has to outlive the worker's run.
    CVLTDataManager* data = nullptr;
    std::string version;
    std::string digest;                  // the announced MD5 of the archive, "" when none
    std::vector<UPDATE_ENTRY> entries;
    std::string url1, url2;
    std::string programDir;
    Timings timings;

    void Post(uint32_t msg, int value) const
    {
        // After a stop the reports are dropped, since the window they are meant for is closing.
        if (!stop.load()) platform::PostMessage(window, msg, static_cast<platform::WPARAM>(value), 0);
    }
    void PostText(const std::string& text) const
    {
        if (stop.load()) return;
        // The message carries a heap string. The handler of kMsgSizeText takes it over into a
        // unique_ptr; when the post fails, it is deleted here instead.
        auto* copy = new std::string(text);
        if (!platform::PostMessage(window, kMsgSizeText, 0, reinterpret_cast<platform::LPARAM>(copy), [copy] { delete copy; }))
            delete copy;
    }
    bool Download(const std::string& archive);
    void Run();
};

// True only when an answer with status 200 has brought exactly as many bytes as its content
// length. A status other than 200 is asked again at the same address, a connection error moves on
// to the next address, and a short body or a missing length ends the whole download.
bool UpdateInterface::Job::Download(const std::string& archive)
{
    // The first base address with "/", the second with "\" (as the version server's addresses are made).
    const std::string addresses[] = {url1 + "/" + version + ".zip", url2 + "\\" + version + ".zip"};
    for (const std::string& address : addresses) {
        // At least one attempt is made even when tries is 0. With tries 3 and both addresses
        // answering 404, six requests go out in all.
        for (int attempt = 0; attempt < std::max(1, timings.tries) && !stop.load(); ++attempt) {
            if (attempt > 0) {
                const auto until = std::chrono::steady_clock::now() + timings.retryPause;
                // The pause is slept in slices of 10 ms so that a stop takes effect at once and
                // not after the whole pause.
                while (!stop.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            platform::HttpRequest request;
            request.url = address.substr(0, 127);
            request.userAgent = "lpload";
            request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
            request.connectTimeout = timings.timeout;
            request.stallTimeout = timings.timeout;
            // 2147483648 bytes, that is 2 GiB.
            request.maxBodyBytes = 1ull << 31;
            request.saveTo = archive;
            bool sizeShown = false;
            // Captures by reference, which holds because HttpPerform is called while these locals
            // still exist. False is returned once the job is stopped.
            request.onProgress = [&](uint64_t received, int64_t total) {
                if (stop.load()) return false;
                // An unknown total gives no percentage, and the test also keeps the division below
                // from a zero divisor.
                if (total > 0) {
                    // The size is posted once per request. It is capped at INT32_MAX first, since
                    // a larger total, say 3 GB, would not fit the 32-bit number.
                    if (!sizeShown) PostText(CVLTDataManager::GetFileSizeText(static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX))));
                    sizeShown = true;
                    // 1500 of 6000 bytes give 1500 * 100 / 6000 = 25; the min keeps the result at
                    // 100 when more arrives than was announced.
                    Post(kMsgDownloadProgress, static_cast<int>(std::min<uint64_t>(received, static_cast<uint64_t>(total)) * 100 /
                                                                static_cast<uint64_t>(total)));
                }
                return true;
            };
            const platform::HttpResponse response = platform::HttpPerform(request);
            if (stop.load()) return false;
            if (response.error == platform::HttpError::kOk && response.status == 200) {
                // Without a length there is nothing to measure the body against, so the download
                // counts as failed and the second address is not tried.
                if (response.contentLength <= 0) {
                    CQDLogManager::WriteLog(1, "UpdateInterface::HttpThread [%s] no content length", request.url.c_str());
                    return false;
                }
                // Covers an answer for which the progress callback had no total to show.
                if (!sizeShown) PostText(CVLTDataManager::GetFileSizeText(static_cast<int32_t>(std::min<int64_t>(response.contentLength, INT32_MAX))));
                Post(kMsgDownloadProgress, 100);
                return static_cast<int64_t>(response.bodyBytes) == response.contentLength;
            }
            if (response.error == platform::HttpError::kOk) {
                CQDLogManager::WriteLog(1, "UpdateInterface::HttpThread [%s] status %ld", request.url.c_str(), response.status);
                continue;   // asked again, a bounded number of times
            }
            if (response.error == platform::HttpError::kShortBody) {
                CQDLogManager::WriteLog(1, "UpdateInterface::HttpThread [%s] short body", request.url.c_str());
                return false;
            }
            CQDLogManager::WriteLog(1, "UpdateInterface::HttpThread errno=%d %s", static_cast<int>(response.error),
                                    response.errorText.c_str());
            break;   // the next address
        }
        if (stop.load()) return false;
    }
    return false;
}

// Runs on the worker thread. A failure does not end the run: ok turns false, the later steps do
// less, and the program is still asked to quit so that it can be started again.
void UpdateInterface::Job::Run()
{
    const std::string folder = platform::JoinPath(programDir, "users/System/Update");
    platform::MakeDirs(folder);
    // The version becomes part of the archive's path, the unpack folder and the web address, so a
    // refused text keeps all three from being used.
    const bool safeVersion = CVLTUpdateStep::IsSafeVersionText(version);
    const std::string archive = platform::JoinPath(folder, version + ".zip");
    const std::string unpacked = platform::JoinPath(folder, version);
    bool ok = safeVersion && Download(archive);
    // The last early way out. A stop that comes later silences the progress posts and skips the
    // message box, but the remaining steps still run.
    if (stop.load()) return;
    if (!safeVersion) CQDLogManager::WriteLog(1, "UpdateInterface::HttpThread refused the version text [%s]", version.c_str());
    // When the version answer's first kept text is an MD5 (32 hex digits), only that archive is used; any
    // other text announces no digest, and the archive goes on unchecked. Nothing from it runs here (the
    // program applies it, and its own file is outside the program folder), so the digest guards against a
    // damaged download, not against a server that controls the answer.
    if (ok && IsMd5Text(digest)) {
        // Both sides are put in lower case, so "AB12" and "ab12" count as the same digits.
        const std::string md5 = Lower(CVLTDataManager::GetFileMD5(archive));
        if (md5 != Lower(digest)) {
            CQDLogManager::WriteLog(1, "UpdateInterface::HttpThread the archive's MD5 [%s] is not the announced [%s]",
                                    md5.c_str(), digest.c_str());
            ok = false;
        }
    } else if (ok) {
        CQDLogManager::WriteLog(0, "UpdateInterface::HttpThread no digest announced [%s]: the archive is not checked",
                                digest.c_str());
    }
    // Removes a partial or mismatched archive. With a refused version nothing is removed, because
    // the path itself was made from that text.
    if (!ok && safeVersion) platform::RemoveTree(archive, folder);
    Post(kMsgInstallProgress, 10);
    if (ok && !CVLTDataManager::UnZipToDir(unpacked, archive)) {
        CQDLogManager::WriteLog(1, "UpdateInterface::HttpThread the archive cannot be unpacked");
        ok = false;
    }
    Post(kMsgInstallProgress, 40);
    // The update step's entries (none after a failure: it then only starts the program again).
    std::vector<UPDATE_ENTRY> plan;
    // The conditional gives a temporary vector in both cases, a copy of the entries or an empty
    // one, and the range-for keeps it alive for the whole loop.
    for (const UPDATE_ENTRY& entry : ok ? entries : std::vector<UPDATE_ENTRY>()) {
        // A refused name drops only its own entry; the others stay in the plan.
        if (!CVLTUpdateStep::SafeRelativeName(entry.name).empty()) plan.push_back(entry);
        else CQDLogManager::WriteLog(1, "UpdateInterface::HttpThread refused the entry [%s]", entry.name.c_str());
    }
    CVLTClientApp& app = GetApp();
    app.SetUpdatePlan(std::move(plan), unpacked);
    Post(kMsgInstallProgress, 70);
    if (safeVersion) {
        vlt::CopyField(data->m_ClientOptions.VLTVersion, version);
        data->SaveClientConfig();
    }
    Post(kMsgInstallProgress, 100);
    // Set after SetUpdatePlan, so that whoever sees the flag finds the plan already in place.
    app.m_bRunUpdateScript.store(true);
    if (!stop.load()) {
        // The outcome changes only the wording here; both cases go on to the quit message.
        const std::string text = ok ? shell::Gbk("Velinta升级程序准备就绪\r\n程序关闭后请等待程序自动拽起")
                                    : shell::Gbk("Velinta升级失败！点击重启！");
        if (CVLTShellServices* services = data->GetShellServices())
            services->ShowMessageBox(window, text, shell::Gbk("提示信息"), 1, 0);
    }
    const platform::HWND main = data->GetMainWindow();
    // Posted directly and not through Post, so a stop does not hold it back. Without a main window
    // it goes to this window, which then closes and ends the message loop.
    platform::PostMessage(main != nullptr ? main : window, WM_VLT_UPDATE_QUIT, 0, 0);
}

UpdateInterface::UpdateInterface(CVLTDataManager& data, CVLTWindowRegistry* registry, const PENDING_UPDATE& update,
                                 const Timings& timings)
    : m_data(data), m_registry(registry), m_version(update.version.substr(0, 19)), m_keptTexts(update.keptTexts),
      m_notes(update.notes), m_job(std::make_shared<Job>()), m_timings(timings)
{
    // The records are turned into entries here, on the opening thread; the worker later gets a
    // finished copy.
    for (const auto& record : update.files) m_entries.push_back(CVLTUpdateStep::ReadEntry(record));
}

UpdateInterface::~UpdateInterface()
{
    // The worker may still be running: it holds its own share of the Job, so only the flag is set
    // and nothing waits for it.
    m_job->stop.store(true);
    if (m_registry) m_registry->Forget(VLTWindowKind::UpdateInterface, std::string(), this);
    CVLTClientApp& app = GetApp();
    // Cleared only when it points to this window, so that the end of one window does not wipe the
    // record of another.
    if (app.m_pUpdateInterface == this) app.m_pUpdateInterface = nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_startupOwner == this) {
        g_startupOwner = nullptr;
        g_startupWindow = nullptr;
        g_startupVersion.clear();
    }
}

void UpdateInterface::InitWindow()
{
    // A control that is missing or of another type gives null, which is why the uses below test
    // their pointers.
    const auto find = [&](const char* name) { return m_pm.FindControl(name); };
    m_pMinButton = dynamic_cast<CButtonUI*>(find("MinButton"));
    m_pCloseButton = dynamic_cast<CButtonUI*>(find("CloseButton"));
    m_pFileList = dynamic_cast<CListUI*>(find("UpdateFileList"));
    m_pNewVersionLabel = dynamic_cast<CLabelUI*>(find("NewVersionLabel"));
    m_pOldVersionLabel = dynamic_cast<CLabelUI*>(find("OldVersionLabel"));
    m_pContentTab = dynamic_cast<CTabLayoutUI*>(find("UpdateContentTab"));
    m_pDetailButton = dynamic_cast<CButtonUI*>(find("ChangeToDetailBtn"));
    m_pDetailEdit = dynamic_cast<CRichEditUI*>(find("DetailEdit"));
    m_pBriefButton = dynamic_cast<CButtonUI*>(find("ChangeToBriefBtn"));
    if (m_pNewVersionLabel) m_pNewVersionLabel->SetText(shell::FromGbk(m_version));
    if (m_pOldVersionLabel) m_pOldVersionLabel->SetText(shell::FromGbk(vlt::FieldText(m_data.m_ClientOptions.VLTVersion)));
    if (m_pDetailButton) {
        // The button shows the first note cut to 255 bytes, followed by " ..."; the edit below
        // gets all notes joined by line breaks.
        const std::string first = m_notes.empty() ? std::string() : m_notes.front().substr(0, 255);
        m_pDetailButton->SetText(m_notes.empty() ? QString() : shell::FromGbk(first) + " ...");
    }
    if (m_pDetailEdit) {
        std::string all;
        for (std::size_t i = 0; i < m_notes.size(); ++i) all += (i ? "\r\n" : "") + m_notes[i];
        m_pDetailEdit->SetText(shell::FromGbk(all));
    }
    if (m_pFileList) {
        CDialogBuilder builder;
        CControlUI* item = builder.Create("347", "XML", nullptr, &m_pm);
        // Once added, the item belongs to the list. If it is not added, it is still ours and is
        // deleted in the else branch, where a null item does no harm.
        if (item && m_pFileList->Add(item)) {
            if (auto* label = dynamic_cast<CLabelUI*>(m_pm.FindSubControlByName(item, "UpdateListItemVersionLabel")))
                label->SetText(shell::FromGbk(m_version));
            m_pDownloadProgress = dynamic_cast<CProgressUI*>(m_pm.FindSubControlByName(item, "UpdateListItemDownLoadProgress"));
            m_pInstallProgress = dynamic_cast<CProgressUI*>(m_pm.FindSubControlByName(item, "UpdateListItemInstallProgress"));
            m_pSizeLabel = dynamic_cast<CLabelUI*>(m_pm.FindSubControlByName(item, "UpdateListItemSizeLabel"));
            SetDownLoadProgress(0);
            // Goes through the setter, so the record of install steps begins with 0; an
            // undisturbed run then adds 10, 40, 70 and 100.
            SetInstallProgress(0);
            SetFileSizeText(std::string());
        } else {
            delete item;
        }
    }
    m_nBaseHeight = GetWindowRect().height();
    // The download starts with the window.
    Job& job = *m_job;
    job.window = GetHWND();
    job.data = &m_data;
    job.version = m_version;
    job.digest = m_keptTexts[0];
    job.entries = m_entries;
    job.url1 = vlt::FieldText(m_data.m_ClientOptions.VersionManagerUrl1);
    job.url2 = vlt::FieldText(m_data.m_ClientOptions.VersionManagerUrl2);
    job.programDir = m_data.GetProgramDir();
    job.timings = m_timings;
    // The lambda takes its own shared_ptr, which keeps the Job alive when the window is destroyed
    // before the worker ends.
    std::shared_ptr<Job> shared = m_job;
    // A failed start is only logged: the window stays open with its bars at 0 until the user
    // closes it.
    if (!CQDWorkerThreads::Start([shared] { shared->Run(); }))
        CQDLogManager::WriteLog(1, "UpdateInterface::InitWindow the download cannot start");
}

void UpdateInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    if (msg.pSender == m_pMinButton) {
        ShowMinimized();
    } else if (msg.pSender == m_pCloseButton) {
        // Stopped before closing, so the worker gives up its transfer without waiting for the
        // window's destruction.
        m_job->stop.store(true);
        Close(1);
    } else if (msg.pSender == m_pDetailButton || msg.pSender == m_pBriefButton) {
        const bool detail = msg.pSender == m_pDetailButton;
        if (m_pContentTab) m_pContentTab->SelectItem(detail ? 1 : 0);
        // The tab and the window change by the same amount, so the rest of the layout keeps its
        // size; the brief button takes off what the detail button added.
        if (auto* tab = m_pContentTab) tab->SetFixedHeight(tab->GetFixedHeight() + (detail ? kGrowPixels : -kGrowPixels));
        QRect rc = GetWindowRect();
        rc.setHeight(rc.height() + (detail ? kGrowPixels : -kGrowPixels));
        MoveWindow(rc);
    }
}

LRESULT UpdateInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    switch (uMsg) {
    // However the window goes, its download stops with it.
    case platform::WM_CLOSE:
    // Left by break and not marked as handled, so the base class still does the actual closing.
    case platform::WM_DESTROY: m_job->stop.store(true); break;
    case kMsgDownloadProgress: SetDownLoadProgress(static_cast<int>(wParam)); bHandled = true; return 0;
    case kMsgInstallProgress: SetInstallProgress(static_cast<int>(wParam)); bHandled = true; return 0;
    case kMsgSizeText: {
        // Takes ownership first, so the string is freed however this case is left.
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
        if (text) SetFileSizeText(*text);
        bHandled = true;
        return 0;
    }
    case WM_VLT_UPDATE_QUIT:
        // Start-up's window: the program ends with it (the update step starts after the shut-down).
        Close(1);
        toolkit::QuitMessageLoop();
        break;
    default: break;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void UpdateInterface::SetDownLoadProgress(int percent)
{
    // Clamped because PostDownloadProgress passes on the caller's number unchecked: 130 shows as
    // 100 and -5 as 0.
    if (m_pDownloadProgress) m_pDownloadProgress->SetValue(std::clamp(percent, 0, 100));
}

void UpdateInterface::SetInstallProgress(int percent)
{
    if (!m_pInstallProgress) return;
    m_pInstallProgress->SetValue(std::clamp(percent, 0, 100));
    // Records the value read back from the bar, not the one asked for, so GetInstallSteps tells
    // what was really shown.
    m_installSteps.push_back(m_pInstallProgress->GetValue());
}

void UpdateInterface::SetFileSizeText(const std::string& text)
{
    if (m_pSizeLabel) m_pSizeLabel->SetText(shell::FromGbk(text));
}

// -1 means there is no bar, which a caller can tell from a download at 0 percent.
int UpdateInterface::GetDownLoadProgress() const { return m_pDownloadProgress ? m_pDownloadProgress->GetValue() : -1; }

int UpdateInterface::GetInstallProgress() const { return m_pInstallProgress ? m_pInstallProgress->GetValue() : -1; }

std::vector<int> UpdateInterface::GetInstallSteps() const { return m_installSteps; }

std::string UpdateInterface::GetFileSizeText() const
{
    return m_pSizeLabel ? shell::ToGbk(m_pSizeLabel->GetText()) : std::string();
}

UpdateInterface* UpdateInterface::Open(CVLTDataManager& data, CVLTWindowRegistry* registry, const PENDING_UPDATE& update,
                                       const Timings& timings)
{
    // Captures the arguments by reference, so it may be called only while Open is running.
    const auto make = [&]() -> CWindowWnd* {
        auto* window = new UpdateInterface(data, registry, update, timings);
        // Made hidden: its kind and layer are set before its one show (the main window's reason).
        if (!window->Create(nullptr, QString::fromUtf8("系统更新"), UI_WNDSTYLE_FRAME & ~(WS_VISIBLE | WS_MAXIMIZEBOX | WS_THICKFRAME),
                            WS_EX_TOOLWINDOW)) {
            delete window;
            return nullptr;
        }
        // Comes after Create because the handle does not exist before it. With a registry the
        // globals stay untouched, and PostDownloadProgress does not reach that window.
        if (!registry) {
            GetApp().m_pUpdateInterface = window;
            std::lock_guard<std::mutex> guard(g_lock);
            g_startupWindow = window->GetHWND();
            g_startupOwner = window;
            g_startupVersion = window->m_version;
        }
        window->SetTopmost(true);
        window->CenterWindow();
        window->ShowWindow(true, true);
        return window;
    };
    CWindowWnd* window = registry ? registry->Open(VLTWindowKind::UpdateInterface, std::string(), make) : make();
    // A null window, from a failed Create, stays null through the cast.
    return dynamic_cast<UpdateInterface*>(window);
}

void UpdateInterface::PostDownloadProgress(int percent)
{
    platform::HWND window = nullptr;
    {
        // The handle is copied under the lock and used after its release, so the lock is not held
        // during the post. With no start-up window open the call does nothing.
        std::lock_guard<std::mutex> guard(g_lock);
        window = g_startupWindow;
    }
    if (window) platform::PostMessage(window, kMsgDownloadProgress, static_cast<platform::WPARAM>(percent), 0);
}

std::string UpdateInterface::StartupWindowVersion()
{
    // Returns a copy made under the lock; it is empty when no start-up window is open, since the
    // destructor clears the text.
    std::lock_guard<std::mutex> guard(g_lock);
    return g_startupVersion;
}
