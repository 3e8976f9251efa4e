/*
 * Moves chat pictures between the local cache and the web servers or a friend's client, with the
 * MD5 of the content as the picture's name everywhere. Sending runs StorePictureFile, which hashes
 * the file, asks the server for that name and posts a multipart form if the answer is not yes.
 * Receiving starts in DownLoadMsgPictures, which either queues a request for the picture thread or
 * asks the sender. DownLoadPicThread repeats DownloadPass, which empties the queue through
 * DownLoadPicture and DownloadSaveFiles, sets the cache's picture state and posts a message to the
 * main window. Settings and hooks share one lock, while the queue and the asked-for set have their
 * own.
 */
#include "data/CVLTPictureTransfer.h"

#include <algorithm>
#include <cctype>

#include <cstdio>
#include <cstring>
#include <set>

#include "data/CVLTPictureCache.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CMD5.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDThread.h"
#include "foundation/strCoding.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"

namespace {

// The file name inside the form's header: a quote would end the attribute and CR/LF the header.
std::string FormSafe(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\r' || c == '\n')
            continue;
        if (c == '"')
            out += "%22";
        else
            out.push_back(c);
    }
    return out;
}

std::string LastComponent(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Looks for the dot in the last component only, so "a.b/pic" gives "" and "a.b/pic.PNG" gives
// ".PNG", with the case kept.
std::string ExtensionFromLastDot(const std::string& path)
{
    std::string last = LastComponent(path);
    std::size_t dot = last.rfind('.');
    return dot == std::string::npos ? std::string() : last.substr(dot);
}

}  // namespace

CVLTPictureTransfer::CVLTPictureTransfer(CVLTPictureCache& cache) : m_cache(cache) {}

// Drops the waiting requests but stops no thread, so DownLoadPicThread must have returned before
// the object is destroyed.
CVLTPictureTransfer::~CVLTPictureTransfer() { ClearDownLoadPicQueue(); }

void CVLTPictureTransfer::SetSettings(const PictureWebSettings& settings)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_settings = settings;
}

PictureWebSettings CVLTPictureTransfer::GetSettings() const
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_settings;
}

void CVLTPictureTransfer::SetHooks(PictureTransferHooks hooks)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_hooks = std::move(hooks);
}

void CVLTPictureTransfer::SetPasswordSource(std::function<std::string()> source)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_passwordSource = std::move(source);
}

PictureWebIdentity CVLTPictureTransfer::Identity() const
{
    // The callbacks are copied under the lock and called after it is released. The mutex is not
    // recursive, so a callback that came back into GetSettings with the lock held would deadlock.
    std::function<PictureWebIdentity()> source;
    std::function<std::string()> password;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        source = m_hooks.identity;
        password = m_passwordSource;
    }
    PictureWebIdentity me = source ? source() : PictureWebIdentity();
    // The password source is only a fallback: it is asked when the identity hook left the password
    // empty.
    if (me.password.empty() && password)
        me.password = password();
    return me;
}

std::string CVLTPictureTransfer::MakeUploadKey(const std::string& account, const std::string& password)
{
    // The cut counts bytes of the joined text, so a 10-byte account leaves room for 21 bytes of
    // password. The server has to build the key in the same way, so the cut, the lower-casing and
    // the hash belong together.
    std::string joined = (account + password).substr(0, 31);
    for (char& c : joined)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return CMD5(joined.data(), joined.size()).ToString();
}

std::string CVLTPictureTransfer::CheckHost(int userType) const
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    // The limit differs from TransferHost by one: type 4 uses webHost for both, type 6
    // businessHost for both, and type 5 checks on businessHost but transfers through webHost.
    return userType > 4 ? m_settings.businessHost : m_settings.webHost;
}

std::string CVLTPictureTransfer::TransferHost(int userType) const
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    return userType > 5 ? m_settings.businessHost : m_settings.webHost;
}

// Takes the settings lock itself, so no caller may hold it here.
std::string CVLTPictureTransfer::BaseUrl(const std::string& host) const
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_settings.scheme + "://" + host;
}

