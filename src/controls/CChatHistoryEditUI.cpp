/*
 * Shows stored messages as text in a read-only edit control. Page changes turn a page number into
 * an inclusive range of day positions, and LoadDays swaps in those records and empties the text.
 * Nothing is drawn until RewriteToInterface runs; on day pages it goes on from m_nRenderPos and
 * moves it forward. WriteHisMessage formats one record and notes where each day starts, while
 * ShowNewRecords rereads the last page and appends what is new. The records, render position, last
 * date and day positions all describe the same text, so a load resets them together.
 */
#include "controls/CChatHistoryEditUI.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>

#include "controls/CQDRichEdit.h"
#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "toolkit/CControlFactory.h"

namespace {

constexpr uint32_t kGreyText = 0x808080;
// COLORREF keeps red in the lowest byte, so this is RGB(0x57, 0x88, 0xB2).
constexpr uint32_t kSeparatorColour = 0xB28857;
constexpr uint32_t kOwnColour = 0x75B442;      // COLORREF: RGB(0x42, 0xB4, 0x75)
constexpr uint32_t kOtherColour = 0xFF6E00;    // COLORREF: RGB(0x00, 0x6E, 0xFF)

CQDFontInfo SongFont(uint32_t colour, bool bold = false)
{
    CQDFontInfo font;
    font.size = 9;
    font.colour = colour;
    font.faceName = CQDFontInfo::kDefaultFace;
    font.bold = bold ? 1 : 0;
    return font;
}

const std::string& MoreText()
{
    static const std::string text = platform::Utf8StdToGbk("查看更多历史记录");
    return text;
}

// The comma expression runs the registration during static initialisation, before a layout can ask
// the factory for this class name.
const bool kRegistered = (CControlFactory::Register("ChatHistoryEdit", [] { return new CChatHistoryEditUI(); }), true);

}  // namespace

CChatHistoryEditUI::CChatHistoryEditUI()
{
    (void)kRegistered;
    SetReadOnly(true);
}

CChatHistoryEditUI::~CChatHistoryEditUI()
{
    FreeHistory();
    ClearDatePos();
}

QString CChatHistoryEditUI::GetClass() const { return "ChatHistoryEdit"; }

void* CChatHistoryEditUI::GetInterface(const QString& name)
{
    if (name == "ChatHistoryEdit")
        return this;
    return CRichEditUI::GetInterface(name);
}

std::size_t CChatHistoryEditUI::GetRecordCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ViewLock);
    return m_pRecords ? m_pRecords->size() : 0;
}

void CChatHistoryEditUI::FocusView() { SetFocus(); }

void CChatHistoryEditUI::SetContact(const std::string& contact)
{
    m_nRenderPos = 0;
    m_strLastDate.clear();
    // Only the first 11 bytes identify the contact; a shorter string is kept whole.
    m_strContact = contact.substr(0, 11);
    ReloadPages();
}

void CChatHistoryEditUI::ReloadPages()
{
    // Without a store the count is 0, which makes the page count 0 as well; ChangePage(3) then
    // sets page 0 and LoadDays loads nothing.
    m_nDayCount = m_pHistoryList ? m_pHistoryList->GetDayFileCount(m_strContact) : 0;
    const int p = std::max(1, m_nDaysPerPage);
    // Rounds up: 7 days at 3 a page give (7 + 2) / 3 = 3 pages, the last holding one day.
    m_nPageCount = (m_nDayCount + p - 1) / p;
    // A page the new contact does not have (switching from page 3 of a long history to a short one)
    // shows that contact's last page instead of an empty pane.
    if (m_nCurPage < 1 || m_nCurPage > m_nPageCount) {
        ChangePage(3);
        return;
    }
    LoadDays((m_nCurPage - 1) * p, m_nCurPage * p - 1);
}

void CChatHistoryEditUI::LoadPositions(int first, int last)
{
    LoadDays(first, last);
}

