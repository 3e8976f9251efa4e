// The notify-map rule: a named entry wins, else the last empty-name entry, else the base class's map;
// types compare case-sensitively.
#include "toolkit/CNotifyPump.h"

#include <gtest/gtest.h>

#include "toolkit/CControlUI.h"
#include "toolkit/ToolkitTestSupport.h"

namespace {

// Both maps' handlers append their own label to calls, which DerivedMap inherits, so one vector
// shows which handler ran, whichever class bound it.
class BaseMap : public CNotifyPump {
public:
    std::vector<std::string> calls;
    virtual void OnBaseReturn(TNotifyUI&) { calls.push_back("base.return"); }
    virtual void OnBaseClick(TNotifyUI&) { calls.push_back("base.click"); }
    VLT_DECLARE_NOTIFY_MAP()
};

// "menu" is bound here to the virtual OnBaseClick and has no entry in DerivedMap, so a "menu" sent
// to a DerivedMap has to come through this map and still end in the override.
VLT_BEGIN_NOTIFY_MAP(BaseMap, CNotifyPump)
VLT_ON_NOTIFY("return", &BaseMap::OnBaseReturn)
VLT_ON_NOTIFY("menu", &BaseMap::OnBaseClick)
VLT_END_NOTIFY_MAP()

class DerivedMap : public BaseMap {
public:
    void OnAny1(TNotifyUI&) { calls.push_back("any1"); }
    void OnNamed(TNotifyUI&) { calls.push_back("named"); }
    void OnAny2(TNotifyUI&) { calls.push_back("any2"); }
    void OnSel1(TNotifyUI&) { calls.push_back("sel1"); }
    void OnSel2(TNotifyUI&) { calls.push_back("sel2"); }
    // An override is reached through the base's entry (the handlers are called virtually).
    void OnBaseClick(TNotifyUI&) override { calls.push_back("derived.menu"); }
    VLT_DECLARE_NOTIFY_MAP()
};

// The order of entries is part of the test. The named "click" entry stands between two without a
// name, so taking simply the first or the last match would give "any1" or "any2" for the control
// called Named, not "named".
VLT_BEGIN_NOTIFY_MAP(DerivedMap, BaseMap)
VLT_ON_NOTIFY("click", &DerivedMap::OnAny1)
VLT_ON_NOTIFY_NAME("click", "Named", &DerivedMap::OnNamed)
VLT_ON_NOTIFY("click", &DerivedMap::OnAny2)
VLT_ON_NOTIFY("selectchanged", &DerivedMap::OnSel1)
VLT_ON_NOTIFY("selectchanged", &DerivedMap::OnSel2)
VLT_END_NOTIFY_MAP()

class MapWindow : public WindowImplBase {
public:
    QString GetSkinFile() const override { return "test/gallery.xml"; }
    QString GetSkinType() const override { return QString(); }
    // This class's map has no "click" entry, so a name lands in clicks only when the map of
    // WindowImplBase passes the message on to this override.
    void OnClick(TNotifyUI& msg) override { clicks.push_back(msg.pSender->GetName()); }
    void OnReturn(TNotifyUI&) { ++returns; }
    std::vector<QString> clicks;
    int returns = 0;
    VLT_DECLARE_NOTIFY_MAP()
};

VLT_BEGIN_NOTIFY_MAP(MapWindow, WindowImplBase)
VLT_ON_NOTIFY_NAME("return", "SearchEdit", &MapWindow::OnReturn)
VLT_END_NOTIFY_MAP()

}  // namespace

TEST(CNotifyPump, PicksTheHandlerByTheMapRule)
{
    CControlUI named, other, unnamed;
    named.SetName("Named");
    other.SetName("Other");
    const struct {
        const char* type;
        CControlUI* sender;
        const char* handler;   // "" = unhandled
    } cases[] = {
        {"click", &named, "named"},            // a named entry wins over an empty one before it
        {"click", &other, "any2"},             // else the last empty-name entry
        {"click", &unnamed, "any2"},
        {"selectchanged", &other, "sel2"},
        {"return", &other, "base.return"},     // not in the class's map: the base's
        {"menu", &other, "derived.menu"},
        {"Click", &named, ""},                 // types are case-sensitive
        {"itemselect", &other, ""},
    };
    // Each case gets a fresh map, so calls starts empty and a size of 1 means that exactly one
    // handler ran for this message.
    for (const auto& c : cases) {
        DerivedMap map;
        TNotifyUI msg;
        msg.sType = c.type;
        msg.pSender = c.sender;
        const bool handled = map.NotifyPump(msg);
        EXPECT_EQ(handled, c.handler[0] != '\0') << c.type;
        if (handled) {
            // ASSERT leaves the test at once on a wrong size, so calls[0] below is never read from
            // an empty vector.
            ASSERT_EQ(map.calls.size(), 1u) << c.type;
            EXPECT_EQ(map.calls[0], c.handler) << c.type;
        }
    }
}

TEST(CNotifyPump, WindowBaseMapSendsClicksToOnClick)
{
    // Qt needs its application object before any widget is made, so this comes before the window.
    toolkit_test::App();
    MapWindow window;
    CControlUI button, edit, otherEdit;
    button.SetName("AnyButton");
    edit.SetName("SearchEdit");
    otherEdit.SetName("OtherEdit");
    TNotifyUI click{"click", "", &button};
    window.Notify(click);
    EXPECT_EQ(window.clicks, std::vector<QString>{"AnyButton"});
    TNotifyUI ret{"return", "", &edit};
    window.Notify(ret);
    TNotifyUI otherRet{"return", "", &otherEdit};
    window.Notify(otherRet);   // only the named edit is bound
    // Two "return" messages were sent: SearchEdit's raises the count to 1 and OtherEdit's leaves
    // it there.
    EXPECT_EQ(window.returns, 1);
}
