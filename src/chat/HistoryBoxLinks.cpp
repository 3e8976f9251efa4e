// The message manager's links, files and pictures: web addresses (the web key only for the configured ERP
// and help hosts, compared on the parsed host; http and https only), the file links of received files
// (through the file-link opener), the flock share and album pages, friends' cards, and the full picture of a
// clicked thumbnail of the picture cache.
#include "chat/CVLTChatRules.h"
#include "chat/CVLTChatWindows.h"
#include "chat/HistoryBoxInterface.h"
#include "controls/CChatHistoryEditUI.h"
#include "controls/CFileLinkOpener.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTPictureCache.h"
#include "data/CVLTPictureTransfer.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "foundation/strCoding.h"
#include "link/CVLTUserLink.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "shell/CVLTWebPages.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/ShellText.h"

namespace {

// Searches for the closing mark only behind the opening one, so an earlier close cannot match and
// the length never goes below zero. Between("x(42)", "(", ")") finds a = 1 and b = 4 and returns
// the 2 characters from position 2, "42". A missing mark and an empty middle both give an empty
// string, so callers can't tell them apart.
std::string Between(const std::string& text, const std::string& open, const std::string& close, size_t from = 0)
{
    const size_t a = text.find(open, from);
    if (a == std::string::npos) return std::string();
    const size_t b = text.find(close, a + open.size());
    if (b == std::string::npos) return std::string();
    return text.substr(a + open.size(), b - a - open.size());
}

}  // namespace

std::string HistoryBoxInterface::FlockPage(const std::string& host, bool album, const std::string& account,
                                           const std::string& key, const std::string& flockId, const std::string& itemId)
{
    return CVLTChatRules::FlockPage(host, album ? "album" : "share", account, key, flockId, itemId);
}

// Returns the second quoted part of the notice: the first opening quote is only located, and
// Between starts behind it. With “a.txt” followed by “D:\in\a.txt” the result is D:\in\a.txt; a
// notice with a single quoted part gives an empty path.
std::string HistoryBoxInterface::NoticeFilePath(const std::string& noticeText)
{
    // The marks are turned into GBK once, on the first call, because the search compares bytes and
    // UTF-8 quotes would not match GBK text.
    static const std::string open = platform::Utf8StdToGbk("“");
    static const std::string close = platform::Utf8StdToGbk("”");
    const size_t first = noticeText.find(open);
    if (first == std::string::npos) return std::string();
    return Between(noticeText, open, close, first + open.size());
}

// Splits a thumbnail path of the form .../ImageCache/<month>/Tmp/<name>.<ext>. The outputs count
// only when it returns true, since a rejected name may already have been written to name.
bool HistoryBoxInterface::ThumbnailName(const std::string& thumbPath, std::string& name, std::string& month)
{
    std::string path = platform::ToNativePath(thumbPath);   // "\" separators become "/"
    path = platform::FromNativeName(path);
    name.clear();
    month.clear();
    const size_t cache = path.find("/ImageCache/");
    if (cache == std::string::npos) return false;
    // Starting at cache skips a Tmp folder higher up in the path. The slash that ends
    // "/ImageCache/" may also be the one that begins "/Tmp/".
    const size_t tmp = path.find("/Tmp/", cache);
    if (tmp == std::string::npos) return false;
    const size_t start = tmp + 5;
    // The name ends at the first dot, not the last: "a.b.jpg" gives "a". Without a dot the rest of
    // the path is taken.
    const size_t dot = path.find('.', start);
    name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // A slash left in the name means a folder below Tmp, as in "Tmp/sub/a.jpg", which gives
    // "sub/a" and is refused.
    if (name.empty() || name.find('/') != std::string::npos) return false;
    // "/ImageCache/" has 12 characters, its last slash at cache + 11. If Tmp follows directly, tmp
    // equals cache + 11 and month stays empty; any folder in between puts tmp further on.
    if (tmp > cache + 11) month = CVLTPictureCache::GetImageCacheMonth(path);
    return true;
}

