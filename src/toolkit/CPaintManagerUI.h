// CPaintManagerUI — the heart of one window: it owns the window's host QWidget and its tree of controls,
// lays them out and paints them with QPainter, turns the widget's mouse, key and focus events into
// control events (hot, pushed, capture, focus, tool tips), and sends the controls' notifications to the
// registered receivers. It also holds the window's registries: control names, option groups, select
// groups, default attribute lists per control class, fonts, named images, control timers, and the list of
// removed controls whose deletion waits until the current event has finished.
//
// Ownership: the manager owns the root control and the host widget (deleted with the manager); receivers
// and filters are not owned. Threads: GUI thread only; other threads reach a window through the message
// router (platform/MessageRouter.h).
#pragma once

#include <QCursor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "toolkit/UIDefine.h"

class CControlUI;
class QTimer;

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Makes (or, for a window created again, reuses) the host widget and clears the registries.
    // hwnd is the router handle of the window that receives posted messages for this manager.
    void Init(QWidget* host, HWND hwnd);
    QWidget* GetPaintWindow() const { return m_host; }
    HWND GetHWND() const { return m_hwnd; }
    // Sets the host widget of a manager that draws into a widget it does not own (pop-ups own theirs).

    // Root of the control tree; the manager takes ownership. Deletes an earlier root.
    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const { return m_pRoot; }
    bool InitControls(CControlUI* control, CControlUI* parent = nullptr);
    // Called by a control's destructor: forget every reference to it.
    void ReapObjects(CControlUI* control);
    // Deletes a removed control once the current event has finished.
    void AddDelayedCleanup(CControlUI* control);

    // Names.
    CControlUI* FindControl(const QString& name) const;
    CControlUI* FindControl(const QPoint& pt) const;
    CControlUI* FindSubControlByName(CControlUI* parent, const QString& name) const;
    void RegisterName(CControlUI* control);
    void UnregisterName(CControlUI* control);

    // Notifications.
    void SendNotify(TNotifyUI& msg, bool async = false);
    void SendNotify(CControlUI* control, const QString& type, WPARAM wParam = 0, LPARAM lParam = 0,
                    bool async = false);
    bool AddNotifier(INotifyUI* notifier);
    bool RemoveNotifier(INotifyUI* notifier);
    bool AddPreMessageFilter(IMessageFilterUI* filter);
    bool RemovePreMessageFilter(IMessageFilterUI* filter);
    // Runs the pre-message filters; true when one of them handled the message.
    bool PreMessageHandler(uint32_t uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // The toolkit's own handling of a window message (mouse, keys, focus, size): true when handled.
    bool MessageHandler(uint32_t uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // Option groups ("group" attribute).
    bool AddOptionGroup(const QString& group, CControlUI* control);
    std::vector<CControlUI*>* GetOptionGroup(const QString& group);
    void RemoveOptionGroup(const QString& group, CControlUI* control);
    void RemoveAllOptionGroups();

    // Select groups of the tri-state check box: name -> boxes in order of registration, no box twice.
    bool AddSelectGroup(const QString& name, CControlUI* control);
    std::vector<CControlUI*>* GetSelectGroup(const QString& name);
    bool RemoveSelectGroup(const QString& name, CControlUI* control);
    void RemoveAllSelectGroups();

    // Default attribute lists per control class (<Default name="Button" value="..."/>).
    void AddDefaultAttributeList(const QString& controlName, const QString& attrs);
    QString GetDefaultAttributeList(const QString& controlName) const;
    void RemoveAllDefaultAttributeList();

    // Fonts by id (<Font id="0" name="宋体" size="12"/>); font -1 or an unknown id is the default font.
    void AddFont(int id, const QString& face, int pixelSize, bool bold, bool underline, bool italic,
                 bool isDefault = false);
    QFont GetFont(int id) const;
    QFont GetDefaultFont() const { return m_defaultFont; }
    void SetDefaultFont(const QString& face, int pixelSize, bool bold, bool underline, bool italic);
    int GetFontCount() const { return static_cast<int>(m_fonts.size()); }
    // Width and height of a text in font id.
    QSize GetTextSize(const QString& text, int fontId) const;

    // Named in-memory images (e.g. a file icon under a task key).
    void AddImage(const QString& name, const QImage& image);
    void RemoveImage(const QString& name);
    const QImage* GetImage(const QString& name) const;

    // Window look taken from the layout's <Window> element.
    void SetInitSize(int cx, int cy) { m_szInitWindowSize = QSize(cx, cy); }
    QSize GetInitSize() const { return m_szInitWindowSize; }
    void SetMinInfo(int cx, int cy) { m_szMinWindow = QSize(cx, cy); }
    QSize GetMinInfo() const { return m_szMinWindow; }
    void SetMaxInfo(int cx, int cy) { m_szMaxWindow = QSize(cx, cy); }
    QSize GetMaxInfo() const { return m_szMaxWindow; }
    // The caption area as the layout gives it, "l,t,r,b": from the left edge, the top, the right edge
    // (a distance from the right) and the bottom (a distance from the top).
    void SetCaptionRect(const QMargins& rc) { m_rcCaption = rc; }
    QMargins GetCaptionRect() const { return m_rcCaption; }
    void SetSizeBox(const QMargins& m) { m_rcSizeBox = m; }
    void SetWindowAttribute(const QString& name, const QString& value);
    // The pop-up frame of the layout's <Window>: "roundcorner" (radius of the window's corners), "shadow"
    // (width of a drop shadow around it, in "shadowcolor"). With either the window is translucent outside
    // the rounded shape and the content sits inside the shadow's margins.
    int GetShadowSize() const { return m_nShadow; }
    QMargins GetFrameMargins() const { return QMargins(m_nShadow, m_nShadow, m_nShadow, m_nShadow); }
    bool IsTranslucentFrame() const { return m_nRoundCorner > 0 || m_nShadow > 0; }
    // "alpha": the whole window's opacity (0-255) when shown; "fullscreen": the window covers its screen.
    int GetWindowAlpha() const { return m_nAlpha; }
    bool IsFullScreen() const { return m_bFullScreen; }
    // "noactivate": the layout marks a pop-up that never takes the activation.
    bool IsNoActivate() const { return m_bNoActivate; }
    uint32_t GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
    uint32_t GetDefaultFontColor() const { return m_dwDefaultFontColor; }
    uint32_t GetDefaultLinkFontColor() const { return m_dwDefaultLinkFontColor; }

    // Focus and pointer.
    CControlUI* GetFocus() const { return m_pFocus; }
    // Gives a control the keyboard focus. A drawn control takes the window's own widget's focus, so its keys
    // reach it; a hosted editor takes its editor's.
    void SetFocus(CControlUI* control);
    // Tab and Shift+Tab: the focus moves to the next (previous) control that takes it, in layout order,
    // wrapping at the ends: visible, enabled controls with the tab-stop flag (buttons, options, combos, lists,
    // edits, rich edits; not a combo that is another control's arrow, nor a control with keyboard="false").
    // From a focused control that takes no stop it moves on from that control's place. From then on the
    // focused control shows a focus frame. False when no control takes the focus.
    bool SetNextTabControl(bool forward = true);
    std::vector<CControlUI*> GetTabControls() const;
    bool IsFocusCueShown() const { return m_bFocusCue; }
    // Alt+letter: the visible, enabled button (or option) whose text names the letter as its access key
    // ("确定(&S)", or "确定(<u>S</u>)" in markup) is clicked. True when one was.
    bool ActivateAccessKey(uint32_t virtualKey);

    // Control timers.
    bool SetTimer(CControlUI* control, int id, int elapseMs);
    bool KillTimer(CControlUI* control, int id);
    void KillTimer(CControlUI* control);
    void RemoveAllTimers();

    // Layout and painting.
    void NeedUpdate() { m_bUpdateNeeded = true; }
    bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
    // Withdraws a request for a layout that the layout running now answers (controls made while their row is
    // being placed ask for one as they are built).
    void WithdrawUpdate() { m_bUpdateNeeded = false; }
    void Invalidate();
    void Invalidate(const QRect& rc);
    // Lays out now when something asked for it (painting does it too).
    void UpdateLayout();
    void Paint(QPainter& painter, const QRect& dirty);
    // Renders the window into an image (what a screenshot shows).
    QImage Grab();
    // The cursor the window shows where no control asks for one (the capture tool's cross); -1 the arrow.
    void SetWindowCursor(int shape);
    // A cursor picture of the window's own (the capture tool's pen), shown as SetWindowCursor(shape) is.
    void SetWindowCursor(const QCursor& cursor);
    int GetWindowCursor() const { return m_nWindowCursor; }
    // The cursor at a point: a resize cursor on the size box's edges, else the control's, else the window's.
    int CursorAt(const QPoint& pt) const;
    // Window-wide mouse tracking: hover tool tips after this many ms.
    void SetHoverTime(int ms) { m_hoverTimeMs = ms; }

    // Called by the host widget.
    void OnHostDestroyed();

private:
    friend class CControlUI;
    void FireTimer(CControlUI* control, int id);
    void FlushDelayedCleanup();
    void ClearRoot();
    bool HandleMouse(uint32_t uMsg, WPARAM wParam, LPARAM lParam);
    void SetHot(CControlUI* control, const QPoint& pt);
    bool StartFrameDrag(const QPoint& pt);
    int SizeEdgesAt(const QPoint& pt) const;
    void PaintFrame(QPainter& painter, const QRect& dirty);
    void UpdateCursor(const QPoint& pt);
    void DetachTree(CControlUI* control);
    void FlushAsyncNotify();
    void ScheduleFlush();

    QPointer<QWidget> m_host;
    HWND m_hwnd = nullptr;
    CControlUI* m_pRoot = nullptr;
    CControlUI* m_pFocus = nullptr;
    CControlUI* m_pEventHover = nullptr;
    CControlUI* m_pEventClick = nullptr;
    CControlUI* m_pEventRClick = nullptr;
    QPoint m_ptLastMousePos;
    bool m_bUpdateNeeded = true;
    bool m_bFirstLayout = true;
    int m_nEventDepth = 0;
    int m_hoverTimeMs = 400;

    // Controls by name: the first and last of a chain through the controls themselves, in the order they
    // were registered (FindControl answers the first). Registering, unregistering and reaping a control cost
    // one lookup of its name, also in a window of many thousands of same-named controls (a big contact tree).
    struct NameChain {
        CControlUI* first = nullptr;
        CControlUI* last = nullptr;
    };
    // Keeps each name's hash beside it (the hasher is not noexcept): a lookup among thousands of named rows
    // compares hashes instead of hashing every name it passes again.
    struct NameHash {
        size_t operator()(const QString& name) const { return qHash(name); }
    };
    std::unordered_map<QString, NameChain, NameHash> m_names;
    std::vector<INotifyUI*> m_aNotifiers;
    std::vector<IMessageFilterUI*> m_aPreMessageFilters;
    std::map<QString, std::vector<CControlUI*>> m_mOptionGroup;
    std::map<QString, std::vector<CControlUI*>> m_mSelectGroup;
    std::map<QString, QString> m_mDefaultAttrs;
    std::map<int, QFont> m_fonts;
    QFont m_defaultFont;
    std::map<QString, QImage> m_images;
    std::vector<CControlUI*> m_aDelayedCleanup;
    struct TimerInfo {
        CControlUI* control;
        int id;
        QTimer* timer;
    };
    std::vector<TimerInfo> m_timers;
    std::vector<TNotifyUI> m_asyncNotify;
    QTimer* m_hoverTimer = nullptr;
    bool m_flushScheduled = false;
    bool m_bFocusCue = false;
    int m_nRoundCorner = 0;
    int m_nShadow = 0;
    uint32_t m_dwShadowColor = 0x50000000;
    int m_nAlpha = 255;
    bool m_bFullScreen = false;
    bool m_bNoActivate = false;
    int m_nWindowCursor = -1;
    QCursor m_windowCursor;
    int m_nShownCursor = -2;
    // Moving or sizing the frameless window with the caption area or the size box.
    enum class FrameDrag { None, Move, Size } m_frameDrag = FrameDrag::None;
    QPoint m_dragLastGlobal;
    int m_dragEdges = 0;   // 1 left, 2 top, 4 right, 8 bottom

    QSize m_szInitWindowSize;
    QSize m_szMinWindow;
    QSize m_szMaxWindow;
    QMargins m_rcCaption;
    QMargins m_rcSizeBox;
    uint32_t m_dwDefaultDisabledColor = 0xFFA7A6AA;
    uint32_t m_dwDefaultFontColor = 0xFF000000;
    uint32_t m_dwDefaultLinkFontColor = 0xFF0000FF;
    // Guards callbacks queued on the Qt loop against this manager's destruction.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
