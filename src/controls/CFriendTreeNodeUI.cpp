#include "controls/CFriendTreeNodeUI.h"

#include "controls/CFriendTreeOrder.h"
#include "controls/CFriendTreeText.h"
#include "controls/CFriendTreeUI.h"

namespace {

const QString kIcon = QStringLiteral("FriendIcon");
const QString kName = QStringLiteral("FriendName");
const QString kRemark = QStringLiteral("FriendRemark");

}  // namespace

uint8_t CFriendTreeNodeUI::GetOnlineState() const
{
    if (!m_pInfo) return 0;
    if (CFriendTreeUI* tree = GetFriendTree()) return tree->CurrentRecord(m_pInfo)->user.state;
    return m_pInfo->user.state;
}

QString CFriendTreeNodeUI::IconText() const
{
    using Text = CFriendTreeText;
    if (m_bDrawnTotalOnly) return Text::IconImage(Text::kOnline);
    return Text::IconImage(Text::FriendIcon(m_pDrawn->user.state, m_pDrawn->user.userType));
}

QString CFriendTreeNodeUI::NameText() const
{
    const QString nick = CFriendTreeText::Field(m_pDrawn->user.nickName);
    return nick.isEmpty() ? CFriendTreeText::Field(m_pDrawn->user.account) : nick;
}

QString CFriendTreeNodeUI::RemarkText() const
{
    if (m_bRemarkTotalOnly) return CFriendTreeText::CutGbk(" " + CFriendTreeText::Field(m_pDrawnRemark->user.account), 127);
    const QString signature = CFriendTreeText::Field(m_pDrawnRemark->user.signature);
    return signature.isEmpty() ? QString() : CFriendTreeText::CutGbk(" " + signature, 127);
}

void CFriendTreeNodeUI::Draw(std::shared_ptr<const FRIEND_INFO> record, bool withRemark, bool totalOnly)
{
    if (!record) return;
    const bool remark = withRemark || totalOnly || record->user.signature[0] != '\0';
    if (IsContentDeferred()) {
        // A drawing replaces what was given to these labels before.
        DropGiven(kIcon, Given::kImage);
        DropGiven(kName, Given::kText);
        if (remark) {
            DropGiven(kRemark, Given::kText);
            m_pDrawnRemark = record;
            m_bRemarkTotalOnly = totalOnly;
        }
        m_pDrawn = std::move(record);
        m_bDrawnTotalOnly = totalOnly;
        Invalidate();
        return;
    }
    m_pDrawn = std::move(record);
    m_bDrawnTotalOnly = totalOnly;
    if (remark) {
        m_pDrawnRemark = m_pDrawn;
        m_bRemarkTotalOnly = totalOnly;
    }
    ApplyDrawn();
    Invalidate();
}

void CFriendTreeNodeUI::ApplyDrawn()
{
    if (m_pDrawn) {
        SetLabelImage(kIcon, IconText());
        SetLabelText(kName, NameText());
    }
    if (m_pDrawnRemark) {
        const QString remark = RemarkText();
        SetLabelText(kRemark, remark);
        SetToolTip(remark);
    }
    m_pDrawn.reset();
    m_pDrawnRemark.reset();
}

bool CFriendTreeNodeUI::DrawnLabelText(const QString& name, QString& text) const
{
    if (m_pDrawn && name == kName) text = NameText();
    else if (m_pDrawnRemark && name == kRemark) text = RemarkText();
    else return false;
    return true;
}

bool CFriendTreeNodeUI::DrawnLabelGbk(const QString& name, std::string& gbk) const
{
    if (!m_pDrawn || name != kName) return false;
    // The name's bytes as the record holds them, when showing them as text and back gives the same bytes.
    gbk = vlt::FieldText(m_pDrawn->user.nickName);
    if (gbk.empty()) gbk = vlt::FieldText(m_pDrawn->user.account);
    return !gbk.empty() && CFriendTreeOrder::GbkRoundTrips(gbk);
}

QString CFriendTreeNodeUI::GetToolTip() const
{
    if (IsContentDeferred() && m_pDrawnRemark) return RemarkText();
    return CFriendTreeBaseNodeUI::GetToolTip();
}