// Turns the clicked character range into text and leaves the decision to OpenLinkText. The end
// position goes along because it is part of the id under which a file link's value is stored.
void HistoryBoxInterface::OnLinkClick(long cpMin, long cpMax)
{
    if (!m_pHistoryEdit || cpMax <= cpMin) return;
    const std::u16string all = m_pHistoryEdit->GetRichText();
    // The range must fit the text as it is now: a negative cpMin would become a huge size_t and
    // make substr throw.
    if (cpMin < 0 || static_cast<size_t>(cpMax) > all.size()) return;
    m_pHistoryEdit->SetSel(cpMin, cpMax);
    OpenLinkText(platform::Utf16ToGbk(all.substr(static_cast<size_t>(cpMin), static_cast<size_t>(cpMax - cpMin))), cpMax);
}

// Tells the kind of link by its text alone, in a fixed order: web address, open file or folder,
// show all, download or browse picture. Whatever is left is looked up as a friend, so a new link
// text has to be tested before that last step.
void HistoryBoxInterface::OpenLinkText(const std::string& text, long cpEnd)
{
    if (text.empty()) return;
    const std::string ini = m_data.GetClientConfigPath();
    if (strCoding::IsUrl(text)) {
        const std::string erp = platform::GetPrivateProfileText("options", "ErpWebServer", "", 127, ini);
        std::string address;
        // Both conditions are needed for the jump page: the parsed host must be the ERP host, and
        // the address must contain the forum page's name. Other pages of that host take the
        // ordinary rules below.
        if (CVLTChatRules::IsOnHost(text, erp) && text.find("bbs_dispbbs") != std::string::npos) {
            address = CVLTChatRules::BusinessJumpPage(erp, m_data.GetOwnAccount(), text, m_data.GetQDStockKey(true));
        } else {
            // The viewer sends its forum addresses alone through a jump page, those of the ERP host above.
            CVLTChatRules::WebLinkRules rules = CVLTChatRules::WebLinkRulesOf(m_data);
            rules.businessHost.clear();
            address = CVLTChatRules::ResolveWebLink(text, rules);
        }
        if (address.empty()) {
            CQDLogManager::WriteLog(0, "HistoryBoxInterface::OnLinkClick an address of another scheme is not opened");
            return;
        }
        OpenUrl(address);
        return;
    }
    const bool openFile = text == shell::Gbk("打开文件");
    if (openFile || text == shell::Gbk("打开文件夹")) {
        // The link text is the same for each file, so the value is found by the position of the
        // clicked link. A link without a stored value does nothing.
        const std::string value = m_data.GetFromLinkFileMap(CQDRichEdit::MakeLinkId(m_pHistoryEdit, cpEnd));
        if (value.empty()) return;
        const std::string path = NoticeFilePath(value);
        CFileLinkOpener opener = CFileLinkOpener::ForCurrentUser();
        // The box of a later failure belongs to the viewer then open.
        CVLTWindowRegistry* registry = m_registry;
        opener.SetOpener(CVLTChatWindows::LinkPathOpener(m_seams.desktop, [registry]() -> HWND {
            CWindowWnd* viewer = registry ? registry->Find(VLTWindowKind::HistoryBoxInterface, std::string()) : nullptr;
            return viewer ? viewer->GetHWND() : nullptr;
        }));
        opener.SetConfirm([this](const std::string&) {
            return Box(QString::fromUtf8("这是一个可执行文件，确定要打开吗？"), QString::fromUtf8("提示"), 2, 1) == 1;
        });
        // Only the three results tested below are told or logged; any other ends without a
        // message.
        const CFileLinkOpener::Result result = openFile ? opener.OpenFile(path) : opener.OpenFolder(path);
        if (result == CFileLinkOpener::kNoPath)
            Box(QString::fromUtf8("文件路径不存在"), QString::fromUtf8("提示"), 1, 0);
        else if (result == CFileLinkOpener::kFailed)
            Box(openFile ? QString::fromUtf8("打开文件失败") : QString::fromUtf8("打开文件夹失败"), QString::fromUtf8("提示"), 1, 0);
        else if (result == CFileLinkOpener::kNotAllowed)
            CQDLogManager::WriteLog(0, "HistoryBoxInterface::OnLinkClick [%s] is no received file", path.c_str());
        return;
    }
    if (text == shell::Gbk("查看全部")) {
        OpenShareLink(std::string());
        return;
    }
    const bool download = text == shell::Gbk("下载");
    if (download || text == shell::Gbk("浏览图片")) {
        const std::string value = m_data.GetFromLinkFileMap(CQDRichEdit::MakeLinkId(m_pHistoryEdit, cpEnd));
        if (value.empty()) return;
        // The id stands in the first pair of parentheses of the stored value. Without them it is
        // empty, and the page is opened as for "show all", with no item named.
        const std::string id = Between(value, "(", ")");
        if (download) OpenShareLink(id);
        else OpenAlbumLink(id);
        return;
    }
    // Any other link names a friend: by account, else by nickname.
    CVLTDataManager::FriendPtr info = m_data.CurrentFriend(text);
    // Runs only when no account matched, so a text that is one friend's account and another's
    // nickname opens the card of the account.
    if (!info) info = m_data.GetCNFromFriendMap(text.c_str());
    if (info && m_seams.openContactCard) m_seams.openContactCard(vlt::FieldText(info->user.account));
}

