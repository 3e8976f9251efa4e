// CListUI — a list with an optional header: rows are list items (CListLabelElementUI for a text row,
// CListContainerElementUI for a row built from a row layout) in a scrolling body. One row is selected at a
// time; selecting sends "itemselect" (wParam the new index, lParam the old one); a click on a row sends
// "itemclick", a double click "itemactivate". Up/Down/Home/End move the selection; Enter is a double click
// on the selected row. The header's items (CListHeaderItemUI) give the column widths that text rows use.
//
// Ownership: the list owns its header, body and rows. Threads: GUI thread only.
#pragma once

#include <functional>
#include <limits>

#include "toolkit/CHorizontalLayoutUI.h"
#include "toolkit/CVerticalLayoutUI.h"

class CListUI;
class IListItemUI;

// Colours and fonts the rows of a list share.
struct TListInfoUI {
    int nColumns = 0;
    QRect rcColumn[32];
    int nFont = -1;
    uint32_t uTextStyle = DT_VCENTER | DT_SINGLELINE;
    QMargins rcTextPadding{4, 0, 4, 0};
    uint32_t dwTextColor = 0;
    uint32_t dwBkColor = 0;
    uint32_t dwSelectedTextColor = 0;
    uint32_t dwSelectedBkColor = 0xFFCCE4F7;
    uint32_t dwHotTextColor = 0;
    uint32_t dwHotBkColor = 0xFFE8F2FC;
    uint32_t dwDisabledTextColor = 0xFFA0A0A0;
    uint32_t dwLineColor = 0;
    QString sSelectedImage, sHotImage, sBkImage;
};

// What a row needs of the list (or combo, or tree) that owns it.
class IListOwnerUI {
public:
    virtual ~IListOwnerUI() = default;
    virtual TListInfoUI* GetListInfo() = 0;
    virtual int GetCurSel() const = 0;
    virtual bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) = 0;
    virtual void DoEvent(TEventUI& event) = 0;
    // Called by a row before it answers its index (rowIndex, the one it was last given): a list numbers its
    // rows again only when an index that may have moved is asked for.
    virtual void UpdateRowIndexes(const IListItemUI* row, int rowIndex)
    {
        (void)row;
        (void)rowIndex;
    }
};

// What the owner needs of a row; GetInterface("ListItem") answers it.
class IListItemUI {
public:
    virtual ~IListItemUI() = default;
    virtual int GetIndex() const = 0;
    virtual void SetIndex(int index) = 0;
    virtual IListOwnerUI* GetOwner() = 0;
    virtual void SetOwner(CControlUI* owner) = 0;
    virtual bool IsSelected() const = 0;
    virtual bool Select(bool select = true, bool triggerEvent = true) = 0;
    virtual bool IsExpanded() const = 0;
    virtual bool Expand(bool expand = true) = 0;
};

class CListHeaderItemUI : public CControlUI {
public:
    CListHeaderItemUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void PaintText(QPainter& painter) override;
    void PaintStatusImage(QPainter& painter) override;
    void SetAttribute(const QString& name, const QString& value) override;

private:
    QString m_sNormalImage;
};

class CListHeaderUI : public CHorizontalLayoutUI {
public:
    CListHeaderUI();
    QString GetClass() const override;
    // A header without columns takes no room.
    bool IsVisible() const override { return !m_items.empty() && CHorizontalLayoutUI::IsVisible(); }
    void* GetInterface(const QString& name) override;
    QSize EstimateSize(const QSize& available) override;
};

// The scrolling part of a list that holds the rows.
class CListBodyUI : public CVerticalLayoutUI {
public:
    explicit CListBodyUI(CListUI* owner);
    QString GetClass() const override;
    void DoEvent(TEventUI& event) override;
    // Orders the rows with a comparison (stable); indexes are renumbered.
    void SortItems(const std::function<bool(CControlUI*, CControlUI*)>& less);
    // The same rows in another order (the list's SetRowOrder makes it).
    void SetItemOrder(std::vector<CControlUI*> rows);

private:
    CListUI* m_pOwner;
};

class CListUI : public CVerticalLayoutUI, public IListOwnerUI {
public:
    CListUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    uint32_t GetControlFlags() const override { return UIFLAG_TABSTOP; }

    CListBodyUI* GetList() const { return m_pList; }
    TListInfoUI* GetListInfo() override;

    int GetCurSel() const override { return m_iCurSel; }
    bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) override;
    void UpdateRowIndexes(const IListItemUI* row, int rowIndex) override;
    void EnsureVisible(int index);

    // Rows (the header is not counted).
    CControlUI* GetItemAt(int index) const override;
    int GetItemIndex(CControlUI* control) const override;
    bool SetItemIndex(CControlUI* control, int index) override;
    int GetCount() const override;
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool RemoveAt(int index, bool doNotDestroy = false) override;
    void RemoveAll() override;
    // RemoveAll, except that the first keep rows stay where they are for the caller to fill again (a list
    // showing one page of results after another reuses its rows). Each kept row is unselected and has no
    // pointer or focus state, and the window forgets it as it forgets a removed row: nothing hovers over it,
    // presses it or has its focus, and its timers and pending notifications are dropped.
    void RemoveAllKeeping(int keep);
    void SortItems(const std::function<bool(CControlUI*, CControlUI*)>& less);
    // Puts the rows of order at positions 0, 1, 2, ... (a row named twice at its first place; pointers that are
    // not rows of this list are skipped), the rows order leaves out after them in their present order; the
    // selected row stays selected at its new position. O(n).
    void SetRowOrder(const std::vector<CControlUI*>& order);

    // The body's vertical scroll position in pixels.
    int GetScrollPos() const;
    int GetScrollRange() const;
    void SetScrollPos(int pos);

    void SetPos(const QRect& rc) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    // The rows from index from on have to be numbered again. Done when the index of a row that has moved is
    // asked for, and only up to that row (rows before the first change have not moved): building a long
    // list by inserting rows in the middle while asking for other rows' indexes costs the distance between
    // them, not the list's length.
    void Renumber(int from = 0);

    CListHeaderUI* m_pHeader;
    CListBodyUI* m_pList;
    TListInfoUI m_ListInfo;
    int m_iCurSel = -1;
    int m_iRenumberFrom = std::numeric_limits<int>::max();
};
