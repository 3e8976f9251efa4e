/*
 * Joins the controls around a message input to the user's chat font, the clipboard, dropped files,
 * the face picker and the context menu. Attach has to run first, since it looks up the controls; a
 * control that is not found stays null and its tool drops out. After that the window feeds
 * OnNotify and OnMessage, whose result says whether the event was consumed. Font edits all pass
 * through OnFontChanged, with m_data.m_ChatFont as the copy the bar and the input are set from.
 * Pasted and dropped pictures meet in AddPictureMarker.
 */
#include "chat/CVLTInputTools.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMimeData>
#include <QStringList>
#include <QTextEdit>
#include <QUrl>
#include <QWidget>

#include <cstdlib>

#include "chat/CVLTChatRules.h"
#include "chat/ChatInterface.h"
#include "chat/FaceSelInterface.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTPictureCache.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "shell/CVLTWebPages.h"
#include "shell/Desktop.h"
#include "shell/ShellText.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CListLabelElementUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/FileDialogs.h"
#include "toolkit/WindowImplBase.h"

namespace {

// Ctrl+V in the input pastes the clipboard's text only; every other key goes on.
class PasteKeyFilter : public QObject {
public:
    PasteKeyFilter(CVLTInputTools& tools, QObject* parent) : QObject(parent), m_tools(tools) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // The modifiers are tested as a bit mask, so Ctrl+Shift+V is taken as well. Returning
            // true ends the event here; otherwise the edit would run its own paste after
            // PasteText.
            if (key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier)) {
                m_tools.PasteText();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CVLTInputTools& m_tools;
};

// Unpacks a mouse position: x in the low 16 bits, y in the next 16. The int16_t casts keep the
// sign, which matters for points left of or above the window: 0x0014FFFB gives x = -5 and y = 20,
// not x = 65531.
QPoint PointOf(LPARAM lParam)
{
    return QPoint(static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF));
}

}  // namespace

CVLTInputTools::CVLTInputTools(WindowImplBase& window, CVLTDataManager& data) : m_window(window), m_data(data) {}

// Defined here because destroying the unique_ptr member needs the complete FaceSelInterface, which
// the header only declares.
CVLTInputTools::~CVLTInputTools() = default;

void CVLTInputTools::Attach(const Desktop& desktop, std::function<void(const std::string&)> pictureHook)
{
    m_pDesktop = &desktop;
    m_pictureHook = std::move(pictureHook);
    CPaintManagerUI* pm = m_window.GetPaintManager();
    // A control that is absent or of another type gives null, so a window may leave out parts of
    // the bar and the rest still works.
    m_pInput = dynamic_cast<CRichEditUI*>(pm->FindControl("InputEdit"));
    m_pFontType = dynamic_cast<CComboUI*>(pm->FindControl("font_type"));
    m_pFontSize = dynamic_cast<CComboUI*>(pm->FindControl("font_size"));
    m_pBold = dynamic_cast<COptionUI*>(pm->FindControl("boldbtn"));
    m_pItalic = dynamic_cast<COptionUI*>(pm->FindControl("italicbtn"));
    m_pUnderline = dynamic_cast<COptionUI*>(pm->FindControl("underlinebtn"));
    if (m_pFontType)
        for (const std::string& face : CVLTDataManager::GetFontNames()) {
            auto* item = new CListLabelElementUI();
            // Face names are kept in GBK and shown as QString. OnNotify converts the chosen text
            // back with ToGbk, so that it compares equal to the stored faceName.
            item->SetText(shell::FromGbk(face));
            m_pFontType->Add(item);
        }
    if (m_pFontSize)
        for (int size : CVLTDataManager::GetFontSizes()) {
            auto* item = new CListLabelElementUI();
            item->SetText(QString::number(size));
            m_pFontSize->Add(item);
        }
    // Has to come after the two lists are filled, because it selects their entries by index. It
    // comes before the input check so that the bar shows the font even without an input.
    ApplyChatFont();
    if (!m_pInput) return;
    // Pictures pasted into the input are saved in the picture cache's month folder under their MD5.
    if (!m_data.GetPictureCache().GetRoot().empty())
        m_pInput->SetPasteFolder(m_data.GetPictureCache().GetRoot() + "/" + CVLTPictureCache::GetCurrentMonthText());
    // The filter is a child of the edit, so Qt deletes the two together. It holds a reference to
    // these tools, which therefore must exist for as long as the edit delivers keys.
    if (QTextEdit* edit = m_pInput->GetTextEdit()) edit->installEventFilter(new PasteKeyFilter(*this, edit));
    m_window.DragAcceptFiles(true);
}