void CChatHistoryEditUI::ChangePage(int how)
{
    // m_nDaysPerPage is public, so a zero or negative value is raised to 1 here.
    const int p = std::max(1, m_nDaysPerPage);
    const int n = m_nDayCount;
    switch (how) {
    case 0:
        m_nCurPage = 1;
        // With a single page the range ends at the last day instead of p - 1: 2 days give 0 to 1.
        // No days give 0 to -1, which LoadDays turns away by its day count.
        LoadPositions(0, m_nPageCount >= 2 ? p - 1 : n - 1);
        break;
    case 1:
        if (m_nCurPage <= 1)
            return;
        // Landing on the first page is left to ChangePage(0), and the return keeps the steps after
        // the switch from running twice.
        if (m_nCurPage == 2) {
            ChangePage(0);
            return;
        }
        --m_nCurPage;
        LoadPositions((m_nCurPage - 1) * p, m_nCurPage * p - 1);
        break;
    case 2:
        if (m_nCurPage + 1 > m_nPageCount)
            return;
        // The last page may hold fewer than p days, so ChangePage(3) works out its range from the
        // day count.
        if (m_nCurPage + 1 == m_nPageCount) {
            ChangePage(3);
            return;
        }
        ++m_nCurPage;
        LoadPositions((m_nCurPage - 1) * p, m_nCurPage * p - 1);
        break;
    case 3:
        m_nCurPage = m_nPageCount;
        // For 7 days at 3 a page this loads position 6 alone. The lower bound of 0 matters when
        // there are no pages.
        LoadPositions(std::max(0, (m_nPageCount - 1) * p), n - 1);
        break;
    default:
        LoadPositions(0, 0);
        break;
    }
    m_bShowMore = true;
    FocusView();
    if (how == 0 || how == 1)
        SetSel(0, 0);
}

// Only computes the target; the page number is left unchanged. On page 2 of 3, previous gives 1
// and next gives 3, while on page 3 both next and last give 0.
int CChatHistoryEditUI::SearchPageOf(int how) const
{
    const int current = m_nCurPage, count = m_nPageCount;
    switch (how) {
    case 0: return current == 1 ? 0 : 1;
    case 1: return current <= 1 ? 0 : current - 1;
    case 2: return current >= count ? 0 : current + 1;
    default: return current >= count ? 0 : count;
    }
}

void CChatHistoryEditUI::GotoDay(int dayPos, const std::string& jumpText)
{
    // Cleared before the range check, so a rejected day leaves no earlier jump pending.
    m_strJumpText.clear();
    if (dayPos < 0 || dayPos >= m_nDayCount)
        return;
    const int p = std::max(1, m_nDaysPerPage);
    // Day position 7 at 3 a page gives index 2, shown as page 3, and loads positions 6 to 8, or up
    // to the last day if the history ends sooner.
    const int page = dayPos / p;
    m_nCurPage = page + 1;
    LoadDays(page * p, std::min(page * p + p - 1, m_nDayCount - 1));
    // The text is empty at this point and no day has a position yet, so the key, cut to 30 bytes,
    // can only be stored for use after rendering.
    m_strJumpText = jumpText.substr(0, 30);
}

void CChatHistoryEditUI::LoadDays(int first, int last)
{
    FreeHistory();
    ClearDatePos();
    m_nRenderPos = 0;
    m_strLastDate.clear();
    {
        std::lock_guard<std::recursive_mutex> guard(m_ViewLock);
        // No day files: nothing to load (a negative first position never reaches the store).
        if (m_pHistoryList && m_nDayCount > 0 && last >= -1)
            m_pRecords = m_pHistoryList->GetHistory(m_strContact, std::max(0, first), last);
    }
    ClearText();
}

void CChatHistoryEditUI::FreeHistory()
{
    std::lock_guard<std::recursive_mutex> guard(m_ViewLock);
    m_pRecords.reset();
}

