// Flock invitations at the invited user's client, logged in to the test chat server on 127.0.0.1 with a peer
// account inviting: each invitation is asked in the program's own box in turn, and one that finds the most
// that may wait already waiting is refused at once, as the user's refusal answers it, so the inviter hears
// an answer to every invitation he sent.
#include <gtest/gtest.h>

#include <QApplication>

#include <set>
#include <string>
#include <vector>

#include "client/TestClient.h"
#include "controls/ControlsTestSupport.h"
#include "data/CVLTDataManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/VLTExchangeFrames.h"
#include "link/VLTExchangeTexts.h"
#include "link/VLTMessageTypes.h"
#include "peer/ChatBot.h"
#include "peer/ChatServer.h"
#include "peer/PeerFrame.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "shell/ShellTestSupport.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using shell_test::OpenMessageBoxes;
using shell_test::WaitGui;

namespace {

QString BoxText(MessageBoxInterface* box)
{
    CControlUI* content = box->GetPaintManager()->FindControl("MsgBoxContentTextLabel");
    return content ? content->GetText() : QString();
}

// Invitation n names flock 9<n, six digits>.
std::string FlockOf(std::size_t n) { return "9" + std::string(6 - std::to_string(n).size(), '0') + std::to_string(n); }

std::vector<uint8_t> Invitation(std::size_t n)
{
    return peer::BodyWriter(116).Text(0, 12, FlockOf(n)).Text(12, 40, "Traders").Text(52, 12, "alice").Text(64, 12, "bob")
        .Text(76, 40, platform::Utf8StdToGbk("李明")).Take();
}

TEST(FlockInvitations, EachIsAskedInTurnAndOnePastTheWaitingOnesIsRefusedSoTheInviterHears)
{
    controls_test::App();
    testing_support::TempDir home;
    platform::SetProgramDir(home.Path());
    platform::RestartRouter();
    platform::SetGuiThread();
    peer::ChatFixture fixture;
    std::string error;
    ASSERT_TRUE(peer::ChatFixture::Parse(testing_support::ReadFile(testing_support::SourceDir() + "/tools/peer/demo.fixture"),
                                         fixture, error))
        << error;
    peer::ChatServer server(fixture);
    ASSERT_TRUE(server.Start());
    {
        testing_support::TestClient alice;
        // The link's questions go to the program's own boxes, as the program's start-up hands them.
        alice.Data().SetShellServices(&alice.Program().ShellServices());
        ASSERT_TRUE(alice.LogIn(server, "alice", "alice123"));
        peer::ChatBot bob;
        ASSERT_TRUE(bob.Login(server.Port(0), "bob", "bob123"));

        // The first invitation is on the screen, unanswered, when the rest arrive.
        ASSERT_TRUE(bob.Send(MSG_INVITE_FLOCK_USER_REQ, Invitation(0)));
        ASSERT_TRUE(WaitGui([] { return OpenMessageBoxes().size() == 1; }, 10s));
        EXPECT_EQ(BoxText(OpenMessageBoxes()[0]), QString::fromUtf8("李明 邀请你加入 Traders(9000000)"));
        constexpr std::size_t kPast = 25;
        const std::size_t waiting = CVLTLinkExchanges::kWaitingInvitations;
        EXPECT_GT(waiting, 16u);
        for (std::size_t n = 1; n <= waiting + kPast; ++n) ASSERT_TRUE(bob.Send(MSG_INVITE_FLOCK_USER_REQ, Invitation(n)));

        // Those past the waiting ones come back refused, in the user's name, at once.
        const auto refusals = [&] {
            std::set<std::string> flocks;
            for (const peer::PeerFrame& f : bob.Received(MSG_INVITE_FLOCK_USER_RSP))
                if (peer::ReadU16(f.body, 76) == 0) flocks.insert(peer::ReadText(f.body, 0, 12));
            return flocks;
        };
        ASSERT_TRUE(WaitGui([&] { return refusals().size() == kPast; }, 60s)) << refusals().size() << " refusals";
        std::set<std::string> past;
        for (std::size_t n = waiting + 1; n <= waiting + kPast; ++n) past.insert(FlockOf(n));
        EXPECT_EQ(refusals(), past);
        const peer::PeerFrame first = bob.Received(MSG_INVITE_FLOCK_USER_RSP).front();
        EXPECT_EQ(peer::ReadText(first.body, 12, 12), "alice");
        EXPECT_EQ(peer::ReadText(first.body, 64, 12), "bob");
        EXPECT_EQ(std::string(first.body.begin() + 80, first.body.end()),
                  vlt::FormatText(VLT_TEXT_INVITE_REFUSED, "Traders"));
        ASSERT_EQ(OpenMessageBoxes().size(), 1u) << "one box at a time";

        // The user agrees to the one on the screen: bob hears it, and the next waiting one is asked.
        MessageBoxInterface* box = OpenMessageBoxes()[0];
        box->GetPaintManager()->SendNotify(box->GetPaintManager()->FindControl("IDOKButton"), "click");
        ASSERT_TRUE(WaitGui([&] {
            for (const peer::PeerFrame& f : bob.Received(MSG_INVITE_FLOCK_USER_RSP))
                if (peer::ReadText(f.body, 0, 12) == FlockOf(0) && peer::ReadU16(f.body, 76) == 1) return true;
            return false;
        }, 10s));
        ASSERT_TRUE(WaitGui([] { return OpenMessageBoxes().size() == 1 && BoxText(OpenMessageBoxes()[0]).contains("(9000001)"); }, 10s));
        // The client goes with no box left waiting for an answer: the one shown is refused, those waiting are dropped.
        alice.Close();
        EXPECT_TRUE(WaitGui([] {
            for (MessageBoxInterface* open : OpenMessageBoxes()) open->Close(0);
            return OpenMessageBoxes().empty();
        }, 10s));
    }
    server.Stop();
}

}  // namespace
