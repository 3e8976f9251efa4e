/*
 * Asks the version server whether the client is current, puts an available update to the user and
 * receives its archive block by block. Install gives the data manager a factory for links that
 * call back into OnVersionAnswer and OnUpdateBlock. An accepted answer travels as a posted copy to
 * the main window, where HandleMessage leads to the update window, or into the application's
 * pending block when there is no main window. Atomic flags in the application order that
 * hand-over. DealUpdateQuit ends the message loop and then starts the update step if one was
 * requested.
 */
#include "shell/CVLTVersionUpdate.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTTransFileLink.h"
#include "link/VLTFileFrames.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTUpdateStep.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/UpdateInterface.h"
#include "toolkit/UIApplication.h"

namespace {

// Offsets into the body are counted after this head, so body byte 133 is frame byte 141.
constexpr std::size_t kFrameHead = 8;
// One byte less than the buffer, so in a zeroed buffer the last byte stays zero however long the
// frame is.
constexpr std::size_t kAnswerCopy = CVLTClientApp::kPendingUpdateSize - 1;

bool DefaultRunningCopy()
{
    return platform::FindOtherProcessOfFile(platform::ExecutablePath()) != 0;
}

// The notice names the link that answered (compared only, never used), so that only that link is retired.
void PostVersion(platform::HWND main, char* copy, const IVLTTransFileLink* link)
{
    // A message that cannot be posted has no receiver to free the copy, so it is freed here. A
    // null copy is fine, as delete[] ignores it.
    auto release = [copy] { delete[] copy; };
    if (!platform::PostMessage(main, WM_VLT_UPDATE_VERSION, reinterpret_cast<platform::WPARAM>(link),
                               reinterpret_cast<platform::LPARAM>(copy), release))
        release();
}

}  // namespace

CVLTVersionUpdate::CVLTVersionUpdate(CVLTDataManager& data, CVLTWindowRegistry& registry, CVLTClientApp& app)
    : m_data(data), m_registry(registry), m_app(app), m_finder(&DefaultRunningCopy)
{
}

CVLTVersionUpdate::~CVLTVersionUpdate() = default;

// The factory and the handlers capture this, so the object must outlive the links made here.
void CVLTVersionUpdate::Install()
{
    m_data.SetVersionLinkFactory([this]() -> IVLTTransFileLink* {
        auto* link = new CVLTTransFileLink(m_data, nullptr);
        // Made anew for each link and shared by copies of its handler, so a new link expects block
        // 0 first.
        auto next = std::make_shared<uint32_t>(0);
        link->SetVersionHandlers(
            [this] {
                // 1 unless the main window is open and its user asked for this check.
                const bool asked = m_data.GetMainWindow() != nullptr && IsAskedByUser();
                return vlt::BuildVersionCheckRequest(vlt::FieldText(m_data.m_ClientOptions.VLTVersion), !asked);
            },
            [this, link](std::span<const uint8_t> frame) { OnVersionAnswer(frame, link); },
            [this, link, next](std::span<const uint8_t> body) {
                // The request for the next block goes out on the link that delivered this one;
                // passing it as a callback keeps OnUpdateBlock free of the link.
                OnUpdateBlock(body, *next, [link](uint32_t index) { link->SendFrame(vlt::BuildUpdateBlockRequest(index)); });
            });
        return link;
    });
}

// Only stops new links from being made here; those already made keep handlers that point to this
// object.
void CVLTVersionUpdate::Uninstall() { m_data.SetVersionLinkFactory({}); }

void CVLTVersionUpdate::CheckAskedByUser()
{
    // Set before connecting, because both the request and the handling of the answer read it.
    m_bAskedByUser.store(true);
    m_data.ConnectTransFileLink();
}