// The raw pointer becomes the control's property through m_pRecords, so the caller must not delete
// it. Null just leaves the view empty.
void CChatHistoryEditUI::ShowHistory(ChatHistoryRecords* records)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_ViewLock);
        // A list already held must not reach FreeHistory, which would delete it before it was
        // stored again. Rendering simply goes on; it takes the view lock a second time, which the
        // recursive mutex allows.
        if (records != nullptr && records == m_pRecords.get()) {
            RewriteToInterface(false);
            return;
        }
    }
    FreeHistory();
    ClearDatePos();
    m_nRenderPos = 0;
    m_strLastDate.clear();
    {
        std::lock_guard<std::recursive_mutex> guard(m_ViewLock);
        m_pRecords.reset(records);
    }
    ClearText();
    if (records != nullptr)
        RewriteToInterface(false);
}

void CChatHistoryEditUI::RewriteToInterface(bool showMore)
{
    std::lock_guard<std::recursive_mutex> guard(m_ViewLock);
    CQDLogManager::WriteLog(0, "RewriteToInterface  begin");
    // An emptied view (the history viewer empties it before showing another page of search results)
    // starts afresh: its first record gets its day separator, and no day keeps a position of the old text.
    if (GetTextLength() == 0) {
        m_strLastDate.clear();
        ClearDatePos();
    }
    const int n = m_pRecords ? static_cast<int>(m_pRecords->size()) : 0;
    // These bounds serve the view with the "more" link: 40 records give 25 to 40. The other
    // branches replace what they need.
    int start = n > kShowMoreCount ? n - kShowMoreCount : 0;
    int end = n;
    CQDLogManager::WriteLog(0, "RewriteToInterface  111");
    // Held in an optional so that it can be ended by hand below, before the focus and the scroll
    // to the end.
    std::optional<RichEditBatch> batch(std::in_place, this);   // the whole batch laid out once
    if (showMore && n > kShowMoreCount) {
        CQDFontInfo grey = SongFont(kGreyText);
        CQDRichEdit::InsertText(this, "\t      ", &grey, false, 300, false);
        CQDRichEdit::InsertText(this, MoreText(), &grey, true, 300, false);
        CQDRichEdit::InsertText(this, "  \n", &grey, false, 300, false);
    } else if (showMore) {
        start = 0;
    } else if (m_nSearchResultMode == 0) {
        // Each call writes the next 50: 120 records take three calls, 0 to 50, 50 to 100 and 100
        // to 120, and a further call writes nothing.
        start = std::min(m_nRenderPos, n);
        end = std::min(start + kBatch, n);
    } else {
        // Search results are picked by page number, not by render position: page 2 of 120 records
        // covers 50 to 100. Page 0 would start at -50 and is clamped to 0.
        start = std::clamp((m_nCurPage - 1) * kBatch, 0, n);
        end = std::min(start + kBatch, n);
    }
    CQDLogManager::WriteLog(0, "RewriteToInterface  222");
    for (int i = start; i < end; ++i)
        WriteHisMessage(*(*m_pRecords)[static_cast<std::size_t>(i)]);
    CQDLogManager::WriteLog(0, "RewriteToInterface  333");
    batch.reset();
    m_nRenderPos = end;
    FocusView();
    EndDown();
    CQDLogManager::WriteLog(0, "RewriteToInterface  end");
}

