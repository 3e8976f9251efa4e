// CFriendTreeNodeUI — a friend in a group of the contact tree ("FriendTreeNode", layout 331): icon, name and
// remark (the signature, also the node's tooltip). It shares the friend's record and carries the refresh
// mark of CFriendTreeUI::UpdateFriend (0 nothing, 1 redraw, 2 redraw and re-sort), cleared by
// CFriendTreeUI::RefreshFriendList.
//
// Draw puts a record's look on the labels. While the node's content is deferred it keeps the record drawn
// instead of the texts (a record is never changed in place: an update hands the node a changed copy), and the
// texts are made from it when the row is shown or a label is read, so a row never scrolled to holds no texts.
// The node is named by its record's account (not kept as a text of its own, unless SetName gives another),
// and the window's name registry does not list it: the tree finds its friends itself (FindNode).
//
// Ownership: the tree owns the node; the records are shared. Threads: GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "data/VLTContactRecords.h"

class CFriendTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    CFriendTreeNodeUI();
    ~CFriendTreeNodeUI() override;
    const char16_t* XmlName() const override { return u"FriendTreeNode"; }

    // The account of the record, unless another name was given.
    QString GetName() const override;

    void SetNodeData(std::shared_ptr<FRIEND_INFO> info);
    const std::shared_ptr<FRIEND_INFO>& GetNodeData() const { return m_pInfo; }
    int GetRefreshMark() const { return m_nRefreshMark; }
    void SetRefreshMark(int mark) { m_nRefreshMark = static_cast<signed char>(mark); }
    // The held record's presence (0 without a record).
    uint8_t GetOnlineState() const;

    // Draws the record: the presence icon (the online one in a total-only tree) and the name (the account
    // when there is no nickname); the remark, also the tooltip, when withRemark, in a total-only tree or when
    // the signature is not empty: " signature" (" account" in a total-only tree) cut at 127 bytes.
    void Draw(std::shared_ptr<const FRIEND_INFO> record, bool withRemark, bool totalOnly);

    // The remark while the row is not built yet, else the tooltip given.
    QString GetToolTip() const override;
    // The label's text as GBK bytes, as the grouped sorts compare it (ReadLabelGbk); the bytes of the name
    // are kept with the row and made again only when the name changes: when the row draws another record,
    // or its built label holds another text.
    bool ReadSortGbk(const QString& name, std::string& gbk);

protected:
    bool DrawnLabelText(const QString& name, QString& text) const override;
    bool DrawnLabelGbk(const QString& name, std::string& gbk) const override;
    void ApplyDrawn() override;

private:
    // The records drawn when they are not the held record itself.
    struct OtherDrawn {
        std::shared_ptr<const FRIEND_INFO> drawn;
        std::shared_ptr<const FRIEND_INFO> remark;
    };
    // What the deferred labels show: icon and name from Drawn(), remark and tooltip from DrawnRemark() (null:
    // nothing drawn for them).
    const FRIEND_INFO* Drawn() const;
    const FRIEND_INFO* DrawnRemark() const;
    void SetDrawn(std::shared_ptr<const FRIEND_INFO> record, bool remark);
    void ClearDrawn();
    QString IconText() const;
    QString NameText() const;
    QString RemarkText() const;

    // The name's sort bytes: from the drawn record (kept until the row draws another), or from the built
    // label's very text (a label whose text changes holds another string).
    struct SortKey {
        bool drawn = false;
        bool valid = false;     // the drawn record gave bytes (false: they are read from the text instead)
        QString text;           // the label's text the bytes were made from (shared with the label)
        std::string gbk;
    };

    std::shared_ptr<FRIEND_INFO> m_pInfo;
    std::unique_ptr<OtherDrawn> m_pOther;   // null while the drawn records are m_pInfo (or none)
    mutable std::unique_ptr<SortKey> m_pSortKey;   // null until a sort asks
    signed char m_nRefreshMark = 0;
    bool m_bDrawn = false;
    bool m_bDrawnIsInfo = false;
    bool m_bRemark = false;
    bool m_bRemarkIsInfo = false;
    bool m_bDrawnTotalOnly = false;
    bool m_bRemarkTotalOnly = false;
};
