/*
 * Posts a title, a text and an optional phone number from a modal form to the forum as JSON, and
 * puts the answer's data into the chat that opened the form. RunModal makes and runs the form; an
 * OK click checks the fields, builds address and body, and waits in PostToForum before the form
 * closes. The address carries a token built from the machine fingerprint, which ReadServiceToken
 * can turn back into text. The chat is reached only through the callables in ChatWindow, which
 * must stay valid while the form runs.
 */
#include "dialogs/CWebOnlineSerInterface.h"

#include <json/json.h>

#include <memory>
#include <sstream>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "dialogs/CVLTSysTool.h"
#include "foundation/CBase64Coding.h"
#include "foundation/CQDLogManager.h"
#include "platform/HttpClient.h"
#include "shell/Desktop.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CRichEditUI.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The token's parameter text around the fingerprint; the forum reads it the same way.
constexpr const char* kTokenHead = "svc=forumpost&client=velinta&os=linux&fp=";
constexpr const char* kTokenTail = "&panel=-1&v=1";

// The token's order of characters: each pair of neighbours exchanged (its own inverse).
std::string SwapPairs(std::string text)
{
    // "abcde" becomes "badce": an odd last character stays in place, so a second pass restores a
    // text of any length.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
    return text;
}

std::string Gbk(const Json::Value& value)
{
    // A missing field or one of another type becomes the empty string instead of a conversion
    // error.
    return value.isString() ? platform::Utf8StdToGbk(value.asString()) : std::string();
}

}  // namespace

CWebOnlineSerInterface::CWebOnlineSerInterface(CVLTDataManager& data, const Desktop& desktop, std::string forum)
    : m_data(data), m_desktop(desktop), m_forum(std::move(forum))
{
}

CWebOnlineSerInterface::~CWebOnlineSerInterface() = default;

int CWebOnlineSerInterface::RunModal(CVLTDataManager& data, const Desktop& desktop, const std::string& forum, ChatWindow chat)
{
    auto* form = new CWebOnlineSerInterface(data, desktop, forum);
    // Taken before chat is moved into the form, so that creation does not read a moved-from
    // object.
    const HWND owner = chat.hwnd;
    form->SetChatWindow(std::move(chat));
    // Made hidden: its kind and layer are set before its one show (the main window's reason).
    if (!form->Create(owner, U("在线客服"), UI_WNDSTYLE_FRAME & ~(WS_VISIBLE | WS_MAXIMIZEBOX | WS_THICKFRAME), 0)) return 0;
    form->DeleteTaskbarTab();
    form->SetTopmost(true);
    form->CenterWindow();
    return form->ShowModal();
}

void CWebOnlineSerInterface::InitWindow()
{
    auto find = [this](const char* name) { return m_pm.FindControl(QString::fromLatin1(name)); };
    m_pCloseButton = dynamic_cast<CButtonUI*>(find("CloseButton"));
    m_pOkButton = dynamic_cast<CButtonUI*>(find("WebOnlineSerIDOKButton"));
    m_pCancelButton = dynamic_cast<CButtonUI*>(find("WebOnlineSerCancelButton"));
    m_pTitleEdit = dynamic_cast<CEditUI*>(find("WebOnlineTitle"));
    m_pTextEdit = dynamic_cast<CRichEditUI*>(find("WebOnlineSerText"));
    m_pPhoneEdit = dynamic_cast<CEditUI*>(find("WebOnlinePhoneNumber"));
}

void CWebOnlineSerInterface::OnClick(TNotifyUI& msg)
{
    // A control missing from the skin is a null pointer; without this test a null sender could
    // match it and submit the form.
    if (!msg.pSender) return;
    if (msg.pSender == m_pOkButton) OnBtn_IDOK();
    else if (msg.pSender == m_pCloseButton || msg.pSender == m_pCancelButton) Close(2);
}

int CWebOnlineSerInterface::Box(const QString& text, const QString& title, int type, int buttons)
{
    return m_desktop.MessageBox(nullptr, text, title, type, buttons);
}

