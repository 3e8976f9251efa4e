// What a file server may send to the file links, generated (seeded): every frame type the links take, with
// bodies empty, cut at every byte up to past each record, longer than any, in three fillings (random bytes,
// 0xFF everywhere, and 0xFF with the transfer's own digest and part in front so blocks get past their
// checks). Each is an exact-size heap copy, so that AddressSanitizer sees a read past the frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "link/CVLTOldTransFileLink.h"
#include "link/CVLTOldTransFileManager.h"
#include "link/CVLTTransFileLink.h"
#include "link/VLTFileFrames.h"
#include "link/VLTOldFileFrames.h"
#include "peer/PeerFrame.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace {

constexpr char kMd5[] = "0123456789abcdef0123456789abcdef";

// The bodies of every shape for one type, in one filling.
std::vector<std::vector<uint8_t>> Bodies(int filling, std::mt19937& random)
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 400; ++n) lengths.push_back(n);
    for (std::size_t n : {4143, 4144, 4145, 4200, 8191, 32759}) lengths.push_back(n);
    std::vector<std::vector<uint8_t>> out;
    for (std::size_t length : lengths) {
        std::vector<uint8_t> body(length, 0xFF);
        if (filling == 0)
            for (auto& b : body) b = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
        if (filling == 2) {
            for (std::size_t i = 0; i < 32 && i < length; ++i) body[i] = static_cast<uint8_t>(kMd5[i]);
            for (std::size_t i = 32; i < 34 && i < length; ++i) body[i] = 0;       // part 0
            for (std::size_t i = 38; i < 42 && i < length; ++i) body[i] = i == 38 ? 1 : 0;   // block 1
        }
        out.push_back(std::move(body));
    }
    return out;
}

void Feed(const std::function<void(std::span<const uint8_t>)>& take, uint16_t type, const std::vector<uint8_t>& body)
{
    const std::vector<uint8_t> frame = peer::EncodeFrame(type, body);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size()]);
    std::memcpy(exact.get(), frame.data(), frame.size());
    take(std::span<const uint8_t>(exact.get(), frame.size()));
}

}  // namespace

TEST(FileLinkPeerFrames, EveryTypeTakesEveryBodyShapeWithinItsBytes)
{
    testing_support::TempDir home;
    platform::SetProgramDir(home.Path());
    CVLTDataManager data;
    USER_DETAIL_INFO me;
    vlt::CopyField(me.user.account, "alice");
    data.SetOwnUserInfo(me);
    TransFileTimings timings;
    timings.blockPaceMs = 0;
    std::mt19937 random(20261214);
    const std::vector<uint16_t> types = {MSG_FILE_LOGIN_RSP, MSG_FILE_PING, MSG_FILE_BLOCK,
                                         MSG_FILE_START_POS, MSG_FILE_FINISHED, MSG_FILE_BLOCK_ACK,
                                         MSG_VERSION_CHECK_RSP, MSG_UPDATE_BLOCK, 0, 0xFFFF};
    // A download of an ordinary file's part of three blocks and a chat picture named by the server.
    for (int kind : {0, 6}) {
        SCOPED_TRACE(kind);
        TRANS_FILE_TASK task;
        vlt::CopyField(task.sender, "bob");
        vlt::CopyField(task.receiver, "alice");
        vlt::CopyField(task.md5, kMd5);
        vlt::CopyField(task.key, "bob-alice-key");
        task.kind = kind;
        task.direction = 1;
        task.fileSize = 3 * vlt::kFileBlockSize - 100;
        if (kind == 0) task.localPath = home.Path() + "/received.bin";
        CVLTTransFileLink link(data, nullptr, timings);
        ASSERT_EQ(link.InitSocket(0, task.fileSize, 0, CVLTTransFileLink::kTransfer), 0);
        ASSERT_EQ(link.SetTransFileNode(&task), 0);
        link.SetVersionHandlers([] { return vlt::Frame(); }, [](std::span<const uint8_t>) {}, [](std::span<const uint8_t>) {});
        for (int filling = 0; filling < 3; ++filling)
            for (uint16_t type : types)
                for (const auto& body : Bodies(filling, random))
                    Feed([&](std::span<const uint8_t> f) { link.ProcessMessage(f); }, type, body);
        link.StopSocket();
        // Nothing the server said put a file outside the download's own place and the picture cache.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path())) {
            const std::string path = entry.path().string();
            EXPECT_TRUE(path.rfind(home.Path() + "/received.bin", 0) == 0 || path.rfind(home.Path() + "/users", 0) == 0)
                << path;
        }
    }
    // The older file link: blocks and log-in answers of every shape, no transfer waiting for them.
    CVLTOldTransFileManager manager(data, timings);
    CVLTOldTransFileLink old(manager, timings);
    for (int filling = 0; filling < 3; ++filling)
        for (uint16_t type : std::vector<uint16_t>{MSG_OLD_TRANS_FILE_BLOCK, MSG_OLD_FILE_PING, MSG_OLD_FILE_LOGIN_RSP})
            for (const auto& body : Bodies(filling, random))
                Feed([&](std::span<const uint8_t> f) { old.ProcessMessage(f); }, type, body);
}
