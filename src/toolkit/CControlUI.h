// CControlUI — one light control of a window: a node of the paint manager's retained tree with a name, a
// place, texts, colours, images and state bits, drawn with QPainter by its window's paint manager. The
// layout builder makes controls from XML elements and applies their attributes with SetAttribute.
//
// Ownership: a control belongs to its parent container (the root to the paint manager); deleting a control
// takes it out of its manager's registries (names, option and select groups, timers, focus, capture).
// Threads: GUI thread only.
#pragma once

#include <QFont>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "toolkit/UIDefine.h"

class CPaintManagerUI;
class QWidget;
class IListItemUI;

class CControlUI {
    friend class CPaintManagerUI;

public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    // Identity.
    virtual QString GetName() const { return m_sName; }
    virtual void SetName(const QString& name);
    // Whether the window's name registry lists the control under its name (FindControl); on by default. The
    // rows of a long list that finds its rows itself stay out of it. Set before the control is named.
    bool IsFoundByName() const { return m_bFoundByName; }
    void SetFoundByName(bool on) { m_bFoundByName = on; }
    virtual QString GetClass() const;
    virtual void* GetInterface(const QString& name);
    // The row side of a list item (what GetInterface("ListItem") answers), without the name comparisons;
    // null for controls that are not list rows.
    virtual IListItemUI* GetListItemInterface() { return nullptr; }
    virtual uint32_t GetControlFlags() const { return 0; }
    // The Qt editor a control hosts at its place (edits, rich edits), else null.
    virtual QWidget* GetHostedWidget() const { return nullptr; }

    // Tree.
    virtual CPaintManagerUI* GetManager() const { return m_pManager; }
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
    virtual CControlUI* GetParent() const { return m_pParent; }
    // Point lookup: the deepest visible, mouse-enabled control under pt (window coordinates), or null.
    virtual CControlUI* FindControlAt(const QPoint& pt);

    // Text.
    virtual QString GetText() const { return m_sText; }
    virtual void SetText(const QString& text);
    void SetTextColor(uint32_t argb);
    void SetDisabledTextColor(uint32_t argb) { Extra().disabledTextColor = argb; Invalidate(); }
    uint32_t GetDisabledTextColor() const { return m_pExtra ? m_pExtra->disabledTextColor : 0; }
    void SetFont(int fontId) { m_iFont = fontId; Invalidate(); }
    int GetFont() const { return m_iFont; }
    void SetShowHtml(bool on) { m_bShowHtml = on; Invalidate(); }
    bool IsShowHtml() const { return m_bShowHtml; }
    uint32_t GetTextStyle() const { return m_uTextStyle; }
    void SetTextPadding(const QMargins& m) { m_rcTextPadding = m; Invalidate(); }

    // Colours and images (image texts: a registered name, or "file='x' res='210' restype='PNG'
    // source='l,t,r,b' dest='l,t,r,b' corner='l,t,r,b'").
    void SetBkColor(uint32_t argb) { m_dwBackColor = argb; Invalidate(); }
    uint32_t GetBkColor() const { return m_dwBackColor; }
    void SetBorderColor(uint32_t argb) { Extra().borderColor = argb; Invalidate(); }
    uint32_t GetBorderColor() const { return m_pExtra ? m_pExtra->borderColor : 0; }
    void SetBorderSize(int size) { Extra().borderSize = size; Invalidate(); }
    int GetBorderSize() const { return m_pExtra ? m_pExtra->borderSize : 0; }
    void SetBkImage(const QString& image);
    QString GetBkImage() const { return m_pExtra ? m_pExtra->bkImage : QString(); }
    // Draws an image text into this control's rectangle; false when the image cannot be found or drawn.
    bool DrawImage(QPainter& painter, const QString& image, const QString& modify = QString());

    // The mouse cursor over the control: the "cursor" attribute (arrow, hand, ibeam, cross, wait, no, sizeall,
    // sizewe, sizens, sizenwse, sizenesw); -1 leaves it to the window.
    void SetCursor(int shape);
    virtual int GetCursorAt(const QPoint& pt) const { (void)pt; return m_pExtra ? m_pExtra->cursor : -1; }

    // Tool tip.
    void SetToolTip(const QString& tip);
    // Virtual: a control may make its tip when asked (a contact row not built yet).
    virtual QString GetToolTip() const { return m_pExtra ? m_pExtra->toolTip : QString(); }
    void SetToolTipWidth(int width) { Extra().toolTipWidth = width; }
    int GetToolTipWidth() const { return m_pExtra ? m_pExtra->toolTipWidth : kDefaultToolTipWidth; }