void HistoryBoxInterface::OpenUrl(const std::string& address) { CVLTChatWindows::OpenUrl(m_seams.desktop, address, GetHWND()); }

namespace {

std::string FlockPageOf(CVLTDataManager& data, bool album, const std::string& flockId, const std::string& itemId)
{
    return CVLTChatRules::FlockPageFor(data, album ? "album" : "share", flockId, itemId);
}

}  // namespace

// The selected key serves as the flock id, hence the check of the selection first. An empty fileId
// asks for the share page without a particular file.
void HistoryBoxInterface::OpenShareLink(const std::string& fileId)
{
    if (m_selKind != 1 || m_selTree != 1 || m_selKey.empty()) return;   // only while a flock is shown
    OpenUrl(FlockPageOf(m_data, false, m_selKey, fileId));
}

void HistoryBoxInterface::OpenAlbumLink(const std::string& albumId)
{
    if (m_selKind != 1 || m_selTree != 1 || m_selKey.empty()) return;
    OpenUrl(FlockPageOf(m_data, true, m_selKey, albumId));
}

void HistoryBoxInterface::OnPictureClick(const QPoint& point)
{
    if (!m_pHistoryEdit || m_pm.FindControl(point) != m_pHistoryEdit) return;
    int index = -1;
    RichPictureInfo info;
    // Pictures with a number of zero or more are left alone; only one with a negative number goes
    // on to have its path examined.
    if (!CQDRichEdit::HitTestImageOle(m_pHistoryEdit, point.x(), point.y(), &index, &info) || info.number >= 0) return;
    std::string name, month;
    if (!ThumbnailName(info.path, name, month)) return;
    CVLTPictureCache& cache = m_data.GetPictureCache();
    cache.CreateMonthImageCacheDir();
    // Only the full picture the cache finds for the thumbnail, never the clicked path itself.
    const std::string full = cache.GetImageCacheFilePath(name, month, true);
    if (full.empty()) {
        CQDLogManager::WriteLog(0, "HistoryBoxInterface::OnPictureClick no full picture of [%s]", name.c_str());
        return;
    }
    CVLTWebPages::OpenOrTell(m_seams.desktop, GetHWND(), CVLTWebPages::What::File, platform::ToNativePath(full));
}