bool CChatHistoryEditUI::ShowNewRecords()
{
    if (m_nSearchResultMode != 0 || !m_pHistoryList || m_strContact.empty() || m_nCurPage != m_nPageCount)
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_ViewLock);
    const std::size_t held = m_pRecords ? m_pRecords->size() : 0;
    // Appending now would put new messages ahead of older ones that are still waiting for a
    // rendering batch.
    if (m_nRenderPos < static_cast<int>(held))
        return false;   // the page is still being rendered from what it loaded
    const int p = std::max(1, m_nDaysPerPage);
    // Counted afresh because a new day file can add a page: going from 6 to 7 days at 3 a page
    // moves the last page from 2 to 3.
    const int days = m_pHistoryList->GetDayFileCount(m_strContact);
    const int pages = (days + p - 1) / p;
    if (days <= 0)
        return false;
    const bool newPage = pages != m_nPageCount;
    std::unique_ptr<ChatHistoryRecords> page = m_pHistoryList->GetHistory(m_strContact, (pages - 1) * p, days - 1);
    if (!page)
        return false;
    // Updated only once the page has been read, so a failed read leaves the counters as they were.
    m_nDayCount = days;
    m_nPageCount = pages;
    m_nCurPage = pages;
    // A message is written at the end of the newest day file: what follows the last shown record is new.
    // The record is looked for, not counted, since a recall takes its message out of the file.
    std::size_t from = newPage ? 0 : std::min(held, page->size());
    // If no match turns up, from keeps the held count, limited to the page size. With 10 held and
    // 12 read, a match at index 9 also gives 10, and the last two are appended.
    if (!newPage && held > 0) {
        const CVLTChatHistoryInfo& last = *m_pRecords->back();
        // Searching backwards finds the latest of several identical records, so earlier twins
        // don't cause repeats. The test compares before it decrements, so the unsigned index
        // reaches 0 without wrapping.
        for (std::size_t i = page->size(); i-- > 0;) {
            const CVLTChatHistoryInfo& r = *(*page)[i];
            if (r.tmSendTime.GetTime() == last.tmSendTime.GetTime() && r.nMsec == last.nMsec &&
                vlt::FieldText(r.szSendID) == vlt::FieldText(last.szSendID) && r.TextView() == last.TextView()) {
                from = i + 1;
                break;
            }
        }
    }
    if (page->size() <= from)
        return false;
    // Scroll value and selection are read before any writing, because appended text moves the
    // selection and lengthens the scroll range.
    QScrollBar* bar = GetTextEdit() ? GetTextEdit()->verticalScrollBar() : nullptr;
    const bool atEnd = !bar || bar->value() >= bar->maximum();
    const int scrolled = bar ? bar->value() : 0;
    long selStart = 0, selEnd = 0;
    GetSel(selStart, selEnd);
    if (newPage) {
        ClearDatePos();
        m_strLastDate.clear();
        ClearText();
        m_pRecords.reset();
    }
    if (!m_pRecords)
        m_pRecords = std::make_unique<ChatHistoryRecords>();
    {
        RichEditBatch batch(this);
        const long end = GetTextLength();
        // ReplaceSel writes over the selection, so the caret goes to the end first; otherwise text
        // the user had selected would be replaced.
        SetSel(end, end);
        for (std::size_t i = from; i < page->size(); ++i) {
            // Written before the move on the next line, since the page's entry must not be read
            // after it.
            WriteHisMessage(*(*page)[i]);
            m_pRecords->push_back(std::move((*page)[i]));
        }
    }
    // Equal to the held count again, which the check for unfinished rendering needs on the next
    // call and which stops RewriteToInterface from writing these records twice.
    m_nRenderPos = static_cast<int>(m_pRecords->size());
    if (atEnd || newPage || !bar) {
        EndDown();
    } else {
        // The scroll value is set last, so it overrides any scrolling caused by restoring the
        // selection.
        SetSel(selStart, selEnd);
        bar->setValue(scrolled);
    }
    return true;
}

