// ChatInterface: pictures in the three rich edits — the full picture of a double-clicked thumbnail, dropped
// files (pictures into the input, other files sent), saving a picture under another name and format — and
// the receive view's zoom, picture refresh and clearing.
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <vector>

#include "chat/CVLTChatRules.h"
#include "chat/CVLTChatWindows.h"
#include "chat/ChatInterface.h"
#include "controls/CChatHistoryEditUI.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTImageWriter.h"
#include "data/CVLTPictureCache.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "platform/FileSystem.h"
#include "shell/Desktop.h"
#include "shell/ShellText.h"
#include "toolkit/CRichEditUI.h"

namespace {

// Paths are held as GBK bytes in this code, while Qt's file and image classes take a QString, so a
// path is converted here before Qt opens it.
QString Native(const std::string& gbk) { return shell::FromGbk(gbk); }

// Whether the file decodes as a picture (a peer may name any local file in a picture token).
bool IsPictureFile(const std::string& path)
{
    // The reader judges the file's content without decoding the whole picture, so a true result
    // does not promise that a later full read succeeds.
    QImageReader reader(Native(path));
    return reader.canRead();
}

}  // namespace

// Hit-tests a window point against the three rich edits. Null means no picture there, and then
// index and info must not be used. The null test on the edit comes first, so an edit member that
// is still null can't match a failed lookup.
CRichEditUI* ChatInterface::PictureEditAt(const QPoint& pt, int& index, RichPictureInfo& info)
{
    index = -1;
    CRichEditUI* edit = dynamic_cast<CRichEditUI*>(m_pm.FindControl(pt));
    if (!edit || (edit != m_pShowEdit && edit != m_pInputEdit && edit != static_cast<CRichEditUI*>(m_pHistoryEdit))) return nullptr;
    if (!CQDRichEdit::HitTestImageOle(edit, pt.x(), pt.y(), &index, &info)) return nullptr;
    return edit;
}

// Maps a thumbnail's path to the full picture's cache path. A path that is no thumbnail, or one
// whose cache path comes back empty, is returned as it was, so the caller still has something to
// open.
std::string ChatInterface::FullPicturePath(CVLTDataManager& data, const std::string& shown)
{
    std::string name, month;
    if (!CVLTChatRules::ThumbnailOf(shown, name, month)) return shown;
    if (!month.empty()) data.GetPictureCache().CreateMonthImageCacheDir();
    const std::string full = data.GetImageCacheFilePath(name, month, true);
    return full.empty() ? shown : full;
}

void ChatInterface::OnLButtonDBClk(const QPoint& pt)
{
    int index = -1;
    RichPictureInfo info;
    if (!PictureEditAt(pt, index, info) || info.number != -1) return;
    const std::string path = FullPicturePath(m_data, info.path);
    // The check runs on the resolved path, the very one handed to the viewer, not on the
    // thumbnail's.
    if (!IsPictureFile(path)) {
        CQDLogManager::WriteLog(1, "ChatInterface::OnLButtonDBClk [%s] is no picture, not opened", path.c_str());
        return;
    }
    if (!m_owner.OpenPicture(path, GetHWND())) CQDLogManager::WriteLog(1, "ChatInterface::OnLButtonDBClk the viewer did not start for %s", path.c_str());
}

// Files that aren't pictures go out at once through SendFile, while pictures only land in the
// input and wait for the user to send. Empty or missing paths are skipped without stopping the
// rest.
void ChatInterface::OnDropFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        if (path.empty() || !platform::FileExists(path)) continue;
        if (!CVLTChatRules::IsDroppedPicture(path)) {
            SendFile(path);
            continue;
        }
        InsertPictureMarker("/c[\"" + path + "\"]");
    }
}

void ChatInterface::FilePicture(const std::string& marker)
{
    if (!m_pChatData) return;
    // The worker may still run after this window has gone, so the lambda captures no "this":
    // marker, type and id are copies. The data manager is held by reference and must outlive the
    // worker.
    CVLTDataManager& data = m_data;
    const int chatType = m_pChatData->ChatType;
    const std::string chatId = GetChatId();
    if (!CQDWorkerThreads::Start([&data, marker, chatType, chatId] { InsertPictureProc(data, marker, chatType, chatId); }))
        CQDLogManager::WriteLog(1, "ChatInterface::InsertPictureMarker no worker for [%s]", marker.c_str());
}