void CVLTInputTools::ApplyChatFont()
{
    const CQDFontInfo font = m_data.m_ChatFont;
    if (m_pInput) CQDRichEdit::SetDefaultFont(m_pInput, &font);
    // Set without notifications: showing the font is no use of the bar.
    m_bApplying = true;
    if (m_pFontType) m_pFontType->SelectItem(m_data.GetFontNameIndex(font.faceName), false, false);
    if (m_pFontSize) m_pFontSize->SelectItem(m_data.GetFontSizeIndex(font.size), false, false);
    if (m_pBold) m_pBold->Selected(font.bold == 1, false);
    if (m_pItalic) m_pItalic->Selected(font.italic == 1, false);
    if (m_pUnderline) m_pUnderline->Selected(font.underline == 1, false);
    m_bApplying = false;
}

// The callback edits a copy of the chat font and returns whether it changed anything. Only then is
// the copy stored and given to the input, so a callback that returns false leaves the font in
// memory as it was.
void CVLTInputTools::OnFontChanged(const std::function<bool(CQDFontInfo&)>& change)
{
    // Drops notifications that arrive while ApplyChatFont is setting the controls; they would
    // otherwise write a half-applied font back and save it.
    if (m_bApplying) return;
    CQDFontInfo font = m_data.m_ChatFont;
    if (change(font)) {
        m_data.m_ChatFont = font;
        if (m_pInput) CQDRichEdit::SetDefaultFont(m_pInput, &font);
    }
    // Saved after every use of the bar, changed or not.
    m_data.SaveChatFontToConfig();
}

// Returns true for each event that belongs to one of the tools, even when it changed nothing, such
// as a cancelled colour dialog. Other events return false and are left to the window.
bool CVLTInputTools::OnNotify(TNotifyUI& msg)
{
    // Without a sender the name is empty and matches none of the names below.
    const QString name = msg.pSender ? msg.pSender->GetName() : QString();
    if (msg.sType == "click") {
        if (name == "AddExpressionButton") OpenFacePicker();
        else if (name == "colorbtn")
            OnFontChanged([this](CQDFontInfo& font) {
                uint32_t colour = font.colour;
                // The dialog works on the local colour, so the font is untouched unless a
                // different colour was confirmed. The desktop pointer is tested first because it
                // is null until Attach.
                if (!m_pDesktop || !m_pDesktop->chooseColour(m_window.GetHWND(), colour) || colour == font.colour) return false;
                font.colour = colour;
                return true;
            });
        else return false;
        return true;
    }
    if (msg.sType == "selectchanged") {
        auto* option = dynamic_cast<COptionUI*>(msg.pSender);
        if (!option) return false;
        const bool on = option->IsSelected();
        if (name == "SetFontButton") {
            if (CControlUI* bar = m_window.GetPaintManager()->FindControl("fontbar")) bar->SetVisible(on);
        } else if (name == "boldbtn" || name == "italicbtn" || name == "underlinebtn") {
            OnFontChanged([&](CQDFontInfo& font) {
                // Binds to the one field that belongs to the button. Underline can be the fallback
                // because the enclosing condition lets only these three names through.
                int32_t& flag = name == "boldbtn" ? font.bold : name == "italicbtn" ? font.italic : font.underline;
                // Comparing the stored state with the button's makes a repeated notification count
                // as no change.
                if ((flag != 0) == on) return false;
                flag = on ? 1 : 0;
                return true;
            });
        } else {
            return false;
        }
        return true;
    }
    if (msg.sType == "itemselect" && (name == "font_type" || name == "font_size")) {
        auto* combo = static_cast<CComboUI*>(msg.pSender);
        const std::string text = shell::ToGbk(combo->GetText());
        // Capturing by reference works because OnFontChanged calls the function before it returns
        // and does not keep it.
        OnFontChanged([&](CQDFontInfo& font) {
            if (text.empty()) return false;
            if (name == "font_type") {
                if (font.faceName == text) return false;
                font.faceName = text;
            } else {
                // atoi gives 0 for text that does not start with a number, and the next test
                // rejects that: "12" becomes 12, while "abc" leaves the size alone.
                const int size = std::atoi(text.c_str());
                if (size <= 0 || font.size == size) return false;
                font.size = size;
            }
            return true;
        });
        return true;
    }
    if (msg.sType == "menu" && msg.pSender == m_pInput) {
        QWidget* widget = m_window.GetWidget();
        ShowMenu(widget ? widget->mapToGlobal(msg.ptMouse) : msg.ptMouse);
        return true;
    }
    return false;
}