void CChatHistoryEditUI::WriteHisMessage(const CVLTChatHistoryInfo& record)
{
    CQDLogManager::WriteLog(0, "WriteHisMessage  begin");
    const CTimeValue& t = record.tmSendTime;
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.GetYear(), t.GetMonth(), t.GetDay());
    char month[16];
    std::snprintf(month, sizeof month, "%04d%02d", t.GetYear(), t.GetMonth());
    CQDLogManager::WriteLog(0, "WriteHisMessage  111");
    // Compares with the previous record only, so records have to arrive grouped by day or a
    // separator would appear again.
    if (m_strLastDate != date) {
        static const std::string kDateWord = platform::Utf8StdToGbk("日期:");
        char key[32];
        // The key is the GBK date word followed by year, month and day as eight digits. Lookups
        // through GetDatePos must spell it exactly the same way.
        std::snprintf(key, sizeof key, "%s%04d%02d%02d", kDateWord.c_str(), t.GetYear(), t.GetMonth(), t.GetDay());
        const std::string dir = GetDataManager().GetProgramDir();
        std::string line = "/c[\"" + dir + "/users/System/Picture/DateBefore.png\"] " + key + " /c[\"" + dir +
                           "/users/System/Picture/DateAfter.png\"]";
        if (line.size() > 1023)
            line.resize(1023);
        ReplaceSel("\r\n", false);
        CQDFontInfo font = SongFont(kSeparatorColour, true);
        CQDRichEdit::AddMsg(this, false, line.c_str(), &font, CQDRichEdit::kHistoryView, 300, month);
        // Taken once the separator line is in, so the stored length includes that line.
        AddDatePos(key, GetTextLength());
        m_strLastDate = date;
        ReplaceSel("\r\n", false);
        ReplaceSel("\r\n", false);
    }
    CQDLogManager::WriteLog(0, "WriteHisMessage  222");
    std::string id = vlt::FieldText(record.szSendID);
    std::string name = vlt::FieldText(record.szSendName);
    if (name.empty())
        name = id;
    char header[128];
    std::snprintf(header, sizeof header, "%s(%s) %02d:%02d:%02d", name.c_str(), id.c_str(), t.GetHour(), t.GetMinute(),
                  t.GetSecond());
    CQDFontInfo headerFont = SongFont(id == GetDataManager().GetOwnAccount() ? kOwnColour : kOtherColour);
    CQDLogManager::WriteLog(0, "WriteHisMessage  333");
    CQDRichEdit::InsertText(this, header, &headerFont, false, 100, false);
    ReplaceSel("\r\n", false);
    CQDLogManager::WriteLog(0, "WriteHisMessage  444");
    // File links only for the client's own notices: a system line, or a line the user's own client wrote.
    // A day file keeps no record kind: a system line read back is known by its sender alone.
    const bool trusted = record.nMsgType == CVLTChatHistoryInfo::kSystemLine || id == CVLTChatHistoryInfo::kSystemSender ||
                         id == GetDataManager().GetOwnAccount();
    std::string text(record.TextView());
    const int firstLine = GetDocument() ? GetDocument()->blockCount() - 1 : 0;
    CQDRichEdit::AddMsg(this, false, text.c_str(), &record.fontInfo, CQDRichEdit::kHistoryView, 300, month, trusted);
    // A message of the user's that the link lost is grey here too. The day pages are the contact's; search
    // results may come from any conversation, and a record does not say which.
    const int stamp = record.nMsec >= 0 ? record.nMsec : record.nStoredMsec;
    // The stamp is nMsec, or nStoredMsec when nMsec is negative; if both are negative there is
    // nothing to match and the lookup is skipped.
    if (m_nSearchResultMode == 0 && stamp >= 0 && id == GetDataManager().GetOwnAccount() &&
        GetDataManager().GetFailedMessages().Contains(m_strContact, id, static_cast<int32_t>(t.GetTime()), stamp))
        CQDRichEdit::GreyLines(this, firstLine, GetDocument()->blockCount() - 1);
    ReplaceSel("\r\n", false);
    CQDLogManager::WriteLog(0, "WriteHisMessage  555");
    CQDLogManager::WriteLog(0, "WriteHisMessage  end");
}

int CChatHistoryEditUI::AddDatePos(const std::string& key, long pos)
{
    if (key.empty())
        return -1;
    std::lock_guard<std::mutex> guard(m_DatePosLock);
    // emplace never overwrites, so a day keeps its first position; a duplicate key returns -1, as
    // an empty one does.
    return m_DatePos.emplace(key, pos).second ? 0 : -1;
}

// An empty key gives 0, the top of the text, while an unknown key gives -1, so callers must check
// for a negative result before scrolling.
long CChatHistoryEditUI::GetDatePos(const std::string& key) const
{
    if (key.empty())
        return 0;
    std::lock_guard<std::mutex> guard(m_DatePosLock);
    auto it = m_DatePos.find(key);
    return it == m_DatePos.end() ? -1 : it->second;
}

void CChatHistoryEditUI::ClearDatePos()
{
    std::lock_guard<std::mutex> guard(m_DatePosLock);
    m_DatePos.clear();
}
