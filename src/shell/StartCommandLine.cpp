/*
 * Turns the program's arguments, or one line of standard input, into a START_COMMAND_LINE that
 * tells start-up what to do. ReadStartCommandLine picks the source and builds one text;
 * ParseStartCommandLine decides by the leading digits and the commas, and fills the user only for
 * a login. No state is kept between calls. Parsing has to come before wiping: the result holds its
 * own copies by the time the password bytes are overwritten.
 */
#include "shell/StartCommandLine.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "platform/Cp936.h"

namespace {

constexpr std::size_t kMaxBackupFolder = 255;

// Builds a fresh result, so account data already copied into the caller's result does not travel
// with a refusal.
START_COMMAND_LINE Refusal(START_COMMAND_LINE::Kind kind, const char* utf8Text)
{
    START_COMMAND_LINE out;
    out.kind = kind;
    out.message = platform::Utf8StdToGbk(utf8Text);
    out.title = platform::Utf8StdToGbk("提示");
    return out;
}

bool IsOption(std::string_view arg, std::string_view name) { return arg == name; }

}  // namespace

bool IsAcceptableAccount(std::string_view account)
{
    if (!CVLTDataManager::IsValidFolderId(account)) return false;
    for (char c : account) {
        // The cast matters: where char is signed, a GBK byte such as 0xB0 would be -80 and fall
        // under 0x20, refusing every Chinese account.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

START_COMMAND_LINE ParseStartCommandLine(std::string_view text)
{
    START_COMMAND_LINE out;
    if (text == "restart") {
        out.kind = START_COMMAND_LINE::Restart;
        return out;
    }
    if (text.empty() || text.front() != '1') return out;
    const std::size_t first = text.find(',');
    if (first == std::string_view::npos) {
        out.kind = START_COMMAND_LINE::EndSilently;
        return out;
    }
    // The marker is read as a decimal number the way atoi reads it: digits up to the first other character.
    long marker = 0;
    // "12,..." gives 1, then 12, and stops there; "1x5,..." gives 1 and ends silently.
    for (std::size_t i = 0; i < first && text[i] >= '0' && text[i] <= '9'; ++i) {
        marker = marker * 10 + (text[i] - '0');
        if (marker >= 10) break;   // large enough; no overflow on a long run of digits
    }
    if (marker < 10) {
        out.kind = START_COMMAND_LINE::EndSilently;
        return out;
    }
    const std::size_t second = text.find(',', first + 1);
    if (second == std::string_view::npos) return Refusal(START_COMMAND_LINE::AccountError, "账号有误，登录失败");
    const std::size_t third = text.find(',', second + 1);
    if (third == std::string_view::npos) return Refusal(START_COMMAND_LINE::PasswordError, "密码有误，登录失败");

    // For "10,bob,pw,D:\old,x" the commas stand at 2, 6 and 9: account "bob", password "pw", and
    // the rest "D:\old,x" with its comma kept.
    const std::string_view accountField = text.substr(first + 1, second - first - 1);
    const std::string_view passwordField = text.substr(second + 1, third - second - 1);
    std::string_view backup = text.substr(third + 1);
    out.kind = START_COMMAND_LINE::Login;
    vlt::CopyField(out.user.userName, accountField);
    // The account becomes a folder name (users/<account>): checked as it will be used, after the cut.
    if (!IsAcceptableAccount(vlt::FieldText(out.user.userName)) ||
        accountField.find('\0') != std::string_view::npos)
        return Refusal(START_COMMAND_LINE::AccountError, "账号有误，登录失败");
    vlt::CopyField(out.user.password, passwordField);
    out.user.rememberPassword = 1;
    out.user.autoLogin = 1;
    out.user.lastUsed = 1;
    out.user.onlineState = 0;
    if (backup.size() > kMaxBackupFolder) backup = backup.substr(0, kMaxBackupFolder);
    out.backupFolder = std::string(backup);
    return out;
}

std::string JoinStartCommandLine(int argc, char** argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i) {
        // A null argument counts as empty text here, while ReadStartCommandLine skips it.
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (IsOption(arg, "--home")) {
            ++i;
            continue;
        }
        if (arg.rfind("--home=", 0) == 0 || IsOption(arg, "--login-stdin")) continue;
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

START_COMMAND_LINE ReadStartCommandLine(int argc, char** argv, std::FILE* in)
{
    bool fromStdin = false;
    for (int i = 1; i < argc; ++i)
        if (argv[i] && IsOption(argv[i], "--login-stdin")) fromStdin = true;

    if (fromStdin) {
        std::vector<char> line(4096, '\0');
        START_COMMAND_LINE out;
        // A null stream, end of input or a read error leaves the result Ordinary.
        if (in != nullptr && std::fgets(line.data(), static_cast<int>(line.size()), in) != nullptr) {
            // The line end is cut off first, or it would become part of the last field, the backup
            // folder.
            std::string_view text(line.data());
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
            out = ParseStartCommandLine(text);
        }
        // Writing through volatile keeps the compiler from dropping stores to a buffer that is
        // about to be freed.
        volatile char* wipe = line.data();
        for (std::size_t i = 0; i < line.size(); ++i) wipe[i] = 0;
        return out;
    }

    // The joined text keeps, for each of its bytes, where it came from, so that the password field can be
    // wiped in the argument memory itself.
    std::string text;
    // Must stay exactly as long as the text, since the wipe uses one index for both; a joining
    // blank has no source byte and gets null.
    std::vector<char*> origin;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view arg = argv[i];
        if (IsOption(arg, "--home")) {
            ++i;
            continue;
        }
        if (arg.rfind("--home=", 0) == 0) continue;
        if (!text.empty()) {
            text += ' ';
            origin.push_back(nullptr);
        }
        for (std::size_t k = 0; k < arg.size(); ++k) {
            text += arg[k];
            origin.push_back(argv[i] + k);
        }
    }
    START_COMMAND_LINE out = ParseStartCommandLine(text);
    // The password field lies between the second and third comma of a request; wipe it whatever the outcome.
    if (!text.empty() && text.front() == '1') {
        const std::size_t first = text.find(',');
        const std::size_t second = first == std::string::npos ? first : text.find(',', first + 1);
        if (second != std::string::npos) {
            std::size_t third = text.find(',', second + 1);
            // Without a third comma the password runs to the end of the text, as in the
            // PasswordError case.
            if (third == std::string::npos) third = text.size();
            for (std::size_t k = second + 1; k < third; ++k) {
                if (origin[k]) *static_cast<volatile char*>(origin[k]) = '\0';
                text[k] = '\0';
            }
        }
    }
    return out;
}
