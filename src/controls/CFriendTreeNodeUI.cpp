/*
 * Draws a friend's row from a shared record and puts off making the texts until they are shown or
 * read. Draw notes the record through SetDrawn; while the content is deferred, DrawnLabelText
 * makes the texts on demand, and once it is built ApplyDrawn writes them into the labels and drops
 * the record references. The flags m_bDrawnIsInfo and m_bRemarkIsInfo tell whether a drawn record
 * is m_pInfo itself or one kept in m_pOther. Code that replaces m_pInfo must therefore save the
 * drawn record first, as SetNodeData does.
 */
#include "controls/CFriendTreeNodeUI.h"

#include "controls/CFriendTreeOrder.h"
#include "controls/CFriendTreeText.h"
#include "controls/CFriendTreeUI.h"

namespace {

const QString kIcon = QStringLiteral("FriendIcon");
const QString kName = QStringLiteral("FriendName");
const QString kRemark = QStringLiteral("FriendRemark");

}  // namespace

CFriendTreeNodeUI::CFriendTreeNodeUI() { SetFoundByName(false); }

// Leaves the tree's index while the node is still named by its record.
CFriendTreeNodeUI::~CFriendTreeNodeUI() { LeaveIndex(); }

QString CFriendTreeNodeUI::GetName() const
{
    // A name of the node's own comes first; the account is only a fallback worked out at each
    // call, so replacing m_pInfo can change the answer.
    QString name = CFriendTreeBaseNodeUI::GetName();
    if (name.isEmpty() && m_pInfo) name = CFriendTreeText::Field(m_pInfo->user.account);
    return name;
}

void CFriendTreeNodeUI::SetNodeData(std::shared_ptr<FRIEND_INFO> info)
{
    if (info == m_pInfo) return;
    // What was drawn from the record held until now stays drawn.
    if ((m_bDrawn && m_bDrawnIsInfo) || (m_bRemark && m_bRemarkIsInfo)) {
        // If record A is drawn and B comes in, A moves to m_pOther and both flags become false, so
        // Drawn() still returns A.
        if (!m_pOther) m_pOther = std::make_unique<OtherDrawn>();
        if (m_bDrawn && m_bDrawnIsInfo) m_pOther->drawn = m_pInfo;
        if (m_bRemark && m_bRemarkIsInfo) m_pOther->remark = m_pInfo;
        m_bDrawnIsInfo = m_bRemarkIsInfo = false;
    }
    m_pInfo = std::move(info);
}

const FRIEND_INFO* CFriendTreeNodeUI::Drawn() const
{
    if (!m_bDrawn) return nullptr;
    // When m_bDrawn is set and m_bDrawnIsInfo is not, m_pOther exists: SetDrawn and SetNodeData
    // both create it before they leave the flags that way.
    return m_bDrawnIsInfo ? m_pInfo.get() : m_pOther->drawn.get();
}

const FRIEND_INFO* CFriendTreeNodeUI::DrawnRemark() const
{
    if (!m_bRemark) return nullptr;
    return m_bRemarkIsInfo ? m_pInfo.get() : m_pOther->remark.get();
}

void CFriendTreeNodeUI::SetDrawn(std::shared_ptr<const FRIEND_INFO> record, bool remark)
{
    // A key made from the previous drawing is out of date now. A key made from a built label's
    // text may stay, because ReadSortGbk compares it with the current text.
    if (m_pSortKey && m_pSortKey->drawn) m_pSortKey.reset();
    const bool isInfo = record == m_pInfo;
    if (!isInfo && !m_pOther) m_pOther = std::make_unique<OtherDrawn>();
    m_bDrawn = true;
    m_bDrawnIsInfo = isInfo;
    // Without a new remark the earlier remark's record is kept, so name and remark may come from
    // two different records.
    if (remark) {
        m_bRemark = true;
        m_bRemarkIsInfo = isInfo;
    }
    if (m_pOther) {
        m_pOther->drawn = isInfo ? nullptr : record;
        if (remark) m_pOther->remark = isInfo ? nullptr : std::move(record);
        // m_pOther is freed once it holds no record, so a node drawn from its own record needs
        // only the flags.
        if (!m_pOther->drawn && !m_pOther->remark) m_pOther.reset();
    }
}

void CFriendTreeNodeUI::ClearDrawn()
{
    if (m_pSortKey && m_pSortKey->drawn) m_pSortKey.reset();
    m_pOther.reset();
    m_bDrawn = m_bDrawnIsInfo = m_bRemark = m_bRemarkIsInfo = false;
}

uint8_t CFriendTreeNodeUI::GetOnlineState() const
{
    if (!m_pInfo) return 0;
    // Inside a tree, the tree chooses the record whose state counts; a node outside one answers
    // from the record it holds.
    if (CFriendTreeUI* tree = GetFriendTree()) return tree->CurrentRecord(m_pInfo)->user.state;
    return m_pInfo->user.state;
}