// ---- The request ----------------------------------------------------------------------------------

std::string CWebOnlineSerInterface::PercentEncode(std::string_view bytes)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        // The unsigned value keeps the table index in range: byte 0xD6 gives 13 and 6, hence
        // "%D6". As a negative char, the shift would index before the table.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string CWebOnlineSerInterface::BuildServiceToken(const std::string& fingerprint)
{
    // Head and tail take 54 bytes, so the text has at most 1077 and the 2047 limit is not reached.
    const std::string text = (kTokenHead + fingerprint.substr(0, 1023) + kTokenTail).substr(0, 2047);
    std::string encoded;
    CBase64Coding().Encode(std::vector<uint8_t>(text.begin(), text.end()), encoded);
    // Standard Base64 makes 4 characters of 3 bytes, so a fingerprint of up to 327 bytes survives
    // whole: (327 + 54) / 3 * 4 = 508. Anything past 511 characters is cut before the swap, which
    // keeps the pairs aligned for reading back.
    return SwapPairs(encoded.substr(0, 511));
}

std::string CWebOnlineSerInterface::ReadServiceToken(const std::string& token)
{
    std::vector<uint8_t> decoded;
    // Undoes BuildServiceToken in reverse order: first the swap, then Base64. The decoder's own
    // result is not looked at; the head test below decides.
    CBase64Coding().Decode(SwapPairs(token), decoded);
    std::string text(decoded.begin(), decoded.end());
    text = text.substr(0, text.find('\0'));
    // The whole parameter text is returned, head included; a text that does not begin with the
    // head gives "".
    return text.rfind(kTokenHead, 0) == 0 ? text : std::string();
}

std::string CWebOnlineSerInterface::BuildUrl() const
{
    const std::string token = BuildServiceToken(GetSysTool().GetHardwareNumber());
    const std::string version = vlt::FieldText(m_data.m_ClientOptions.VLTVersion).substr(0, 19);
    const std::string key = m_data.GetQDStockKey(false);
    // Token, version and key are percent-encoded because Base64 can contain "+", "/" and "=",
    // which have meanings of their own in a query.
    return m_forum + "/api/Forum/Post?acc=" + PercentEncode(token) + "&appid=&ver=" + PercentEncode(version) +
           "&panel=-1&key=" + PercentEncode(key);
}

std::string CWebOnlineSerInterface::BuildBody(const QString& title, const QString& text, const QString& phone)
{
    Json::Value root(Json::objectValue);
    root["topic"] = title.toStdString();
    root["body"] = text.toStdString();
    root["mobile"] = phone.toStdString();
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, root);
}

void CWebOnlineSerInterface::OnBtn_IDOK()
{
    const QString tip = U("提示信息");
    const QString title = m_pTitleEdit ? m_pTitleEdit->GetText() : QString();
    const int chinese = CVLTSysTool::GetChineseCharCount(shell::ToGbk(title));
    // The limits themselves are allowed. Only characters counted by GetChineseCharCount matter:
    // "无法登录abc" counts 4 and is refused. A missing title control gives an empty title and is
    // refused as well.
    if (chinese < 6 || chinese > 200) {
        Box(U("标题不得少于6个或大于200个汉字"), tip, 1, 0);
        return;
    }
    const QString text = m_pTextEdit ? m_pTextEdit->GetText() : QString();
    if (text.isEmpty()) {
        Box(U("请输入正文"), tip, 1, 0);
        return;
    }
    const QString phone = m_pPhoneEdit ? m_pPhoneEdit->GetText() : QString();
    // The phone number may be left blank. Full-width digits are refused, since their UTF-8 bytes
    // are not '0' to '9'.
    if (!phone.isEmpty() && !CVLTSysTool::IsPhoneNumber(phone.toStdString())) {
        Box(U("电话号码格式不正确，请重新输入"), tip, 1, 0);
        return;
    }
    const std::string url = BuildUrl();
    // The token and key values are masked so that they do not end up in the log.
    CQDLogManager::WriteLog(0, "CWebOnlineSerInterface::OnBtn_IDOK %s", platform::MaskUrlQuery(url, {"acc", "key"}).c_str());
    // PostToForum shows its own message boxes; its result is not used, and the form closes with 1
    // after each attempt, against 2 for the cancelling buttons.
    PostToForum(url, BuildBody(title, text, phone));
    Close(1);
}

