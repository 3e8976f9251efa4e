// CVLTDataManager: the small operations the file transfers, the main window and the chat windows share —
// the three transfer answers over the chat link, the rate-limited progress report and the protocol choice.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "platform/Clock.h"

namespace {

// Message numbers for SendTransFileAnswer; each one belongs to its own body builder and body size:
// 242 to 69 bytes, 121 to 36, 123 to 29.
constexpr uint16_t kTransFileRsp = 242;
constexpr uint16_t kOldTransFileRsp = 121;
constexpr uint16_t kOldTransFileCancel = 123;

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF, which bytes from 0x80 up can give where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A text into a zeroed field of the body: at most width - 1 bytes, so the field stays terminated.
void PutText(std::vector<uint8_t>& body, std::size_t at, std::size_t width, const std::string& text)
{
    const std::size_t n = std::min(text.size(), width - 1);
    std::memcpy(body.data() + at, text.data(), n);
}

void PutU32(std::vector<uint8_t>& body, std::size_t at, uint32_t value)
{
    // Low byte first, whatever the host's byte order: 121 is stored as 79 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) body[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string OtherParty(const TRANS_FILE_TASK& task, bool receiving)
{
    return receiving ? vlt::FieldText(task.sender) : vlt::FieldText(task.receiver);
}

}  // namespace

// The task counts as received when its sender is neither the local user id, compared exactly, nor
// the own account, compared without regard to case. The result decides which party OtherParty puts
// into an answer.
bool CVLTDataManager::IsReceivingTask(const TRANS_FILE_TASK& task) const
{
    const std::string sender = vlt::FieldText(task.sender);
    return sender != GetLocalUserID() && Lower(sender) != Lower(GetOwnAccount());
}

std::vector<uint8_t> CVLTDataManager::BuildTransFileResponseBody(const TRANS_FILE_TASK& task, const std::string& own,
                                                                 bool receiving, bool accepted, int currentServerIndex)
{
    // Two 12-byte names, 32 bytes of md5, three 4-byte numbers and one flag byte make 69. The md5
    // is copied whole, without a terminator.
    std::vector<uint8_t> body(69, 0);
    PutText(body, 0, 12, own);
    PutText(body, 12, 12, OtherParty(task, receiving));
    std::memcpy(body.data() + 24, task.md5, 32);
    PutU32(body, 56, accepted ? 1 : 0);
    // A refusal sends 0; an accepted task sends 1 if IsConnectAnswered holds, else the caller's
    // current server index.
    const int index = !accepted ? 0 : (IsConnectAnswered(task) ? 1 : currentServerIndex);
    PutU32(body, 60, static_cast<uint32_t>(index));
    PutU32(body, 64, static_cast<uint32_t>(task.kind));
    body[68] = receiving ? 1 : 0;
    return body;
}

std::vector<uint8_t> CVLTDataManager::BuildOldTransFileResponseBody(const TRANS_FILE_TASK& task, const std::string& own,
                                                                    bool receiving, bool accepted)
{
    // Bytes 32 to 35 aren't written below and go out as zeros.
    std::vector<uint8_t> body(36, 0);
    PutText(body, 0, 12, own);
    PutText(body, 12, 12, OtherParty(task, receiving));
    PutU32(body, 24, static_cast<uint32_t>(task.transferNo));
    PutU32(body, 28, accepted ? 1 : 0);
    return body;
}

std::vector<uint8_t> CVLTDataManager::BuildOldTransFileCancelBody(const TRANS_FILE_TASK& task, const std::string& own,
                                                                  bool receiving)
{
    std::vector<uint8_t> body(29, 0);
    PutText(body, 0, 12, own);
    PutText(body, 12, 12, OtherParty(task, receiving));
    PutU32(body, 24, static_cast<uint32_t>(task.transferNo));
    body[28] = receiving ? 1 : 0;
    return body;
}

void CVLTDataManager::SendTransFileResponse(const TRANS_FILE_TASK& task, bool accepted)
{
    IVLTUserLink* link = GetUserLink();
    if (link == nullptr) return;
    link->SendTransFileAnswer(kTransFileRsp, BuildTransFileResponseBody(task, GetOwnAccount(), IsReceivingTask(task),
                                                                        accepted, GetCurFileServerIndex()));
}

void CVLTDataManager::SendOldTransFileResponse(const TRANS_FILE_TASK& task, bool accepted)
{
    IVLTUserLink* link = GetUserLink();
    if (link == nullptr) return;
    link->SendTransFileAnswer(kOldTransFileRsp,
                              BuildOldTransFileResponseBody(task, GetOwnAccount(), IsReceivingTask(task), accepted));
}

void CVLTDataManager::SendOldTransFileCancel(const TRANS_FILE_TASK& task)
{
    IVLTUserLink* link = GetUserLink();
    if (link == nullptr) return;
    link->SendTransFileAnswer(kOldTransFileCancel, BuildOldTransFileCancelBody(task, GetOwnAccount(), IsReceivingTask(task)));
}

bool CVLTDataManager::IsTaskUpdateDue(int lastMs, int nowMs)
{
    // A reading below the last one counts as due, so the report isn't held back when the
    // milliseconds start again: from 950 to 20, d is -930. From 200, a reading of 300 is too early
    // and 301 is due.
    const int d = nowMs - lastMs;
    return d < 0 || d > 100;
}

void CVLTDataManager::PostFileTaskUpdate(TRANS_FILE_TASK* task)
{
    if (task == nullptr) return;
    const int now = platform::LocalNow().milliseconds;
    // The part links of one task report from their own threads.
    std::atomic_ref<uint32_t> last(task->lastReportMs);
    if (!IsTaskUpdateDue(static_cast<int>(last.load() & 0xFFFF), now)) return;
    // Stored before the window is looked up, so a call without a main window also uses up the
    // interval.
    last.store(static_cast<uint32_t>(now));
    const platform::HWND main = GetMainWindow();
    if (main == nullptr) return;
    auto* party = new char[128]();
    auto* key = new char[128]();
    vlt::CopyField(party, 128, task->direction == 1 ? vlt::FieldText(task->sender) : vlt::FieldText(task->receiver));
    vlt::CopyField(key, 128, vlt::FieldText(task->key));
    auto release = [party, key] {
        delete[] party;
        delete[] key;
    };
    // The two heap buffers travel as the message parameters, so they have to outlive this call.
    // Only a refused post frees them here; freeing them right after a successful one would leave
    // the message with dead pointers.
    if (!platform::PostMessage(main, WM_VLT_FILE_TASK_UPDATE, reinterpret_cast<platform::WPARAM>(party),
                               reinterpret_cast<platform::LPARAM>(key), release))
        release();
}

bool CVLTDataManager::IsOldVersionPeer(std::string_view version)
{
    // Byte by byte, as unsigned bytes: "10.0" and "" sort before "3", "3.4.9" after it.
    const std::string_view three("3");
    // The text is compared, not a number: 2.9 sorts below 3 and counts as old, while 3 itself is
    // equal and doesn't.
    return std::lexicographical_compare(version.begin(), version.end(), three.begin(), three.end(),
                                        [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
}
