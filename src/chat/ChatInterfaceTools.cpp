// ChatInterface: the emoticon picker and pictures pasted into the input.
#include <QTextEdit>
#include <QWidget>

#include "chat/CVLTChatWindows.h"
#include "chat/ChatInterface.h"
#include "chat/FaceSelInterface.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTFaceList.h"
#include "data/CVLTPictureCache.h"
#include "data/CVLTPictureTransfer.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "link/VLTSystemMessage.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "shell/ShellText.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CRichTextEditor.h"

namespace {

// The path of a marker '/c["path"]' (every "//" made "/" first), or "".
std::string MarkerPath(std::string marker)
{
    // One slash is erased and the search resumes at the same place, so longer runs shrink fully:
    // a///b becomes a//b, then a/b.
    for (std::size_t at = marker.find("//"); at != std::string::npos; at = marker.find("//", at)) marker.erase(at, 1);
    // The search starts behind the leading /c.
    const std::size_t open = marker.find("[\"", 2);
    // A missing opening bracket is passed on as npos, so the single test below covers both ends.
    const std::size_t close = open == std::string::npos ? open : marker.find("\"]", open + 2);
    if (close == std::string::npos) return std::string();
    // The + 2 and - 2 leave out the bracket and quote: in /c["d/p.png"] open is 2 and close is 11,
    // which gives the 7 characters from position 4, d/p.png.
    return marker.substr(open + 2, close - open - 2);
}

}  // namespace

void ChatInterface::OnBtn_Face()
{
    // The earlier picker goes first. Its destructor closes a window that is still up without
    // posting a choice to this one.
    m_pFaceSel.reset();
    CControlUI* button = FindControl("AddExpressionButton");
    if (!button || !GetWidget()) return;
    const QRect rc = button->GetPos();
    // Only the corner is mapped to the screen; the size is the same in both coordinate systems.
    const QRect anchor(GetWidget()->mapToGlobal(rc.topLeft()), rc.size());
    auto picker = std::make_unique<FaceSelInterface>();
    picker->SetFaceList(&m_data.GetFaceList());
    // On failure the local pointer deletes the picker and m_pFaceSel stays null, so OnFaceSel has
    // nothing to read.
    if (!picker->Open(GetHWND(), anchor)) return;
    m_pFaceSel = std::move(picker);
}

void ChatInterface::OnFaceSel()
{
    // The picker's window may be gone by now, but the object is still held here and keeps the
    // number and file.
    if (!m_pFaceSel || !m_pInputEdit) return;
    const std::string file = m_pFaceSel->GetFaceFile();
    if (file.empty()) return;
    CQDRichEdit::InsertFaceImage(m_pInputEdit, true, file, m_pFaceSel->GetFaceIndex(), 0);
    m_pInputEdit->SetFocus();
}

void ChatInterface::OnPastePicture(const RichPasteNotify& note)
{
    const std::string marker = platform::Utf16ToGbk(note.text);
    CQDLogManager::WriteLog(0, "%s[%s]", shell::Gbk("粘贴").c_str(), marker.c_str());
    // idFrom is compared with the input's address: a paste reported by another control is logged
    // and goes no further.
    if (note.idFrom != reinterpret_cast<uintptr_t>(m_pInputEdit) || !m_pChatData) return;
    InsertPictureMarker(marker);
}

bool ChatInterface::PasteCopiedContent(const RichPaste& paste)
{
    // False means the paste was not handled here. A read-only input returns true instead: the
    // paste counts as handled, though nothing is inserted.
    if (paste.pictures.empty() || !m_pInputEdit || !m_pInputEdit->GetTextEdit()) return false;
    if (m_pInputEdit->IsReadOnly()) return true;
    InsertIntoInput(paste.richText, paste.pictures.size(), [&](std::size_t index) {
        const RichPastePicture& pic = paste.pictures[index];
        // A number of -1 marks a picture known by its path. An emoticon number that is not in the
        // face list inserts nothing.
        if (pic.number != -1) {
            // An emoticon is its number: it is shown from the program's own emoticon file.
            if (CVLTFaceInfo* face = m_data.GetFaceList().GetFace(pic.number))
                CQDRichEdit::InsertFaceImage(m_pInputEdit, true, face->m_strFileName, pic.number, 0);
        } else if (CQDRichEdit::IsShownPicturePath(pic.path) && !CQDRichEdit::IsStandInPicture(pic.path)) {
            // As a pasted picture's marker: a view's thumbnail goes in as the picture it stands for.
            CQDRichEdit::AddMsg(m_pInputEdit, true, ("/c[\"" + pic.path + "\"]").c_str(), &m_data.m_ChatFont,
                                CQDRichEdit::kChatView, 0, CVLTPictureCache::GetCurrentMonthText().c_str());
            // The end of the selection now lies just behind the new picture, so with end at 5 the
            // picture is at 4. Its path is read back from the input because it can differ from
            // pic.path, as with a thumbnail; the inserted path is the one to file.
            long start = 0, end = 0;
            m_pInputEdit->GetSel(start, end);
            RichPictureInfo inserted;
            if (end > 0 && m_pInputEdit->GetPictureAt(end - 1, inserted)) FilePicture("/c[\"" + inserted.path + "\"]");
        } else {
            // Only this picture is dropped; the rest of the paste goes on.
            CQDLogManager::WriteLog(1, "ChatInterface::PasteCopiedContent [%s] is no picture of the program's folders, left out", pic.path.c_str());
        }
    });
    return true;
}

// Works from its arguments alone and uses no member of a chat window. It files a copy of the
// marker's picture in the cache, then uploads that copy if the conversation is a flock (chatType
// 1); for other kinds the work ends with the filing.
void ChatInterface::InsertPictureProc(CVLTDataManager& data, const std::string& marker, int chatType, const std::string& chatId)
{
    const std::string path = MarkerPath(marker);
    if (path.empty()) return;
    const std::string cached = data.MoveAndRenamePicture(path);
    if (cached.empty()) {
        CQDLogManager::WriteLog(1, "ChatInterface::InsertPictureProc [%s] not filed in the picture cache", path.c_str());
        return;
    }
    // UploadFlockPicture: flocks fetch their pictures from the web server. A picture that did not get there
    // (no web server set, none reached, the upload refused) reaches no member: the conversation says so.
    if (chatType != 1 || platform::FileSize(cached) <= 0) return;
    // Every result but kFailed ends quietly; only a failure is logged and shown in the
    // conversation.
    if (data.GetPictureTransfer().StorePictureFile(cached, chatId) != CVLTPictureTransfer::Stored::kFailed) return;
    CQDLogManager::WriteLog(1, "ChatInterface::UploadFlockPicture [%s] failed", cached.c_str());
    InsertSystemMessage(data.GetMainWindow(), 1, chatId, 3, shell::Gbk(kPictureUploadFailed));
}