// True means that an HTTP answer arrived, even one with an error status or a refusal. False means
// empty arguments, an unusable address or a failed transfer.
bool CWebOnlineSerInterface::PostToForum(const std::string& url, const std::string& utf8Body)
{
    if (url.empty() || utf8Body.empty()) return false;
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {"Content-Type: application/json"};
    request.body = {platform::HttpBodyPiece{utf8Body, std::string()}};
    // HttpPerform runs on the thread of the click, so these limits bound how long the form can
    // hang: 8 seconds to connect, 15 for a stall.
    request.connectTimeout = std::chrono::milliseconds(8000);
    request.stallTimeout = std::chrono::milliseconds(15000);
    const platform::HttpResponse response = platform::HttpPerform(request);
    const QString tip = U("提示信息");
    if (response.error == platform::HttpError::kBadRequest) {
        CQDLogManager::WriteLog(1, "CWebOnlineSerInterface::PostToForum the address cannot be used");
        return false;
    }
    if (response.error != platform::HttpError::kOk) {
        // Connection, name, TLS, time-out and transfer failures.
        CQDLogManager::WriteLog(1, "CWebOnlineSerInterface::PostToForum %s", response.errorText.c_str());
        Box(U("网络错误，请稍后再试"), tip, 1, 0);
        return false;
    }
    if (response.status != 200) {
        CQDLogManager::WriteLog(1, "CWebOnlineSerInterface::PostToForum status %ld", response.status);
        Box(U("帖子发送失败"), tip, 1, 0);
        return true;
    }
    Json::Value root;
    std::string errors;
    Json::CharReaderBuilder reader;
    std::istringstream in(response.body);
    // Anything but an object has to leave here, because looking up a member by name in a JSON
    // array or string is an error in jsoncpp.
    if (!Json::parseFromStream(reader, in, &root, &errors) || !root.isObject()) {
        CQDLogManager::WriteLog(1, "CWebOnlineSerInterface::PostToForum the answer is not JSON");
        return true;
    }
    // Success needs the text "0" together with a boolean true. A numeric 0 becomes an empty code
    // and counts as a refusal.
    const std::string code = root["code"].isString() ? root["code"].asString() : std::string();
    const bool status = root["status"].isBool() && root["status"].asBool();
    const std::string message = Gbk(root["message"]);
    const std::string data = Gbk(root["data"]);
    char line[128];
    if (code == "0" && status) {
        // Either all three steps run or none, so the chat is not left with text that was filled in
        // but not sent.
        if (m_chat.setInput && m_chat.markOnlineService && m_chat.send) {
            // The input comes first because send takes no text of its own and sends the chat
            // window as it stands.
            m_chat.setInput(data);
            m_chat.markOnlineService();
            m_chat.send();
        }
        // snprintf cuts the line to 127 bytes and terminates it, however long the forum's data is.
        std::snprintf(line, sizeof line, "%s strCode=%s bStatus=%d strData=%s", message.c_str(), code.c_str(), status ? 1 : 0,
                      data.c_str());
        // Logged through "%s" so that percent signs in the forum's text are not read as format
        // directives.
        CQDLogManager::WriteLog(0, "%s", line);
        Box(U("请点击连接查看在线客服回复"), U("提交成功"), 0, 1);
    } else {
        std::snprintf(line, sizeof line, "%s%s strCode=%s bStatus=%d strData=%s", shell::Gbk("帖子发送失败 失败原因：").c_str(),
                      message.c_str(), code.c_str(), status ? 1 : 0, data.c_str());
        CQDLogManager::WriteLog(0, "%s", line);
        // The refusal box shows the forum's own message, which is empty when the answer had none.
        Box(shell::FromGbk(message), tip, 0, 0);
    }
    return true;
}