// False means "not known to be there" and covers a missing host, a network error and a status
// other than 200 as well as a plain no. StorePictureFile then goes on to try the upload.
bool CVLTPictureTransfer::CheckPictureExist(const std::string& name, const std::string& flockId)
{
    if (name.empty() || flockId.empty())
        return false;
    PictureWebIdentity me = Identity();
    std::string host = CheckHost(me.userType);
    if (host.empty())
        return false;
    platform::HttpRequest req;
    req.method = "POST";
    // All parameters travel in the query, and the POST is given no body. The name is encoded here
    // because, unlike in DownLoadPicture, it has not been checked to be a cache name.
    req.url = BaseUrl(host) + "/api/upload.aspx?m=" + strCoding::UrlEncode(name) + "&gid=" +
              strCoding::UrlEncode(flockId) + "&uid=" + strCoding::UrlEncode(me.account);
    req.userAgent = kAgentUpload;
    req.headers = {"Content-Type: application/x-www-form-urlencoded"};
    req.connectTimeout = req.stallTimeout = GetSettings().timeout;
    req.maxBodyBytes = 64 * 1024;
    platform::HttpResponse resp = platform::HttpPerform(req);
    if (resp.error != platform::HttpError::kOk) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::CheckPictureExist %s failed: %s", name.c_str(),
                                resp.errorText.c_str());
        return false;
    }
    if (resp.status != 200)
        return false;
    // Line ends are removed before the comparison, so "true\r\n" counts as yes. The rest must
    // match exactly: "True" or "true " is a no.
    std::string joined;
    for (char c : resp.body)
        if (c != '\r' && c != '\n')
            joined.push_back(c);
    return joined == "true";
}

std::string CVLTPictureTransfer::FormHead(const std::string& account, const std::string& key, const std::string& name,
                                          const std::string& path, const std::string& flockId)
{
    const std::string b = kBoundary;
    // The parts are written in this order. "filerename" joins the MD5 name to the extension of the
    // local file, so a path ending in "/photo.png" gives the name followed by ".png", while "m"
    // carries the name alone.
    const std::pair<const char*, std::string> fields[] = {
        {"uid", account},
        {"key", key},
        {"filerename", name + ExtensionFromLastDot(path)},
        {"filename", FormSafe(LastComponent(path))},
        {"m", name},
        {"groupid", flockId},
    };
    std::string out;
    for (const auto& f : fields)
        out += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + f.first + "\"\r\n\r\n" + f.second + "\r\n";
    // This part stays open: its headers end with an empty line, and the next byte of the body must
    // be the first byte of the picture.
    out += "--" + b + "\r\nContent-Disposition: form-data; name=\"file1\"; filename=\"" + FormSafe(path) + "\"\r\n";
    out += "Content-Type: image/pjpeg;image/bmp;image/x-png;image/tiff;image/gif\r\n";
    out += "Content-Transfer-Encoding: binary\r\n\r\n";
    return out;
}

std::string CVLTPictureTransfer::FormTail()
{
    const std::string b = kBoundary;
    // The leading CRLF ends the file's bytes and belongs to the delimiter, not to the picture. The
    // "--" after the last boundary closes the form.
    return "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"submitted\"\r\n\r\nsubmit\r\n--" + b + "--\r\n";
}

bool CVLTPictureTransfer::UploadPicture(const std::string& path, const std::string& name, const std::string& flockId)
{
    if (path.empty() || name.empty() || flockId.empty() || !platform::FileExists(path))
        return false;
    PictureWebIdentity me = Identity();
    std::string host = TransferHost(me.userType);
    if (host.empty())
        return false;
    platform::HttpRequest req;
    req.method = "POST";
    req.url = BaseUrl(host) + "/api/upload.aspx";
    req.userAgent = kAgentUpload;
    req.headers = {std::string("Content-Type: multipart/form-data; boundary=") + kBoundary, "Host: " + host};
    // Three pieces are sent in sequence: the head as text, the file by its path, the tail as text.
    // Their order makes the form valid, and the picture is not read into a string here.
    req.body = {{FormHead(me.account, MakeUploadKey(me.account, me.password), name, path, flockId), ""},
                {"", path},
                {FormTail(), ""}};
    req.connectTimeout = req.stallTimeout = GetSettings().timeout;
    req.maxBodyBytes = 64 * 1024;
    platform::HttpResponse resp = platform::HttpPerform(req);
    if (resp.error != platform::HttpError::kOk) {
        char text[256];
        std::snprintf(text, sizeof text, "CVLTDataManager::UploadPicture errno=%d", static_cast<int>(resp.error));
        CQDLogManager::WriteLog(1, "%s (%s)", text, resp.errorText.c_str());
        // The hook is copied out so that it runs without the settings lock, as in Identity.
        std::function<void(const std::string&)> report;
        {
            std::lock_guard<std::mutex> guard(m_settingsLock);
            report = m_hooks.reportError;
        }
        if (report)
            report(text);
        return false;
    }
    if (resp.status >= 400) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::UploadPicture %s refused: status %d", name.c_str(), static_cast<int>(resp.status));
        return false;
    }
    return true;
}

