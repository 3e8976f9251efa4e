// velinta-history — what the fault runs (faultrun.py beside it) do to an account's history with the program's
// own code while no copy of the program runs on the folder:
//   velinta-history --home PROGRAM_FOLDER --account ACCOUNT prelude PEER COUNT [SECONDS_AGO]
//       appends COUNT records of PEER ("before the run NNNNNN" and a few words, a second apart, the last one
//       SECONDS_AGO before now, default 0) to the account's day file of PEER of today, as the history store
//       writes them;
//   velinta-history --home PROGRAM_FOLDER --account ACCOUNT convert
//       the conversion of the account's day files into a new database, its question answered yes, as a log-in
//       with DBFlag 0 runs it (DBFlag 2 is saved with it);
//   velinta-history --home PROGRAM_FOLDER --account ACCOUNT import BACKUP
//       the import of another installation's users folder, as the program runs it before its log-in window
//       when an auto-login names one (its boxes answered yes; the folder is deleted afterwards).
// Prints what it did. Exit 0 when it was done, 1 when it failed, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "data/CVLTChatHistoryInfo.h"
#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTShellServices.h"
#include "data/FixedField.h"
#include "platform/FileSystem.h"

namespace {

// Every box is answered yes.
struct AnswerYes : CVLTShellServices {
    int ShowMessageBox(platform::HWND, const std::string& text, const std::string&, int, int, const std::string&,
                       const std::string&) override
    {
        std::printf("box answered yes: %zu bytes of text\n", text.size());
        return 1;
    }
    int GetScreenDpi() override { return 0; }
};

int Usage()
{
    std::fprintf(stderr, "usage: velinta-history --home FOLDER --account ACCOUNT (prelude PEER COUNT [SECONDS_AGO] | convert | "
                         "import BACKUP)\n");
    return 2;
}

// The account's data manager as a log-in leaves it: its folder and its settings read.
void LogInData(CVLTDataManager& data, const std::string& account, AnswerYes& shell)
{
    data.SetShellServices(&shell);
    USER_DETAIL_INFO me;
    vlt::CopyField(me.user.account, account);
    data.SetOwnUserInfo(me);
    data.CreateUserDir();
    data.LoadUserConfig();
}

int Prelude(const std::string& home, const std::string& account, const std::string& peer, int count, int secondsAgo)
{
    CVLTChatHistoryList list;
    list.SetBaseDir(home + "/users/" + account + "/data");
    CVLTChatHistoryInfo record;
    record.nMsgType = CVLTChatHistoryInfo::kChat;
    record.SetSender(peer.c_str(), peer.c_str());
    record.nMsec = -1;
    const auto last = static_cast<int32_t>(std::time(nullptr)) - secondsAgo;
    int written = 0;
    for (int i = 0; i < count; ++i) {
        record.tmSendTime.SetTime(last - count + 1 + i);
        char text[64];
        std::snprintf(text, sizeof text, "before the run %06d \xcf\xfb\xcf\xa2 50%% done_(ok)", i);
        record.SetText(text);
        written += list.WriteHistory(peer, record, 0) ? 1 : 0;
    }
    std::printf("prelude %d of %d records of %s\n", written, count, peer.c_str());
    return written == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string home, account;
    int i = 1;
    for (; i + 1 < argc && std::string(argv[i]).rfind("--", 0) == 0; i += 2) {
        const std::string option = argv[i];
        if (option == "--home") home = argv[i + 1];
        else if (option == "--account") account = argv[i + 1];
        else return Usage();
    }
    if (home.empty() || account.empty() || i >= argc) return Usage();
    const std::string command = argv[i];
    platform::SetProgramDir(home);
    if (command == "prelude" && (i + 3 == argc || i + 4 == argc))
        return Prelude(home, account, argv[i + 1], std::atoi(argv[i + 2]), i + 4 == argc ? std::atoi(argv[i + 3]) : 0);
    AnswerYes shell;
    if (command == "convert" && i + 1 == argc) {
        CVLTDataManager data;
        LogInData(data, account, shell);
        const auto end = data.DBConvertCheackThread();
        data.GetChatHistoryList().StopDatabaseWriter();
        std::printf("conversion ended %d, DBFlag %d\n", static_cast<int>(end), data.GetDBFlag());
        return end == CVLTDataManager::ConvertEnd::Converted && data.GetDBFlag() == 2 ? 0 : 1;
    }
    if (command == "import" && i + 2 == argc) {
        CVLTDataManager data;
        data.SetShellServices(&shell);
        const int result = data.ImportUserLogs(argv[i + 1]);
        std::printf("import ended %d\n", result);
        return result == 0 ? 0 : 1;
    }
    return Usage();
}