void CVLTVersionUpdate::OnVersionAnswer(std::span<const uint8_t> frame, const IVLTTransFileLink* link)
{
    // Ten bytes at least: the head and the two-byte flag, which is read below without another
    // test.
    if (frame.size() < kFrameHead + 2) return;
    const std::span<const uint8_t> body = frame.subspan(kFrameHead);
    const platform::HWND main = m_data.GetMainWindow();
    const bool asked = main != nullptr && IsAskedByUser();
    // 1. Later automatic answers only tell the main window that the check is over.
    if (m_app.m_bStartupDone.load(std::memory_order_acquire) && main != nullptr && !asked) {
        PostVersion(main, nullptr, link);
        return;
    }
    CVLTShellServices* services = m_data.GetShellServices();
    const std::string title = shell::Gbk("系统更新");
    // Low byte first, so the bytes 01 00 give 1. Any value other than 0 counts as an update.
    const uint16_t updateFlag = static_cast<uint16_t>(body[0] | (body[1] << 8));
    if (updateFlag == 0) {
        // 2. Current: said only to a user who has a main window.
        if (main != nullptr) {
            if (services) services->ShowMessageBox(main, shell::Gbk("当前版本为最新版，不需要更新！"), title, 0, 0);
            PostVersion(main, nullptr, link);
        }
        m_app.m_bStartupDone.store(true, std::memory_order_release);
        return;
    }
    // 3. An update: asked now or at the next start.
    std::string version;
    // Takes at most 19 bytes, or fewer if the body ends sooner: a body of 140 bytes leaves 7. With
    // 133 bytes or fewer the version stays empty and the question is still asked.
    if (body.size() > 133) version.assign(reinterpret_cast<const char*>(body.data()) + 133,
                                          ::strnlen(reinterpret_cast<const char*>(body.data()) + 133,
                                                    std::min<std::size_t>(19, body.size() - 133)));
    std::string question = shell::Gbk("客户端最新版本号：") + version +
                           shell::Gbk("  \n是否现在更新?\n 点击\"确定\"现在更新\n 点击\"取消\"下次重启时自动更新\n\n"
                                      "(如果升级人数过多可能会失败，可稍后升级)");
    if (question.size() > 255) question.resize(255);
    // Without shell services the answer is 0, which counts as a refusal.
    const int answer = services ? services->ShowMessageBox(nullptr, question, title, 0, 1) : 0;
    CQDLogManager::WriteLog(0, "CVLTVersionUpdate::OnVersionAnswer version [%s] answer %d", version.c_str(), answer);
    const std::size_t copied = std::min(frame.size(), kAnswerCopy);
    if (answer == 1) {
        // The answer is read again from the main window (DealUpdateVersion) or by start-up (the update path).
        const platform::HWND mainNow = m_data.GetMainWindow();
        // The window is looked up again because it may have opened or closed while the message box
        // was up.
        if (mainNow != nullptr) {
            // The full size is allocated and zeroed, since DealUpdateVersion copies
            // kPendingUpdateSize bytes however short the frame was.
            char* copy = new char[CVLTClientApp::kPendingUpdateSize]();
            std::memcpy(copy, frame.data(), copied);
            PostVersion(mainNow, copy, link);
        } else {
            std::fill(m_app.m_PendingUpdate.begin(), m_app.m_PendingUpdate.end(), 0);
            std::memcpy(m_app.m_PendingUpdate.data(), frame.data(), copied);
            // Set with release after the block is filled, so a thread that sees the flag through
            // an acquire load also sees the whole block.
            m_app.m_bUpdatePending.store(true, std::memory_order_release);
        }
    } else if (main != nullptr) {
        PostVersion(main, nullptr, link);
    }
    // Stored last, so whoever sees it through an acquire load finds the pending block and its flag
    // already settled.
    m_app.m_bStartupDone.store(true, std::memory_order_release);
}

void CVLTVersionUpdate::OnUpdateBlock(std::span<const uint8_t> body, uint32_t& next, const FrameSender& askNext)
{
    // Blocks are taken only while the update window of start-up is open.
    const std::string version = UpdateInterface::StartupWindowVersion();
    // The version becomes the archive's file name below, so its text is checked first.
    if (version.empty() || !CVLTUpdateStep::IsSafeVersionText(version)) return;
    vlt::FileBlockView block;
    if (!vlt::ReadFileBlock(body, block)) {
        CQDLogManager::WriteLog(1, "CVLTVersionUpdate::OnUpdateBlock a block that does not hold its data: dropped");
        return;
    }
    // A count of 0 would also divide by zero in the progress calculation.
    if (block.blockCount == 0 || block.blockIndex >= block.blockCount) {
        CQDLogManager::WriteLog(1, "CVLTVersionUpdate::OnUpdateBlock block %u of %u: dropped", block.blockIndex,
                                block.blockCount);
        return;
    }
    if (block.blockIndex != next) return;   // out of order: ignored, not asked again
    const std::string folder = platform::JoinPath(m_data.GetProgramDir(), "users/System/Update");
    platform::MakeDirs(folder);
    const std::string path = platform::ToNativePath(platform::JoinPath(folder, version + ".zip"));
    // The first block starts the archive afresh, so no tail of an older download stays behind.
    std::FILE* file = std::fopen(path.c_str(), block.blockIndex == 0 ? "wb" : "r+b");
    if (file == nullptr) file = std::fopen(path.c_str(), "w+b");
    if (file == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTVersionUpdate::OnUpdateBlock cannot open [%s]", path.c_str());
        return;
    }
    // A block's place is its index times kFileBlockSize, so index 3 starts three full blocks in. A
    // short write counts as not written.
    const bool written = std::fseek(file, static_cast<long>(block.blockIndex) * vlt::kFileBlockSize, SEEK_SET) == 0 &&
                         std::fwrite(block.data.data(), 1, block.data.size(), file) == block.data.size();
    std::fclose(file);
    if (!written) {
        CQDLogManager::WriteLog(1, "CVLTVersionUpdate::OnUpdateBlock block %u not written", block.blockIndex);
        return;
    }
    // The percentage counts the blocks before this one: index 2 of 4 gives 50. The 64-bit product
    // keeps a large index from overflowing when multiplied by 100.
    UpdateInterface::PostDownloadProgress(static_cast<int>(static_cast<uint64_t>(block.blockIndex) * 100 / block.blockCount));
    // Advanced only after a successful write, so a block that failed is still the one expected.
    ++next;
    if (block.blockIndex + 1 < block.blockCount && askNext) askNext(next);
}