CVLTPictureTransfer::Stored CVLTPictureTransfer::StorePictureFile(const std::string& path, const std::string& flockId)
{
    if (path.empty() || flockId.empty())
        return Stored::kFailed;
    // The name comes from the content, so the same picture under two paths gets one name and the
    // second send can end at the existence check.
    std::string name = CVLTPictureCache::GetFileMD5(path);
    if (name.empty())
        return Stored::kFailed;
    if (CheckPictureExist(name, flockId))
        return Stored::kOnServer;
    return UploadPicture(path, name, flockId) ? Stored::kUploaded : Stored::kFailed;
}

bool CVLTPictureTransfer::UploadPictureFile(const std::string& path, const std::string& flockId)
{
    return StorePictureFile(path, flockId) == Stored::kUploaded;
}

void CVLTPictureTransfer::DownLoadMsgPictures(int chatType, const std::string& chatFlag, const std::string& senderId,
                                              const std::string& text)
{
    if (chatFlag.empty())
        return;
    static const std::string kOpen = "<#pic=";
    // Names already handled in this text, so a picture that appears twice is requested once.
    std::set<std::string> seen;
    std::size_t pos = 0;
    for (;;) {
        std::size_t open = text.find(kOpen, pos);
        if (open == std::string::npos)
            break;
        std::size_t start = open + kOpen.size();
        std::size_t close = text.find('>', start);
        // A token without its closing '>' ends the scan, since no later token could be closed
        // either.
        if (close == std::string::npos)
            break;
        pos = close + 1;                          // past this token, so no name is taken twice
        std::string name = text.substr(start, close - start);
        if (!CVLTPictureCache::IsPictureName(name)) {
            if (name.find("/ImageCache/Icon") == std::string::npos)   // file icons stay local
                CQDLogManager::WriteLog(1, "CVLTDataManager::DownLoadMsgPictures refused a picture name");
            continue;
        }
        if (!seen.insert(name).second)
            continue;
        m_cache.CreateMonthImageCacheDir();
        if (!m_cache.GetImageCacheFilePath(name, CVLTPictureCache::GetCurrentMonthText(), true).empty())
            continue;
        // A picture received in this session ends the message. One whose download failed is asked for again:
        // a new message is a new chance to get it.
        if (m_cache.GetPictureState(name) == 1)
            break;
        // The state is set before the request goes out. Set afterwards, this 0 could overwrite the
        // 1 or 2 that the picture thread had already stored.
        m_cache.SetPictureState(name, 0);
        if (chatType == 1) {
            auto req = std::make_unique<DOWNLOAD_PIC_REQ>();
            // Zeroing also starts nFailTimes at 0, which DownloadPass counts up from.
            std::memset(req.get(), 0, sizeof *req);
            vlt::CopyField(req->szFlockID, chatFlag);
            vlt::CopyField(req->szPicName, name);
            AddToDownLoadPicQueue(std::move(req));
        } else {
            PictureTransferHooks hooks;
            {
                std::lock_guard<std::mutex> guard(m_settingsLock);
                hooks = m_hooks;
            }
            UPLOAD_PICTURE_REQ req;
            std::memset(&req, 0, sizeof req);
            vlt::CopyField(req.szUserID, Identity().localUserId);
            vlt::CopyField(req.szSenderID, senderId);
            req.nSequence = hooks.nextSequence ? hooks.nextSequence() : 0;
            // Noted before the request is sent, so that even a very quick offer finds its entry in
            // TakeAskedPicture.
            NoteAskedPicture(senderId, name);
            std::memcpy(req.szPicName, name.data(), sizeof req.szPicName);   // exactly 32, no terminator
            if (hooks.sendUploadRequest)
                hooks.sendUploadRequest(req);
        }
    }
}

