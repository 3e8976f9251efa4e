// CWebOnlineSerInterface — the online-service form ("在线客服", layout 1009): when a member of staff wrote to
// an online-service account that is offline, the chat window offers to leave a post in the service's web
// forum. The user types a title (6 to 200 Chinese characters), a text and optionally a telephone number;
// OK checks them (a refusal keeps the form open) and posts a JSON document {"body","mobile","topic"} over
// HTTPS to "<forum>/api/Forum/Post?acc=<service token>&appid=&ver=<version>&panel=-1&key=<web key>"; on
// success the forum's answer (a link to the post) goes into the chat window's input and is sent. After a
// post the form closes with 1, whatever the answer; Cancel and the close button close it with 2.
//
// Every query value is percent-encoded; the log shows the URL with acc and key masked. The three fields are
// written to JSON in UTF-8 as typed (every character, also one the program's code page lacks), and the answer is parsed as UTF-8 before its texts become GBK. The service token
// is the machine fingerprint in a fixed parameter text, Base64-encoded (the program's flavour), its
// characters then put in a fixed order (BuildServiceToken; ReadServiceToken undoes it, as the forum does).
//
// Ownership: made by the chat window and shown modally (ShowModal), owned by it; deleted after it closes.
// Threads: GUI thread only (the post waits on it, bounded by the HTTP client's time-outs).
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CEditUI;
class CRichEditUI;
class CVLTDataManager;
struct Desktop;

class CWebOnlineSerInterface : public WindowImplBase {
public:
    // What the form needs of the chat window that made it: its handle (the owner), and the three steps of a
    // successful post (the input set to the forum's answer, the flag that the next send comes from this form,
    // the send). Texts are GBK.
    struct ChatWindow {
        HWND hwnd = nullptr;
        std::function<void(const std::string& text)> setInput;
        std::function<void()> markOnlineService;
        std::function<void()> send;
    };

    // forum: the forum's base address ("https://host[:port]"), the [web] ForumHost of VLTClient.ini.
    CWebOnlineSerInterface(CVLTDataManager& data, const Desktop& desktop, std::string forum);
    ~CWebOnlineSerInterface() override;

    QString GetWindowClassName() const override { return "CWebOnlineSerInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return QString::number(1009); }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

    void SetChatWindow(ChatWindow chat) { m_chat = std::move(chat); }
    void OnBtn_IDOK();
    // True when the exchange ran to its end (whatever the answer), false when it could not be made.
    bool PostToForum(const std::string& url, const std::string& utf8Body);

    // The request's URL with every value percent-encoded.
    std::string BuildUrl() const;
    // The JSON body (compact, UTF-8) of the three fields as typed: the forum takes UTF-8, so every character
    // goes as it is, also one that GBK lacks.
    static std::string BuildBody(const QString& title, const QString& text, const QString& phone);
    static std::string BuildServiceToken(const std::string& fingerprint);
    // The parameter text a token carries, "" when it is not one.
    static std::string ReadServiceToken(const std::string& token);
    // Every byte but letters, digits and "-._~" as "%XX".
    static std::string PercentEncode(std::string_view bytes);

    // Makes the form owned by the chat window and runs it modally; the close result (1 posted, 2 cancelled,
    // 0 when it could not be made).
    static int RunModal(CVLTDataManager& data, const Desktop& desktop, const std::string& forum, ChatWindow chat);

private:
    int Box(const QString& text, const QString& title, int type, int buttons);

    CVLTDataManager& m_data;
    const Desktop& m_desktop;
    std::string m_forum;
    ChatWindow m_chat;
    CButtonUI* m_pCloseButton = nullptr;
    CButtonUI* m_pOkButton = nullptr;
    CButtonUI* m_pCancelButton = nullptr;
    CEditUI* m_pTitleEdit = nullptr;
    CRichEditUI* m_pTextEdit = nullptr;
    CEditUI* m_pPhoneEdit = nullptr;
};
