// CQDRichEdit — puts chat texts into rich edits and takes them out again; operations without state over
// the toolkit's rich-edit model (IRichEditText). Display views (the chat receive view, the history view)
// get a message appended as formatted runs: emoticons and pictures become embedded pictures, mentions and
// quotes coloured runs, file/share/album words links. Input edits get text at the caret, and
// GetEditMsgText turns their content back into a message text ("{#n#}", "<#pic=MD5>").
//
// Texts are GBK and are walked by characters: a GBK lead byte takes its trail byte along, so a trail byte
// that equals '[', ']', '{', '}' or '@' never starts or ends a token.
//
// Texts from peers are shown, never followed: in a display view a '/c["path"]' picture is shown only from
// the program's own picture folder or the user's picture cache, a "<#pic=NAME>" only for a cache name (32
// lower-case hex digits, month 6 digits), file links only for texts the client wrote itself.
//
// Link ids are "<name>:<instance>-<position>" (unique per control); a control's ids leave the data
// manager's link map when its text is emptied or it goes.
//
// Threads: GUI thread only; the link map has its own lock.
#pragma once

#include <cstdint>
#include <string>

#include "data/CQDFontInfo.h"
#include "toolkit/IRichEditText.h"

class CRichEditUI;

class CQDRichEdit {
public:
    enum { kChatView = 0, kHistoryView = 1 };               // nEditPicType
    static constexpr uint32_t kGrey = 0x969696;              // COLORREF
    static constexpr uint32_t kRed = 0x0000FF;

    // Appends (display) or inserts at the caret (input) a chat text. trustedText: the text was written by
    // this client itself: in a view (a file-transfer notice) "[#file]" may become file links; in an input
    // (the marker of a picture the user chose) a "/c[...]" picture may lie outside the program's folders.
    static void AddMsg(IRichEditText* edit, bool inputMode, const char* lpText, const CQDFontInfo* pFont,
                       int nEditPicType, int indent, const char* month, bool trustedText = false);
    static void AddText(IRichEditText* edit, bool inputMode, const std::string& text, const CQDFontInfo* font,
                        int indent);
    static void InsertText(IRichEditText* edit, const std::string& text, const CQDFontInfo* font, bool link,
                           int indent, bool undoable);
    static void SetSelFont(IRichEditText* edit, const CQDFontInfo* font, bool link);
    // The run format of a text in a font (the default font when none is given).
    static RichTextRun RunOf(const CQDFontInfo* font, bool link);
    // The edit's default character format from a font: face, size × 20 twips, colour, bold, italic, underline.
    static void SetDefaultFont(IRichEditText* edit, const CQDFontInfo* font);
    static void SetLineSpacing(IRichEditText* edit, float lines);
    // The text (or its background) of a view's paragraphs first..last takes the colour (COLORREF); nothing
    // when either paragraph is not there. A message whose sending failed turns grey (kGrey).
    static void ColourLines(CRichEditUI* view, int firstLine, int lastLine, uint32_t colour, bool background);
    static void GreyLines(CRichEditUI* view, int firstLine, int lastLine) { ColourLines(view, firstLine, lastLine, kGrey, false); }
    static void SetStartIndent(IRichEditText* edit, int indentTwips);
    static int InsertFaceImage(IRichEditText* edit, bool inputMode, const std::string& path, int number, int indent);
    static int InsertFace(IRichEditText* edit, const std::string& path, int number, uint32_t bkColor, int n1, int n2);
    static void GetEditMsgText(IRichEditText* edit, std::string& out);
    // 1 and the picture (index and info) whose rectangle holds the point; else 0.
    static int HitTestImageOle(IRichEditText* edit, int x, int y, int* index, RichPictureInfo* info);
    static int CloseImageOles(IRichEditText* edit);
    static int IsBracketBalanced(const char* text);

    // The link id of the link text that ends at the position (what a click's range end rebuilds).
    static std::string MakeLinkId(const IRichEditText* edit, long cpEnd);
    // Whether the display view may show this picture path: inside the program's picture folder or the
    // user's picture cache, after resolving "..", never a URL.
    static bool IsShownPicturePath(const std::string& path);
    // Whether the path is one of the pictures a display view shows in a picture's place while it is on
    // its way ("waitpic.gif") or broken ("pic_break.png").
    static bool IsStandInPicture(const std::string& path);
    // Whether the path lies strictly inside the folder once ".." and links are resolved (GBK paths).
    static bool IsInsideFolder(const std::string& gbkPath, const std::string& gbkFolder);
};