void CVLTPictureTransfer::NoteAskedPicture(const std::string& sender, const std::string& name)
{
    std::string who = sender;
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 can be as plain char. TakeAskedPicture must fold the sender in the same way or the
    // pair is not found.
    std::transform(who.begin(), who.end(), who.begin(), [](unsigned char c) { return std::tolower(c); });
    std::lock_guard<std::mutex> guard(m_askedLock);
    m_asked.emplace(who, name);
}

bool CVLTPictureTransfer::TakeAskedPicture(const std::string& sender, const std::string& name)
{
    std::string who = sender;
    std::transform(who.begin(), who.end(), who.begin(), [](unsigned char c) { return std::tolower(c); });
    std::lock_guard<std::mutex> guard(m_askedLock);
    // Looking up and removing are one step under the lock, so one noted request admits one offer.
    // Asking twice before an offer still leaves a single entry, because m_asked is a set.
    return m_asked.erase({who, name}) == 1;
}

void CVLTPictureTransfer::AddToDownLoadPicQueue(std::unique_ptr<DOWNLOAD_PIC_REQ> request)
{
    if (!request)
        return;
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queue.push_back(std::move(request));
}

// The size may be out of date as soon as the lock is released, which is why DownloadPass tests for
// an empty queue again before it takes a request.
std::size_t CVLTPictureTransfer::GetDownLoadPicQueueSize() const
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_queue.size();
}

void CVLTPictureTransfer::ClearDownLoadPicQueue()
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queue.clear();
}

void CVLTPictureTransfer::GiveUpFriendPicture(const std::string& sender, const std::string& name)
{
    // The state is stored before the message is posted, so a window that reacts by reading it
    // finds 2.
    m_cache.SetPictureState(name, 2);
    PostPictureReceived(sender.c_str(), 128);
}

void CVLTPictureTransfer::PostPictureReceived(const char* flockId, std::size_t bytes)
{
    std::function<platform::HWND()> mainWindow;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        mainWindow = m_hooks.mainWindow;
    }
    platform::HWND hwnd = mainWindow ? mainWindow() : nullptr;
    if (hwnd == nullptr || !platform::IsWindow(hwnd))
        return;
    // The text is copied to the heap because the message is handled later, when the caller's
    // buffer may be gone. The block is zeroed, and its size is the caller's choice.
    char* copy = new char[bytes]();
    vlt::CopyField(copy, bytes, vlt::FieldText(flockId, 12));
    // Once posted, the block belongs to the message, and the lambda goes along as the way to free
    // it. If posting fails, it is freed here instead.
    if (!platform::PostMessage(hwnd, WM_VLT_PICTURE_RECEIVED, 0, reinterpret_cast<platform::LPARAM>(copy),
                               [copy] { delete[] copy; }))
        delete[] copy;
}

bool CVLTPictureTransfer::DownloadSaveFiles(const std::string& url, const std::string& destination)
{
    PictureWebSettings settings = GetSettings();
    // The URL contains the upload key, so the value of "key" is masked before the line is logged.
    CQDLogManager::WriteLog(1, "%s", platform::MaskUrlQuery(url, {"key"}).c_str());
    std::string part = destination + ".part";
    platform::HttpRequest req;
    req.url = url;
    req.userAgent = kAgentDownload;
    req.connectTimeout = req.stallTimeout = settings.timeout;
    req.maxBodyBytes = settings.maxPictureBytes;
    req.saveTo = part;
    platform::HttpResponse resp = platform::HttpPerform(req);
    // The length must be announced and positive, and this is tested before the cast, where a
    // negative value would turn into a huge one. With 5000 bytes announced and 4200 received, the
    // download counts as failed and the partial file is removed.
    bool whole = resp.error == platform::HttpError::kOk && resp.status == 200 && resp.contentLength > 0 &&
                 resp.bodyBytes == static_cast<uint64_t>(resp.contentLength);
    if (!whole) {
        if (resp.error == platform::HttpError::kConnect || resp.error == platform::HttpError::kBadRequest)
            CQDLogManager::WriteLog(1, "DownloadSaveFiles OpenURL error");
        else if (resp.error != platform::HttpError::kOk)
            CQDLogManager::WriteLog(1, "CVLTDataManager::DownloadSaveFiles Break ! errno=%d (%s)",
                                    static_cast<int>(resp.error), resp.errorText.c_str());
        std::remove(platform::ToNativePath(part).c_str());
        return false;
    }
    return platform::Rename(part, destination);
}