void ChatInterface::InsertPictureMarker(const std::string& marker)
{
    // The worker gets the marker unchanged; only the input's text has its slashes folded, so
    // D:/a//b.png is shown as D:/a/b.png.
    FilePicture(marker);
    std::string shown;   // the marker with each run of slashes shown as one
    shown.reserve(marker.size());
    for (const char c : marker)
        if (c != '/' || shown.empty() || shown.back() != '/') shown += c;
    AddTextToInput(shown, true);
}

bool ChatInterface::SavePictureAs(const std::string& source, const std::string& target, const std::string& offeredExtension)
{
    QImageReader reader(Native(source));
    std::string format = ".";
    format += reader.format().toLower().toStdString();
    if (CVLTDataManager::GetFileTypeGuidByExtension(format.c_str()) ==
        CVLTDataManager::GetFileTypeGuidByExtension(offeredExtension.c_str())) {
        // A JPEG or GIF picture keeps its bytes, whatever the chosen name says.
        QFile::remove(Native(target));
        return QFile::copy(Native(source), Native(target));
    }
    QImage image = reader.read();
    if (image.isNull()) return false;
    // RGB888 gives three bytes per pixel and drops any transparency. Qt pads each scan line to a
    // multiple of four bytes, so the rows are copied one by one into the tightly packed buffer: at
    // width 5 a row holds 15 bytes but takes 16 in the image.
    image = image.convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> rgb(static_cast<std::size_t>(image.width()) * image.height() * 3);
    for (int y = 0; y < image.height(); ++y)
        std::copy_n(image.constScanLine(y), image.width() * 3, rgb.data() + static_cast<std::size_t>(y) * image.width() * 3);
    return CVLTImageWriter::SaveRgb(target, image.width(), image.height(), rgb.data());
}

void ChatInterface::OnMenuSaveAs(CRichEditUI* edit)
{
    int index = -1;
    RichPictureInfo info;
    // The picture is looked up again at the point kept for the menu, and it must lie in the same
    // edit the command came from.
    if (!edit || PictureEditAt(m_menuPoint, index, info) != edit) return;
    SaveShownPictureAs(m_owner.GetDesktop(), GetHWND(), info.path);
}

// Returns false both when the dialog is left without a choice and when writing fails; only the
// failure is logged.
bool ChatInterface::SaveShownPictureAs(const Desktop& desktop, HWND owner, const std::string& shown)
{
    const std::string source = CVLTChatRules::SaveAsSource(shown, CVLTPictureCache::GetCurrentMonthText());
    CQDLogManager::WriteLog(0, "ChatInterface:: path=%s", source.c_str());
    const QByteArray format = QImageReader(Native(source)).format().toLower();
    std::string extension;
    FileFilters filters;
    // SaveAsFilters also fills in the extension, which the dialog and SavePictureAs both use
    // below.
    for (const auto& [text, pattern] : CVLTChatRules::SaveAsFilters(format.toStdString(), extension))
        filters.emplace_back(shell::FromGbk(text), QString::fromStdString(pattern));
    // Goes in as the suggested file name and comes back as the chosen path, in GBK.
    std::string target = shell::ToGbk(QString::fromUtf8("未命名"));
    if (desktop.saveFile(owner, QString::fromUtf8("保存图片"), filters, QString::fromStdString(extension), target) != 1 || target.empty())
        return false;
    if (SavePictureAs(source, target, extension)) return true;
    CQDLogManager::WriteLog(1, "ChatInterface::SaveShownPictureAs [%s] not saved", target.c_str());
    return false;
}

void ChatInterface::OnMenuZoomRatio(const QString& item)
{
    int numerator = 0, denominator = 0;
    // Cleared before the checks, so the old marks go even when the item names no ratio. The item
    // is stored with the chat only after the zoom was applied.
    m_menuChecks.clear();
    if (!m_pShowEdit || !CVLTChatRules::ZoomRatio(item.toStdString(), numerator, denominator)) return;
    m_pShowEdit->SetZoom(numerator, denominator);
    if (m_pChatData) m_pChatData->zoomItem = item.toStdString();
}

void ChatInterface::OnMenuClear()
{
    if (!m_pShowEdit || !m_pChatData) return;
    m_pShowEdit->SetText("");
    // Index entries hold line numbers of the text just removed. Left in place, they would make a
    // later recall replace the wrong lines.
    ClearIndex();
    m_nRenderedCount = 0;
    // Receipts still waiting are kept by their keys, not by these records; the stored history stays.
    ClearChatMsgVec(*m_pChatData);
}
