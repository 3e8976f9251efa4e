// Helpers of the main window's tests (on the controls' test application): a data manager with an own account,
// a recording chat link, and pumping.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "controls/ControlsTestSupport.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "platform/MessageRouter.h"
#include "shell/MainInterface.h"
#include "support/TestSupport.h"
#include "toolkit/UIApplication.h"

namespace main_test {

using controls_test::App;

inline void Pump(int ms = 20) { toolkit::ProcessEventsFor(std::chrono::milliseconds(ms)); }

// The own account as the log-in answer gives it.
inline void SetOwnUser(CVLTDataManager& data, const std::string& account, const std::string& nick, int type,
                       int presence, const std::string& sign = std::string())
{
    USER_DETAIL_INFO me;
    vlt::CopyField(me.user.account, account);
    vlt::CopyField(me.user.nickName, nick);
    vlt::CopyField(me.user.signature, sign);
    me.user.userType = static_cast<uint8_t>(type);
    me.user.state = static_cast<uint8_t>(presence);
    data.SetOwnUserInfo(me);
}

// A chat link that only counts the presence it was asked to send.
class RecordingUserLink : public IVLTUserLink {
public:
    int SendOnlineState() override
    {
        ++sent;
        return 0;
    }
    int sent = 0;
};

// Renders the window and saves it under the test output folder; the path, empty on failure.
inline std::string SaveScreenshotOf(MainInterface& window, const std::string& name)
{
    const QImage shot = window.GetPaintManager()->Grab();
    const std::string path = testing_support::OutputDir() + "/" + name;
    return !shot.isNull() && shot.save(QString::fromStdString(path)) ? path : std::string();
}

// Closes the window and lets its deletion step run.
inline void CloseAndDelete(MainInterface* main)
{
    if (!main) return;
    auto closed = main->GetClosedEvent();
    main->Close(0);
    toolkit::WaitPumpingEvents(*closed, std::chrono::seconds(5));
}

}  // namespace main_test