QString CFriendTreeNodeUI::IconText() const
{
    using Text = CFriendTreeText;
    // Drawn() is null while m_bDrawn is unset, so the callers of these text methods check the flag
    // first.
    if (m_bDrawnTotalOnly) return Text::IconImage(Text::kOnline);
    return Text::FriendIconImage(Drawn()->user);
}

QString CFriendTreeNodeUI::NameText() const
{
    const QString nick = CFriendTreeText::Field(Drawn()->user.nickName);
    return nick.isEmpty() ? CFriendTreeText::Field(Drawn()->user.account) : nick;
}

QString CFriendTreeNodeUI::RemarkText() const
{
    if (m_bRemarkTotalOnly) return CFriendTreeText::CutGbk(" " + CFriendTreeText::Field(DrawnRemark()->user.account), 127);
    const QString signature = CFriendTreeText::Field(DrawnRemark()->user.signature);
    // The limit of 127 includes the leading space. An empty signature gives an empty text, not a
    // lone space.
    return signature.isEmpty() ? QString() : CFriendTreeText::CutGbk(" " + signature, 127);
}

void CFriendTreeNodeUI::Draw(std::shared_ptr<const FRIEND_INFO> record, bool withRemark, bool totalOnly)
{
    if (!record) return;
    // An empty signature normally leaves the remark label as it was. With withRemark set it is
    // drawn all the same, which clears the label.
    const bool remark = withRemark || totalOnly || record->user.signature[0] != '\0';
    if (IsContentDeferred()) {
        // A drawing replaces what was given to these labels before.
        DropGiven(kIcon, Given::kImage);
        DropGiven(kName, Given::kText);
        if (remark) DropGiven(kRemark, Given::kText);
    }
    SetDrawn(std::move(record), remark);
    m_bDrawnTotalOnly = totalOnly;
    if (remark) m_bRemarkTotalOnly = totalOnly;
    if (!IsContentDeferred()) ApplyDrawn();
    Invalidate();
}

void CFriendTreeNodeUI::ApplyDrawn()
{
    if (m_bDrawn) {
        SetLabelImage(kIcon, IconText());
        SetLabelText(kName, NameText());
    }
    if (m_bRemark) {
        const QString remark = RemarkText();
        SetLabelText(kRemark, remark);
        SetToolTip(remark);
    }
    // The labels now hold the texts themselves, so a later change in the record shows only after
    // the next Draw.
    ClearDrawn();
}

bool CFriendTreeNodeUI::DrawnLabelText(const QString& name, QString& text) const
{
    if (m_bDrawn && name == kName) text = NameText();
    else if (m_bRemark && name == kRemark) text = RemarkText();
    else return false;
    return true;
}

bool CFriendTreeNodeUI::DrawnLabelGbk(const QString& name, std::string& gbk) const
{
    if (!m_bDrawn || name != kName) return false;
    // A failed conversion is cached too, so the round-trip test is not repeated for the same
    // drawing; the caller then converts the text instead.
    if (m_pSortKey && m_pSortKey->drawn) {
        if (m_pSortKey->valid) gbk = m_pSortKey->gbk;
        return m_pSortKey->valid;
    }
    // The name's bytes as the record holds them, when showing them as text and back gives the same bytes.
    gbk = vlt::FieldText(Drawn()->user.nickName);
    if (gbk.empty()) gbk = vlt::FieldText(Drawn()->user.account);
    const bool valid = !gbk.empty() && CFriendTreeOrder::GbkRoundTrips(gbk);
    m_pSortKey = std::make_unique<SortKey>(SortKey{true, valid, QString(), valid ? gbk : std::string()});
    return valid;
}

bool CFriendTreeNodeUI::ReadSortGbk(const QString& name, std::string& gbk)
{
    // Deferred content takes the other path, where DrawnLabelGbk has its own use of the cache.
    if (IsContentDeferred() || name != kName) return ReadLabelGbk(name, gbk);
    QString text;
    if (!ReadLabelText(name, text)) return false;
    // Size and data pointer are compared, not characters. The key's own QString copy keeps the
    // shared buffer alive and unchanged, so the same pointer and size mean the same text; a
    // different buffer only costs a new conversion.
    if (m_pSortKey && !m_pSortKey->drawn && m_pSortKey->text.size() == text.size() &&
        m_pSortKey->text.constData() == text.constData()) {
        gbk = m_pSortKey->gbk;
        return true;
    }
    gbk = CFriendTreeOrder::GbkBytes(text);
    m_pSortKey = std::make_unique<SortKey>(SortKey{false, true, text, gbk});
    return true;
}

QString CFriendTreeNodeUI::GetToolTip() const
{
    // ApplyDrawn has not set the tooltip yet while the content is deferred, so it is made from the
    // remark's record.
    if (IsContentDeferred() && m_bRemark) return RemarkText();
    return CFriendTreeBaseNodeUI::GetToolTip();
}