bool CVLTInputTools::OnMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_NOTIFY: {
        const auto* note = reinterpret_cast<const RichPasteNotify*>(lParam);
        // idFrom carries the address of the control that sent the paste, so a picture pasted into
        // another rich edit of the window is not taken here.
        if (!note || note->code != CRichEditUI::kPastePictureCode || note->idFrom != reinterpret_cast<uintptr_t>(m_pInput))
            return false;
        const std::string marker = platform::Utf16ToGbk(note->text);
        if (m_pictureHook) m_pictureHook(marker);
        AddPictureMarker(marker);
        return true;
    }
    case WM_DROPFILES: {
        // wParam: the dropped local paths, valid during the call. Only pictures go in; files are not sent here.
        if (const auto* list = reinterpret_cast<const QStringList*>(wParam))
            for (const QString& native : *list) {
                const std::string path = shell::ToGbk(native);
                // Unsuitable entries are skipped one at a time, so a mixed drop still adds its
                // pictures. The message counts as handled even if none qualifies.
                if (!platform::FileExists(path) || !CVLTChatRules::IsDroppedPicture(path)) continue;
                // For a file /tmp/a.png the marker reads /c["/tmp/a.png"]. The hook gets it in
                // this form, before AddPictureMarker shortens double slashes.
                const std::string marker = "/c[\"" + path + "\"]";
                if (m_pictureHook) m_pictureHook(marker);
                AddPictureMarker(marker);
            }
        return true;
    }
    case WM_VLT_FACE_SELECTED: OnFaceSelected(); return true;
    // Reported as not taken, so the press still goes on to the window's normal handling after a
    // picture was opened.
    case WM_LBUTTONDOWN: OnPictureClick(PointOf(lParam)); return false;
    case WM_MENUCLICK: {
        auto* cmd = reinterpret_cast<MenuCmd*>(lParam);
        if (!cmd) return true;
        // The name is copied into a QString first, because the command is released on the next
        // line and its szName must not be read after that. This handler is the one that frees the
        // command.
        const QString name = QString::fromUtf8(cmd->szName);
        CMenuWnd::FreeMenuCmd(cmd);
        OnMenuCommand(name);
        return true;
    }
    default: return false;
    }
}

void CVLTInputTools::OpenFacePicker()
{
    // Drops the previous picker before a new one is made, so at most one exists, and none remains
    // if an early return follows.
    m_pFaceSel.reset();
    CControlUI* button = m_window.GetPaintManager()->FindControl("AddExpressionButton");
    if (!button || !m_window.GetWidget()) return;
    const QRect rc = button->GetPos();
    // The button's position is relative to the window, while the picker needs a screen rectangle.
    // Only the corner is mapped; the size stays the same.
    const QRect anchor(m_window.GetWidget()->mapToGlobal(rc.topLeft()), rc.size());
    auto picker = std::make_unique<FaceSelInterface>();
    picker->SetFaceList(&m_data.GetFaceList());
    // The picker stays in a local until it has opened, so GetFacePicker never returns one that
    // failed to open.
    if (!picker->Open(m_window.GetHWND(), anchor)) return;
    m_pFaceSel = std::move(picker);
}

// Reads the choice from the picker, which stays in m_pFaceSel afterwards until OpenFacePicker
// replaces it. A message without a picker, or with no file chosen, is ignored.
void CVLTInputTools::OnFaceSelected()
{
    if (!m_pFaceSel || !m_pInput) return;
    const std::string file = m_pFaceSel->GetFaceFile();
    if (file.empty()) return;
    CQDRichEdit::InsertFaceImage(m_pInput, true, file, m_pFaceSel->GetFaceIndex(), 0);
    m_pInput->SetFocus();
}

// Inserts the clipboard text without its formatting, replacing a selection if there is one. A
// clipboard that holds no text, for example only a picture, leaves the input unchanged, and so
// does a read-only input.
void CVLTInputTools::PasteText()
{
    if (!m_pInput || m_pInput->IsReadOnly() || !m_pInput->GetTextEdit()) return;
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) m_pInput->InsertAsOneStep([&] { m_pInput->GetTextEdit()->insertPlainText(text); });
}