bool CVLTPictureTransfer::DownLoadPicture(const DOWNLOAD_PIC_REQ& request)
{
    std::string name = vlt::FieldText(request.szPicName);
    std::string flockId = vlt::FieldText(request.szFlockID);
    std::string root = m_cache.GetRoot();
    // The name goes into both a file path and the URL, so it is checked before either is built.
    // That is also why it needs no encoding below.
    if (!CVLTPictureCache::IsPictureName(name) || root.empty())
        return false;
    PictureWebIdentity me = Identity();
    std::string host = TransferHost(me.userType);
    if (host.empty())
        return false;
    std::string url = BaseUrl(host) + "/api/Download.aspx?uid=" + strCoding::UrlEncode(me.account) +
                      "&key=" + MakeUploadKey(me.account, me.password) + "&mod=chat&m=" + name +
                      "&gid=" + strCoding::UrlEncode(flockId);
    std::string month = CVLTPictureCache::GetCurrentMonthText();
    m_cache.CreateMonthImageCacheDir();
    // The cached file gets ".jpg" whatever format the server sends. Lookups go by the stem, so the
    // extension does not decide whether it is found.
    std::string destination = root + "/" + month + "/" + name + ".jpg";
    if (!DownloadSaveFiles(url, destination))
        return false;
    // The result is not tested: the picture itself is already stored, and GetPictureThumbPath
    // makes a missing thumbnail later.
    CVLTPictureCache::CreatePictureThumbnail(destination, root + "/" + month + "/Tmp/" + name + ".jpg");
    return true;
}

int CVLTPictureTransfer::DownloadPass()
{
    // The count is taken once, so a request put back after a failure waits for the next pass
    // instead of being retried at once.
    std::size_t n = GetDownLoadPicQueueSize();
    int handled = 0;
    int maxTries = GetSettings().maxTries;
    for (std::size_t i = 0; i < n; ++i) {
        std::unique_ptr<DOWNLOAD_PIC_REQ> req;
        {
            // The lock covers only the removal, so other threads can add requests while a download
            // runs. The queue may have been cleared since the count was taken, hence the test for
            // empty.
            std::lock_guard<std::mutex> guard(m_queueLock);
            if (m_queue.empty())
                break;
            req = std::move(m_queue.front());
            m_queue.pop_front();
        }
        ++handled;
        std::string name = vlt::FieldText(req->szPicName);
        m_cache.CreateMonthImageCacheDir();
        // The picture may have arrived since it was queued, for example through another message
        // naming it. The window is then told without a download.
        if (!m_cache.GetImageCacheFilePath(name, CVLTPictureCache::GetCurrentMonthText(), true).empty()) {
            PostPictureReceived(req->szFlockID, 128);
            continue;
        }
        if (DownLoadPicture(*req)) {
            m_cache.SetPictureState(name, 1);
            PostPictureReceived(req->szFlockID, 128);
            continue;
        }
        ++req->nFailTimes;
        // With maxTries at 30, failures 1 to 29 put the request back at the end of the queue, and
        // the 30th gives the picture up.
        if (static_cast<int>(req->nFailTimes) < maxTries) {
            CQDLogManager::WriteLog(0, "CVLTTransFileLink::DownLoadPicThread fail times=%d", static_cast<int>(req->nFailTimes));
            AddToDownLoadPicQueue(std::move(req));
        } else {
            m_cache.SetPictureState(name, 2);   // given up: shown as a picture that cannot be shown
            PostPictureReceived(req->szFlockID, 32);
            CQDLogManager::WriteLog(0, "CVLTTransFileLink::DownLoadPicThread fail times=%d", maxTries);
        }
    }
    return handled;
}

void CVLTPictureTransfer::DownLoadPicThread(CQDThread& thread)
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::DownLoadPicThread begin");
    for (;;) {
        // The interval is read again in each round, so a changed setting applies from the next
        // wait. A value of zero or less becomes 1 ms, which keeps the loop from running without a
        // pause.
        int ms = static_cast<int>(GetSettings().passInterval.count());
        // The wait is both the pause and the stop test. A stop request is noticed only here, so a
        // pass already running is finished first.
        if (thread.WaitForStop(ms > 0 ? ms : 1) != 0)
            break;
        if (GetDownLoadPicQueueSize() == 0)
            continue;
        DownloadPass();
    }
    CQDLogManager::WriteLog(0, "CVLTTransFileLink::DownLoadPicThread end");
}