bool CVLTVersionUpdate::HandleMessage(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam)
{
    if (msg == WM_VLT_UPDATE_VERSION) {
        // The copy is owned from here on, so it is freed on every return of DealUpdateVersion. The
        // link pointer is passed on only to be compared.
        DealUpdateVersion(std::unique_ptr<char[]>(reinterpret_cast<char*>(lParam)),
                          reinterpret_cast<const IVLTTransFileLink*>(wParam));
        return true;
    }
    if (msg == WM_VLT_UPDATE_QUIT) {
        DealUpdateQuit();
        return true;
    }
    return false;
}

void CVLTVersionUpdate::DealUpdateVersion(std::unique_ptr<char[]> answer, const IVLTTransFileLink* link)
{
    // 1. The check is over: its link goes (on a worker, as it may still be in its receive thread); a check
    // the user started since keeps its own.
    m_data.RetireTransFileLink(link);
    // Null means there is nothing to install: the client is current, the user declined, or a later
    // automatic check has ended.
    if (!answer) return;
    // A second notice while the window is open raises it; the new answer is dropped.
    CWindowWnd* open = m_registry.Find(VLTWindowKind::UpdateInterface, std::string());
    // The application's own pointer is the second place to look, for a window the registry does
    // not find.
    if (open == nullptr) open = m_app.m_pUpdateInterface;
    if (open != nullptr) {
        CQDLogManager::WriteLog(0, "CVLTVersionUpdate::DealUpdateVersion the update window is open: raised");
        open->ShowWindow(true, true);
        open->BringToFront();
        return;
    }
    auto block = std::make_unique<std::array<char, CVLTClientApp::kPendingUpdateSize>>();
    // Reads the full block size, so whoever posts the message must allocate kPendingUpdateSize
    // bytes, as OnVersionAnswer does.
    std::memcpy(block->data(), answer.get(), block->size());
    const PENDING_UPDATE update = CVLTClientApp::ReadPendingUpdate(*block);
    WarnOfRunningCopy();
    if (!UpdateInterface::Open(m_data, &m_registry, update, m_windowTimings))
        CQDLogManager::WriteLog(1, "CVLTVersionUpdate::DealUpdateVersion the update window cannot be made");
}

void CVLTVersionUpdate::DealUpdateQuit()
{
    // Either window may already be gone, so both are tested. They are closed before the loop is
    // told to quit, and the update step comes last.
    if (CWindowWnd* window = m_registry.Find(VLTWindowKind::UpdateInterface, std::string())) window->Close(1);
    if (MainInterface* main = MainInterface::Current()) main->Close();
    toolkit::QuitMessageLoop();
    // The update step waits for this process to end before it touches a file.
    if (m_app.m_bRunUpdateScript.load()) m_app.StartUpdateStep();
}

// Only warns: the caller opens the update window whatever is found here. An empty finder skips the
// check.
void CVLTVersionUpdate::WarnOfRunningCopy()
{
    if (!m_finder || !m_finder()) return;
    if (CVLTShellServices* services = m_data.GetShellServices())
        services->ShowMessageBox(nullptr,
                                 shell::Gbk("发现正在运行中的Velinta进程，可能会导致升级失败反复升级\r\n"
                                            "如果升级失败请手动关闭Velinta进程后重试"),
                                 shell::Gbk("提示"), 1, 0);
}