void CVLTInputTools::AddPictureMarker(const std::string& marker)
{
    if (!m_pInput) return;
    std::string shown = marker;
    // Removes one slash and searches again from the same place, so longer runs shrink completely:
    // a///b becomes a//b and then a/b. Searching from the next position would leave a//b.
    for (std::size_t at = shown.find("//"); at != std::string::npos; at = shown.find("//", at)) shown.erase(at, 1);
    const std::string month = CVLTPictureCache::GetCurrentMonthText().substr(0, 8);
    const long end = m_pInput->GetTextLength();
    // An empty selection at the end puts the picture after the existing text, instead of at the
    // caret or over selected text.
    m_pInput->SetSel(end, end);
    CQDRichEdit::AddMsg(m_pInput, true, shown.c_str(), &m_data.m_ChatFont, CQDRichEdit::kChatView, 300, month.c_str(), true);
    if (QTextEdit* edit = m_pInput->GetTextEdit()) edit->ensureCursorVisible();
}

// Gives the path of the picture under a point in window coordinates. An empty string covers every
// other case: no input, a point outside it, nothing hit, or a hit whose number is not -1.
std::string CVLTInputTools::PictureAt(const QPoint& windowPt) const
{
    int index = -1;
    RichPictureInfo info;
    if (!m_pInput || !m_pInput->GetPos().contains(windowPt)) return std::string();
    if (!CQDRichEdit::HitTestImageOle(m_pInput, windowPt.x(), windowPt.y(), &index, &info) || info.number != -1)
        return std::string();
    return info.path;
}

void CVLTInputTools::OnPictureClick(const QPoint& windowPt)
{
    const std::string shown = PictureAt(windowPt);
    if (shown.empty()) return;
    const std::string path = ChatInterface::FullPicturePath(m_data, shown);
    // Qt must be able to read the file as an image before it is handed to the viewer. A missing
    // file fails here too and is only logged.
    if (!QImageReader(shell::FromGbk(path)).canRead()) {
        CQDLogManager::WriteLog(1, "CVLTInputTools::OnPictureClick [%s] is no picture, not opened", path.c_str());
        return;
    }
    if (!m_pDesktop ||
        !CVLTWebPages::OpenOrTell(*m_pDesktop, m_window.GetHWND(), CVLTWebPages::What::File, platform::ToNativePath(path)))
        CQDLogManager::WriteLog(1, "CVLTInputTools::OnPictureClick the viewer did not start for %s", path.c_str());
}

void CVLTInputTools::ShowMenu(const QPoint& screenPt)
{
    if (CMenuWnd* open = CMenuWnd::GetOpenMenu(m_window.GetHWND())) open->Close();
    // Kept because the menu command arrives later, when the mouse has moved on. Saving must find
    // the picture that was under the pointer when the menu was opened.
    m_menuPoint = m_window.GetWidget() ? m_window.GetWidget()->mapFromGlobal(screenPt) : screenPt;
    CMenuWnd* menu = CMenuWnd::CreateMenu(m_window.GetHWND(), "359", "XML", screenPt);
    if (!menu || !m_pInput || !m_pInput->GetTextEdit()) return;
    const bool selection = m_pInput->GetTextEdit()->textCursor().hasSelection();
    menu->EnableItem("SendEditMenu_Cut", selection);
    menu->EnableItem("SendEditMenu_Copy", selection);
    menu->EnableItem("SendEditMenu_Paste", m_pInput->GetTextEdit()->canPaste());
    // Uses the same lookup as the save command, so the item is enabled only where that command
    // would find a picture.
    menu->EnableItem("SendEditMenu_SaveAs", !PictureAt(m_menuPoint).empty());
}

// Runs the chosen item on the input's edit; an unknown name does nothing.
void CVLTInputTools::OnMenuCommand(const QString& name)
{
    QTextEdit* edit = m_pInput ? m_pInput->GetTextEdit() : nullptr;
    if (!edit) return;
    if (name == "SendEditMenu_Cut") edit->cut();
    else if (name == "SendEditMenu_Copy") edit->copy();
    else if (name == "SendEditMenu_Paste") {
        // The input's own paste: text as plain text, a picture saved and announced (WM_NOTIFY), files dropped.
        m_pInput->Paste();
    } else if (name == "SendEditMenu_SelAll") m_pInput->SetSel(0, m_pInput->GetTextLength());
    else if (name == "SendEditMenu_SaveAs") {
        // Looked up again because the input may have changed while the menu was open; if no
        // picture is there now, nothing is saved.
        const std::string shown = PictureAt(m_menuPoint);
        if (!shown.empty() && m_pDesktop) ChatInterface::SaveShownPictureAs(*m_pDesktop, m_window.GetHWND(), shown);
    }
}
