/*
 * Lists the user's flocks with a check box each and sends one text to the ticked ones, as a chat
 * message or as their bulletin. InitData fills m_checkMap and adds a row per entry; a changed box
 * comes back through Notify to OnCheckChanged, which keeps the entry and the running count.
 * OnBtn_Send copies what the sending needs into a SendJob, starts a worker that waits on the job's
 * gate, and opens the gate after the confirmation box. The worker functions are static and work
 * from the data manager and the job, so they do not depend on the window's life.
 */
#include "dialogs/GroupFlockMsgInterface.h"

#include <cstdio>

#include "chat/CVLTChatRules.h"
#include "chat/ChatInterface.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTChatHistoryInfo.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTPictureTransfer.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "foundation/CTimeValue.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "link/VLTSystemMessage.h"
#include "platform/ManualResetEvent.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/ShellText.h"
#include "shell/ShowMessageBox.h"
#include "shell/TextWithoutGbk.h"
#include "toolkit/CCheckBoxEXUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/UIDefine.h"

namespace {

// For literals of this source, which are UTF-8; texts from the data manager's records are GBK and
// go through shell::FromGbk instead.
QString Utf8(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// What one send takes along: its own flock list, the record or the bulletin, the input's pictures, and the
// gate that opens when "操作成功" has been closed.
struct GroupFlockMsgInterface::SendJob {
    // Copied ids, so ticks changed after the send do not alter a job that is already running.
    std::vector<std::string> flocks;
    std::string bulletin;
    std::string ownAccount;
    // Filled by the message branch of OnBtn_Send and null for a bulletin; GroupFlockMsgSendThread
    // dereferences it without a test, so it must get message jobs only.
    std::unique_ptr<CVLTChatHistoryInfo> record;
    std::vector<std::string> pictures;
    // Made together with the job, so the gate exists before the worker starts to wait on it.
    std::shared_ptr<platform::ManualResetEvent> gate = std::make_shared<platform::ManualResetEvent>();
};

// ---- Pure rules ------------------------------------------------------------------------------------------

std::string GroupFlockMsgInterface::CutText(const std::string& text, std::size_t limit)
{
    // Text that fits goes back unchanged; longer text is split by CutPieces and its first piece is
    // kept, or an empty string when there is no piece.
    if (text.size() <= limit) return text;
    const std::vector<std::string> pieces = CVLTChatRules::CutPieces(text, limit);
    return pieces.empty() ? std::string() : pieces.front();
}

// Both sides are cut as GBK bytes and then compared as QStrings, because a byte comparison could
// match across the halves of two neighbouring characters. Six two-byte characters make 12 bytes,
// so the needle keeps five of them. The comparison is case-sensitive, and an empty search matches
// any label.
bool GroupFlockMsgInterface::SearchMatches(const std::string& label, const std::string& search)
{
    const QString needle = shell::FromGbk(CutText(search, kSearchBytes));
    return shell::FromGbk(CutText(label, 39)).contains(needle);
}

GroupFlockMsgInterface::Seams GroupFlockMsgInterface::DefaultSeams()
{
    Seams seams;
    seams.desktop = Desktop::Real();
    return seams;
}

// ---- Life ---------------------------------------------------------------------------------------------------

GroupFlockMsgInterface::GroupFlockMsgInterface(CVLTDataManager& data, CVLTWindowRegistry* registry, int mode, Seams seams)
    : m_data(data), m_pRegistry(registry), m_seams(std::move(seams)), m_nMode(mode), m_tools(*this, data)
{
}

// The body runs before the members and the window base are destroyed, so the input control can
// still be reached to close its pictures. Forgetting the window in the registry keeps a later Open
// from finding a deleted object; the registry may be null when the window was constructed without
// one.
GroupFlockMsgInterface::~GroupFlockMsgInterface()
{
    if (CRichEditUI* input = m_tools.Input()) CQDRichEdit::CloseImageOles(input);
    if (m_pRegistry) m_pRegistry->Forget(VLTWindowKind::GroupFlockMsgInterface, std::string(), this);
}

// The registry key is an empty string, so both modes share one window. When it is already open,
// the seams passed here are not used. Returns null when the window could not be created.
GroupFlockMsgInterface* GroupFlockMsgInterface::Open(CVLTDataManager& data, CVLTWindowRegistry& registry, int mode,
                                                     const Seams& seams)
{
    if (auto* open = registry.FindAs<GroupFlockMsgInterface>(VLTWindowKind::GroupFlockMsgInterface, std::string())) {
        open->SetMode(mode);
        // SetMode stores the number only; the captions and buttons follow with this call.
        open->UpdateModeShow();
        CVLTWindowRegistry::Raise(open);
        return open;
    }
    CWindowWnd* window = registry.Open(VLTWindowKind::GroupFlockMsgInterface, std::string(), [&]() -> CWindowWnd* {
        auto* box = new GroupFlockMsgInterface(data, &registry, mode, seams);
        // A box whose Create failed is deleted by hand, and the null result tells the registry
        // that there is no window.
        if (!box->Create(nullptr, Utf8("群发消息"), UI_WNDSTYLE_FRAME, 0)) {
            delete box;
            return nullptr;
        }
        box->CenterWindow();
        box->ShowWindow(true, true);
        return box;
    });
    return dynamic_cast<GroupFlockMsgInterface*>(window);
}

// The controls are looked up before InitData, since AddFlockItem adds nothing without
// m_pFlockList. Each pointer is null when the layout lacks the control or has another type under
// that name.
void GroupFlockMsgInterface::InitWindow()
{
    m_pSearchEdit = dynamic_cast<CEditUI*>(m_pm.FindControl("SearchEdit"));
    m_pFlockList = dynamic_cast<CListUI*>(m_pm.FindControl("FlockList"));
    m_pNumberLabel = dynamic_cast<CLabelUI*>(m_pm.FindControl("CurNumberLabel"));
    // Pasted and dropped pictures stay where they are; this window files nothing in the cache.
    m_tools.Attach(m_seams.desktop, {});
    UpdateModeShow();
    InitData();
}

// Runs at creation and again when Open switches the mode, so it sets each caption for both cases.
// Mode 1 is the bulletin; any other number gets the message captions.
void GroupFlockMsgInterface::UpdateModeShow()
{
    const bool bulletin = m_nMode == 1;
    for (const char* name : {"SetFontButton", "AddExpressionButton"})
        if (CControlUI* c = m_pm.FindControl(name)) c->SetVisible(!bulletin);
    // The font bar is hidden for a bulletin but not shown again for a message; its button is what
    // comes back.
    if (bulletin)
        if (CControlUI* bar = m_pm.FindControl("fontbar")) bar->SetVisible(false);
    auto set = [this](const char* name, const char* text) {
        if (CControlUI* c = m_pm.FindControl(name)) c->SetText(Utf8(text));
    };
    set("TitleLabel", bulletin ? "批量设置群公告" : "批量发送群消息");
    set("NormalLabel", bulletin ? "总设置群数" : "总发送群数");
    set("SendButton", bulletin ? "设置" : "发送");
}

// The entries are collected first and the rows built after the walk over the flocks. Rows follow
// the map's sorted order, so the n-th row belongs to the n-th entry, which TickFlocks relies on;
// adding or removing entries later would break that pairing. Null records are left out, so
// AddFlockItem may use entry.info unchecked.
void GroupFlockMsgInterface::InitData()
{
    CQDLogManager::WriteLog(0, "GroupFlockMsgInterface::InitData m_FlockLock1");
    m_data.ForEachFlock([this](const std::string& id, const CVLTDataManager::FlockPtr& info) {
        if (info) m_checkMap.emplace(id, Entry{info, false});
        return true;
    });
    CQDLogManager::WriteLog(0, "GroupFlockMsgInterface::InitData m_FlockLock2");
    int index = 0;
    for (const auto& [id, entry] : m_checkMap) AddFlockItem(index++, id, entry);
}

void GroupFlockMsgInterface::AddFlockItem(int index, const std::string& flockId, const Entry& entry)
{
    if (!m_pFlockList) return;
    // The first row loads layout 343; later rows are built from the markup the builder then holds.
    CControlUI* row = m_rowBuilder.GetMarkup() ? m_rowBuilder.Create(this, &m_pm) : m_rowBuilder.Create("343", "XML", this, &m_pm);
    if (!row) return;
    if (CControlUI* c = m_pm.FindSubControlByName(row, "GroupMsgFriendCNameLabel")) c->SetText(shell::FromGbk(flockId));
    if (CControlUI* c = m_pm.FindSubControlByName(row, "GroupMsgFriendStateLabel"))
        c->SetText(shell::FromGbk(vlt::FieldText(entry.info->name)));
    // Looked up before the rename below, because the layout's name no longer finds the box
    // afterwards.
    auto* box = dynamic_cast<CCheckBoxEXUI*>(m_pm.FindSubControlByName(row, "GroupMsgFriendCheckBox"));
    // A row the list did not take still belongs to this method and is deleted here.
    if (!m_pFlockList->Add(row)) {
        delete row;
        return;
    }
    if (!box) return;
    // The flock id becomes the control's name, and OnCheckChanged uses it to find the entry. It is
    // set before Selected, so a change reported from there already carries the id.
    box->SetName(QString::fromStdString(flockId));
    box->Selected(entry.ticked);
    // Stored by row number and not appended: a row without a box leaves a null gap, and the boxes
    // after it keep their places.
    if (m_boxes.size() <= static_cast<std::size_t>(index)) m_boxes.resize(static_cast<std::size_t>(index) + 1, nullptr);
    m_boxes[static_cast<std::size_t>(index)] = box;
}

// ---- Ticks and search ------------------------------------------------------------------------------------------

void GroupFlockMsgInterface::TickFlocks(int how, int company)
{
    std::size_t index = 0;
    for (auto& [id, entry] : m_checkMap) {
        CCheckBoxEXUI* box = index < m_boxes.size() ? m_boxes[index] : nullptr;
        // Counted before the filter below, so skipped flocks still use up their row number and the
        // boxes stay aligned with the entries.
        ++index;
        // With company 0, flock "12" is a company flock and is skipped, while "71" passes; with
        // company 1 it is the other way round, and -1 switches the filter off.
        if (company >= 0 && IsCompanyFlock(id) != (company == 1)) continue;
        // Worked out before Selected is called, because the box's notification changes
        // entry.ticked and an inversion read after it would turn back.
        const bool ticked = how == 0 ? true : how == 1 ? !entry.ticked : false;
        // The box reports a real change only; its bookkeeping keeps the entry and the count.
        if (box) box->Selected(ticked);
        entry.ticked = ticked;
    }
}

// The count moves by one per notification and is not recounted, so it is right as long as a box
// reports real changes only. With one of three flocks ticked, "all" brings two reports and the
// count goes from 1 to 3. A box whose name is no flock id is ignored.
void GroupFlockMsgInterface::OnCheckChanged(CCheckBoxEXUI* box)
{
    auto it = m_checkMap.find(box->GetName().toStdString());
    if (it == m_checkMap.end()) return;
    const bool ticked = box->IsSelected();
    if (it->second.ticked != ticked) it->second.ticked = ticked;
    m_nTicked += ticked ? 1 : -1;
    if (m_pNumberLabel) m_pNumberLabel->SetText(QString::number(m_nTicked));
}

bool GroupFlockMsgInterface::IsTicked(const std::string& flockId) const
{
    auto it = m_checkMap.find(flockId);
    return it != m_checkMap.end() && it->second.ticked;
}

// Scans from the top each time and stops at the first hit, so repeating a search selects the same
// row again. Without a hit the selection stays as it was.
void GroupFlockMsgInterface::Search()
{
    if (!m_pSearchEdit || !m_pFlockList) return;
    const std::string text = shell::ToGbk(m_pSearchEdit->GetText());
    // Measured in GBK bytes: 20 two-byte characters reach 40 and empty the box. From 12 to 39
    // bytes the search runs, but SearchMatches compares the first 11 only.
    if (text.size() >= kMaxSearchBytes) {
        m_pSearchEdit->SetText(QString());
        return;
    }
    for (int i = 0; i < m_pFlockList->GetCount(); ++i) {
        CControlUI* row = m_pFlockList->GetItemAt(i);
        for (const char* label : {"GroupMsgFriendCNameLabel", "GroupMsgFriendStateLabel"}) {
            CControlUI* c = m_pm.FindSubControlByName(row, label);
            if (c && SearchMatches(shell::ToGbk(c->GetText()), text)) {
                m_pFlockList->SelectItem(i);
                m_pFlockList->EnsureVisible(i);
                return;
            }
        }
    }
}

// ---- Notifications and messages ---------------------------------------------------------------------------------

void GroupFlockMsgInterface::Notify(TNotifyUI& msg)
{
    // The input tools see each notification first, and what they handle goes no further.
    if (m_tools.OnNotify(msg)) return;
    const QString name = msg.pSender ? msg.pSender->GetName() : QString();
    if (msg.sType == "click") {
        static const struct {
            const char* button;
            int how, company;
        } kTicks[] = {
            {"AllSelectButton", 0, -1},         {"InvertButton", 1, -1},        {"ClearButton", 2, -1},
            {"AllSelectCompanyButton", 0, 1},   {"InvertCompanyButton", 1, 1},  {"AllSelectNoCompanyButton", 0, 0},
            {"InvertNoCompanyButton", 1, 0},
        };
        for (const auto& t : kTicks)
            if (name == t.button) return TickFlocks(t.how, t.company);
        if (name == "MinButton") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
        else if (name == "CloseButton" || name == "QuitButton") Close(1);
        else if (name == "SendButton") OnBtn_Send();
        else if (name == "SearchButton") Search();
    } else if (msg.sType == "selectchanged") {
        if (auto* box = dynamic_cast<CCheckBoxEXUI*>(msg.pSender)) OnCheckChanged(box);
    } else if (msg.sType == "return") {
        if (msg.pSender == m_tools.Input()) OnBtn_Send();
        else if (msg.pSender == m_pSearchEdit) Search();
    }
}

LRESULT GroupFlockMsgInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    if (m_tools.OnMessage(uMsg, wParam, lParam)) return 0;
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT GroupFlockMsgInterface::ResponseDefaultKeyEvent(WPARAM wParam)
{
    // Return belongs to the focused edit; Escape does not close the window.
    (void)wParam;
    return 0;
}

// ---- Sending ------------------------------------------------------------------------------------------------------

void GroupFlockMsgInterface::OnBtn_Send()
{
    // Nothing is taken from the input until a flock is ticked, and each refusal below leaves the
    // text in place.
    if (m_nTicked == 0) {
        m_seams.desktop.MessageBox(GetHWND(), Utf8("没有选择群"), Utf8("提示"), 1, 0);
        return;
    }
    CRichEditUI* input = m_tools.Input();
    if (shell::RefuseEditsWithoutGbk(m_seams.desktop, GetHWND(), {input}, "GroupFlockMsgInterface::OnBtn_Send")) return;
    std::string message;
    if (input) CQDRichEdit::GetEditMsgText(input, message);
    // An empty text is refused for a message only; in bulletin mode it goes on as an empty
    // bulletin.
    if (message.empty() && m_nMode == 0) {
        m_seams.desktop.MessageBox(GetHWND(), Utf8("没有发送信息"), Utf8("提示"), 1, 0);
        return;
    }
    auto job = std::make_shared<SendJob>();
    job->ownAccount = m_data.GetOwnAccount();
    for (const auto& [id, entry] : m_checkMap)
        if (entry.ticked) job->flocks.push_back(id);
    if (m_nMode == 1) {
        job->bulletin = CutText(message, kMaxBulletinBytes);
    } else {
        const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
        const int stamp = m_seams.desktop.NowMilliseconds();
        // Sixteen bytes hold the prefix for any int: "[bs-2147483648]" is 15 characters and the
        // terminator. A stamp of 7 gives "[bs007]".
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "[bs%03d]", stamp);
        // The text is cut before the prefix goes in front, so a three-digit stamp gives at most 7
        // + 2040 = 2047 bytes. The same stamp goes into nMsec below, so prefix and record agree.
        const std::string text = prefix + CutText(message, kMaxMessageBytes);
        job->record = std::make_unique<CVLTChatHistoryInfo>();
        job->record->nMsgType = CVLTChatHistoryInfo::kChat;
        job->record->SetSender(vlt::FieldText(own.user.account).c_str(), vlt::FieldText(own.user.nickName).c_str());
        job->record->fontInfo = m_data.m_ChatFont;
        job->record->tmSendTime.SetTime(m_seams.desktop.NowSeconds());
        job->record->nMsec = stamp;
        job->record->SetText(text.data(), static_cast<int>(text.size()));
        // The input's pictures (not emoticons, not pasted-file icons), uploaded for the flocks before the message.
        for (int k = 0; input && k < input->GetPictureCount(); ++k) {
            RichPictureInfo info;
            if (input->GetPicture(k, info) && info.number == -1 && info.path.find("/ImageCache/Icon") == std::string::npos)
                job->pictures.push_back(info.path);
        }
    }
    // A local reference lets the worker's lambda capture the data manager and not the window; the
    // data manager has to outlive the worker. The shared job stays alive until the lambda is gone.
    CVLTDataManager& data = m_data;
    const bool bulletin = m_nMode == 1;
    const bool started = CQDWorkerThreads::Start([&data, job, bulletin] {
        job->gate->Wait();
        if (bulletin) GroupFlockBulletinThread(data, *job);
        else GroupFlockMsgSendThread(data, *job);
    });
    // Without a worker nothing was sent, so the success box is skipped and the input keeps its
    // text.
    if (!started) {
        CQDLogManager::WriteLog(1, "GroupFlockMsgInterface::OnBtn_Send no worker thread");
        return;
    }
    // The sends begin once the box is closed.
    m_seams.desktop.MessageBox(GetHWND(), Utf8("操作成功"), Utf8("提示"), 1, 0);
    job->gate->Set();
    if (input) input->SetText("");
}

// Runs in two passes: every picture for every flock, then the messages, so no member is told of a
// picture before its upload was tried. Two pictures and three flocks make six StorePictureFile
// calls; a failed one is counted and does not hold back the message.
void GroupFlockMsgInterface::GroupFlockMsgSendThread(CVLTDataManager& data, const SendJob& job)
{
    CQDLogManager::WriteLog(0, "GroupFlockMsgInterface::GroupFlockMsgSendThread begin %d", static_cast<int>(job.flocks.size()));
    // UploadFlockPicture: members fetch a flock's pictures from the web store, which skips one it has. A
    // picture that did not get there reaches no member of that flock: its conversation says so after the
    // message, in the flock chat's own words ("操作成功" only said that the sending began).
    std::map<std::string, int> failedUploads;
    for (const std::string& id : job.flocks)
        for (const std::string& picture : job.pictures)
            if (data.GetPictureTransfer().StorePictureFile(picture, id) == CVLTPictureTransfer::Stored::kFailed) {
                CQDLogManager::WriteLog(1, "GroupFlockMsgInterface::UploadFlockPicture [%s] for [%s] failed", picture.c_str(), id.c_str());
                ++failedUploads[id];
            }
    for (const std::string& id : job.flocks) {
        {
            // The hold lives in its own block, so the link is released before the history is
            // written and is taken anew for each flock.
            CVLTDataManager::UserLinkHold hold = data.HoldUserLink();
            auto* link = dynamic_cast<CVLTUserLink*>(hold.Get());
            if (!link) {
                CQDLogManager::WriteLog(1, "GroupFlockMsgInterface::GroupFlockMsgSendThread no chat link, stopped at [%s]", id.c_str());
                // Flocks handled so far keep their message and history; this one and the rest get
                // neither, nor any failure line.
                return;
            }
            link->SendFlockMessage(id, *job.record);
        }
        if (!data.GetChatHistoryList().WriteHistory(id, *job.record, 1))
            CQDLogManager::WriteLog(1, "GroupFlockMsgInterface::GroupFlockMsgSendThread history of [%s] not written", id.c_str());
        // One line per failed picture. For a flock without failures the lookup inserts a zero and
        // the loop does not run.
        for (int n = failedUploads[id]; n > 0; --n)
            InsertSystemMessage(data.GetMainWindow(), 1, id, 3, shell::Gbk(ChatInterface::kPictureUploadFailed));
    }
}

// Takes the hold anew in each round and releases it at the round's end. If the link or its
// exchanges are gone, the remaining flocks keep their old bulletin and the log names the one where
// it stopped.
void GroupFlockMsgInterface::GroupFlockBulletinThread(CVLTDataManager& data, const SendJob& job)
{
    CQDLogManager::WriteLog(0, "GroupFlockMsgInterface::GroupFlockBulletinThread begin %d", static_cast<int>(job.flocks.size()));
    for (const std::string& id : job.flocks) {
        CVLTDataManager::UserLinkHold hold = data.HoldUserLink();
        auto* link = dynamic_cast<CVLTUserLink*>(hold.Get());
        if (!link || !link->Exchanges()) {
            CQDLogManager::WriteLog(1, "GroupFlockMsgInterface::GroupFlockBulletinThread no chat link, stopped at [%s]", id.c_str());
            return;
        }
        // The text goes into the request as it stands ("%" and "%s" included), never as a format.
        link->Exchanges()->ProcessSetFlockBulletinRequest(job.bulletin, id);
    }
}
