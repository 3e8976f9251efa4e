/*
 * Builds page addresses by joining a host, a fixed path and the query, and hands them to the
 * desktop to open. ReadHosts supplies the hosts; the builders keep no state, so an address depends
 * on its arguments alone. The password and flock pages insert their key unencoded, which suits the
 * hex digits AccountKey returns, while the other pages URL-encode theirs. OpenOrTell words the
 * failure box before it opens anything, and a page's address passes through MaskKey on its way
 * into that text.
 */
#include "shell/CVLTWebPages.h"

#include <algorithm>
#include <cctype>

#include "foundation/CMD5.h"
#include "foundation/strCoding.h"
#include "platform/Profile.h"
#include "shell/Desktop.h"

namespace {

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

CVLTWebPages::Hosts CVLTWebPages::DefaultHosts()
{
    return Hosts{"https://www.velinta.example/", "help.quendal.example", "account.quendal.example",
                 "biz-account.quendal.example"};
}

CVLTWebPages::Hosts CVLTWebPages::ReadHosts(const std::string& iniPath)
{
    Hosts hosts = DefaultHosts();
    // An empty value in the file counts as unset, so a key written with nothing after it keeps the
    // default host.
    auto read = [&](const char* key, std::string& value) {
        const std::string text = platform::GetPrivateProfileText("web", key, "", 512, iniPath);
        if (!text.empty()) value = text;
    };
    read("HomePage", hosts.homePage);
    read("HelpHost", hosts.helpHost);
    read("AccountHost", hosts.accountHost);
    read("BusinessAccountHost", hosts.businessAccountHost);
    return hosts;
}

std::string CVLTWebPages::AccountKey(const std::string& account, const std::string& password)
{
    // Each part is cut to 12 bytes first, then lower-cased and joined without a separator: "Ann"
    // and "Pa55" give "annpa55". Changing the cut, the case or the order changes every key.
    const std::string plain = Lower(account.substr(0, 12)) + Lower(password.substr(0, 12));
    return CMD5(plain.data(), plain.size()).ToString();
}

std::string CVLTWebPages::HomePage(const Hosts& hosts) { return hosts.homePage; }

std::string CVLTWebPages::OnlineService(const Hosts& hosts, const std::string& webKey)
{
    return "https://" + hosts.helpHost + "/?key=" + strCoding::UrlEncode(webKey);
}

std::string CVLTWebPages::PasswordPage(const Hosts& hosts, int userType, const std::string& account, const std::string& key)
{
    // Type 5 still goes to the account host, type 6 is the first to go to the business one.
    const std::string& host = userType >= 6 ? hosts.businessAccountHost : hosts.accountHost;
    return "http://" + host + "/loading.aspx?uid=" + strCoding::UrlEncode(account) + "&to=pwd&key=" + key;
}

std::string CVLTWebPages::RegisterPage(const Hosts& hosts) { return "http://" + hosts.accountHost + "/Reg.aspx?qdid=&clientid="; }

std::string CVLTWebPages::ForgetPasswordPage(const Hosts& hosts) { return "http://" + hosts.accountHost + "/ForgetPassword.aspx"; }

std::string CVLTWebPages::FlockSpace(const Hosts& hosts, const std::string& account, const std::string& key)
{
    return "http://" + hosts.accountHost + "/loading.aspx?uid=" + strCoding::UrlEncode(account) + "&to=space&key=" + key;
}

std::string CVLTWebPages::ForumSearch(const Hosts& hosts, const std::string& webKey, const std::string& gbkKeyword)
{
    const std::string key = strCoding::UrlEncode(webKey);
    if (gbkKeyword.empty())
        return "https://" + hosts.helpHost + "/index.asp?key=" + key + "&stype=2&boardid=0&stable=Dv_bbs1";
    // The cut comes before the encoding, so the limit counts GBK bytes and not the longer encoded
    // text.
    return "http://" + hosts.helpHost + "/query.asp?key=" + key + "&stype=2&boardid=0&stable=Dv_bbs1&keyword=" +
           strCoding::UrlEncode(gbkKeyword.substr(0, 127));
}

std::string CVLTWebPages::MaskKey(const std::string& address)
{
    std::string out = address;
    std::size_t at = 0;
    // The search runs on a lower-cased copy, so "KEY=" is found too; lower-casing keeps the
    // length, so the position also fits out.
    while ((at = Lower(out).find("key=", at)) != std::string::npos) {
        // Only a whole parameter name ("key=" after '?', '&' or at the start).
        if (at > 0 && out[at - 1] != '?' && out[at - 1] != '&') {
            // A longer name that merely ends in "key=", such as "webkey=", is stepped over and
            // keeps its value.
            at += 4;
            continue;
        }
        // In "?key=abcde&to=pwd" the name is found at 1, so the value runs from 5 to 10 and the
        // result is "?key=***&to=pwd"; the search goes on at 8, just behind the stars.
        const std::size_t begin = at + 4;
        std::size_t end = out.find('&', begin);
        if (end == std::string::npos) end = out.size();
        out.replace(begin, end - begin, "***");
        at = begin + 3;
    }
    return out;
}

QString CVLTWebPages::NotOpenedText(What what, const std::string& target)
{
    // A page's key stays out of the box as it stays out of the log.
    switch (what) {
    case What::Page:
        return QString::fromUtf8("无法打开网页：\n%1\n没有找到可以打开它的浏览器。").arg(QString::fromStdString(MaskKey(target)));
    case What::Folder:
        return QString::fromUtf8("无法打开文件夹：\n%1\n没有找到可以打开它的程序。").arg(QString::fromStdString(target));
    default:
        return QString::fromUtf8("无法打开文件：\n%1\n没有找到可以打开它的程序。").arg(QString::fromStdString(target));
    }
}

bool CVLTWebPages::OpenOrTell(const Desktop& desktop, HWND owner, What what, const std::string& target)
{
    // The box goes with the later failure by value: the desktop given may be a window's copy, gone by then.
    const QString text = NotOpenedText(what, target);
    auto tell = [box = desktop.messageBox, owner, text] { box(owner, text, QString::fromUtf8("提示"), 1, 0, QString(), QString(), MessageBoxManner()); };
    const bool opened = what == What::Page ? desktop.openAddress(target, tell) : desktop.openFile(target, tell);
    // A failure at once is told here. A later one reaches the box through the copy of tell given
    // to the opener, when this method has already returned true.
    if (!opened) tell();
    return opened;
}