    // Place and size. GetPos is in window (client) coordinates.
    virtual QRect GetPos() const { return m_rcItem; }
    virtual void SetPos(const QRect& rc);
    // Gives the control its place without laying out what it holds: for an item of a scrolling container that
    // lies outside the container's view. Nothing of it is drawn or hit there; the container lays it out in
    // full (SetPos) as soon as any part of it is in view again. Until then the places of its own items are
    // stale.
    void SetPosOutOfView(const QRect& rc)
    {
        m_rcItem = QRect(rc.left(), rc.top(), std::max(0, rc.width()), std::max(0, rc.height()));
        m_bUpdateNeeded = true;
    }
    virtual QSize EstimateSize(const QSize& available);
    int GetFixedWidth() const { return m_cxyFixed.width(); }
    void SetFixedWidth(int cx);
    int GetFixedHeight() const { return m_cxyFixed.height(); }
    void SetFixedHeight(int cy);
    int GetMinWidth() const { return m_pExtra ? m_pExtra->minSize.width() : 0; }
    void SetMinWidth(int cx) { Extra().minSize.setWidth(cx); NeedParentUpdate(); }
    int GetMaxWidth() const { return m_pExtra ? m_pExtra->maxSize.width() : kDefaultMaxSize; }
    void SetMaxWidth(int cx) { Extra().maxSize.setWidth(cx); NeedParentUpdate(); }
    int GetMinHeight() const { return m_pExtra ? m_pExtra->minSize.height() : 0; }
    void SetMinHeight(int cy) { Extra().minSize.setHeight(cy); NeedParentUpdate(); }
    int GetMaxHeight() const { return m_pExtra ? m_pExtra->maxSize.height() : kDefaultMaxSize; }
    void SetMaxHeight(int cy) { Extra().maxSize.setHeight(cy); NeedParentUpdate(); }
    QMargins GetPadding() const { return m_pExtra ? m_pExtra->padding : QMargins(); }
    void SetPadding(const QMargins& m) { Extra().padding = m; NeedParentUpdate(); }
    // Floating controls are placed at a rectangle relative to their parent's top-left corner.
    bool IsFloat() const { return m_bFloat; }
    void SetFloat(bool on) { m_bFloat = on; NeedParentUpdate(); }
    QRect GetFloatPos() const { return m_pExtra ? m_pExtra->floatPos : QRect(); }
    void SetFloatPos(const QRect& rc) { Extra().floatPos = rc; NeedParentUpdate(); }

    // Visibility, enabling, focus.
    virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
    virtual void SetVisible(bool visible = true);
    virtual void SetInternVisible(bool visible = true);   // set by containers (tab pages, collapsed nodes)
    virtual bool IsEnabled() const { return m_bEnabled; }
    virtual void SetEnabled(bool enabled = true);
    bool IsMouseEnabled() const { return m_bMouseEnabled; }
    void SetMouseEnabled(bool on) { m_bMouseEnabled = on; }
    bool IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
    void SetKeyboardEnabled(bool on) { m_bKeyboardEnabled = on; }
    virtual bool IsFocused() const { return m_bFocused; }
    virtual void SetFocus();
    bool IsContextMenuUsed() const { return m_bMenuUsed; }
    void SetContextMenuUsed(bool on) { m_bMenuUsed = on; }

    // State bits (UISTATE_*); derived controls may keep their own bits here.
    uint32_t GetState() const { return m_uState; }
    void SetState(uint32_t state) { m_uState = state; Invalidate(); }

    // User data.
    QString GetUserData() const { return m_pExtra ? m_pExtra->userData : QString(); }
    void SetUserData(const QString& data);

    // Behaviour.
    virtual bool Activate();     // a click: true when the control is active enough to act on it
    virtual void DoEvent(TEventUI& event);
    virtual void SetAttribute(const QString& name, const QString& value);
    void ApplyAttributeList(const QString& list);
    virtual void DoInit() {}
    virtual void Event(TEventUI& event) { DoEvent(event); }

    // Redrawing and layout.
    virtual void Invalidate();
    bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
    virtual void NeedUpdate();
    virtual void NeedParentUpdate();

    // Control timers (UIEVENT_TIMER with wParam = id).
    bool SetTimer(int id, int elapseMs);
    void KillTimer(int id);

    // Painting: DoPaint runs the steps below in order, clipped to the control.
    virtual void DoPaint(QPainter& painter, const QRect& dirty);
    virtual void PaintBkColor(QPainter& painter);
    virtual void PaintBkImage(QPainter& painter);
    virtual void PaintStatusImage(QPainter& painter);
    virtual void PaintText(QPainter& painter);
    virtual void PaintBorder(QPainter& painter);

    // Resolves this control's font (falls back to the manager's default font).
    QFont ResolveFont() const;

protected:
    static constexpr int kDefaultToolTipWidth = 300;
    static constexpr int kDefaultMaxSize = 9999;
    // What few controls set, kept apart so that every control (thousands of list rows) stays small; made
    // when first set.
    struct ExtraFields {
        QString toolTip;
        QString userData;
        QString bkImage;
        QRect floatPos;
        QMargins padding;
        QSize minSize;
        QSize maxSize{kDefaultMaxSize, kDefaultMaxSize};
        int toolTipWidth = kDefaultToolTipWidth;
        int cursor = -1;   // a Qt::CursorShape, or -1
        uint32_t borderColor = 0;
        int borderSize = 0;
        uint32_t disabledTextColor = 0;
    };
    ExtraFields& Extra();

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    QString m_sName;
    QString m_sText;
    bool m_bUpdateNeeded = true;
    bool m_bVisible = true;
    bool m_bInternVisible = true;
    bool m_bEnabled = true;
    bool m_bMouseEnabled = true;
    bool m_bKeyboardEnabled = true;
    bool m_bFocused = false;
    bool m_bFloat = false;
    bool m_bMenuUsed = false;
    bool m_bShowHtml = false;
    bool m_bFoundByName = true;
    QRect m_rcItem;
    QSize m_cxyFixed;
    uint32_t m_dwBackColor = 0;
    uint32_t m_dwTextColor = 0;
    int m_iFont = -1;
    uint32_t m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
    QMargins m_rcTextPadding;
    uint32_t m_uState = 0;
    std::unique_ptr<ExtraFields> m_pExtra;

private:
    // The manager's name registry: the name this control is found by, and its neighbours among the controls
    // of that name (in the order they were registered); made while the control is registered.
    struct NameLink {
        QString name;
        CControlUI* prev = nullptr;
        CControlUI* next = nullptr;
    };
    std::unique_ptr<NameLink> m_pNameLink;
};
