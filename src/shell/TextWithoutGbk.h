// TextWithoutGbk — the one answer of every window to typed text that the service cannot carry. The program's
// text is GBK on the wire, in the histories and in the configuration files, so a character without a GBK
// form would reach the peer, the server or the file as "?". A window asks RefuseTextWithoutGbk with what the
// user typed before it sends or saves anything; when it answers true the box has named the characters, and
// the window sends and saves nothing and leaves the text where the user typed it, to be mended there.
// Text that goes out as UTF-8 (the web forms) carries every character and is never asked about.
//
// A window whose edits go out together asks RefuseEditsWithoutGbk with the edits: once the box is answered, the
// keys go back to the first edit that holds such a character, not to the first edit of the window (the window,
// disabled under the box, has lost its focus, and the desktop's activation would put the keys there).
//
// A handler of a focus change (an edit the user left) never runs the box itself: it asks
// RefusalOfTextWithoutGbk and shows the refusal with ShowRefusal once the change has finished.
//
// Threads: GUI thread (the box is modal over its owner).
#pragma once

#include <QString>

#include <initializer_list>

#include "platform/MessageRouter.h"

class CControlUI;
struct Desktop;

namespace shell {

// True, after the program's box over the owner that lists them (at most 30, each once), when the text holds
// characters without a GBK form; the log line starts with `where` ("Class::Method"). The pictures of a rich
// edit's text (U+FFFC) are no characters of it. False, without a box, otherwise.
bool RefuseTextWithoutGbk(const Desktop& desktop, platform::HWND owner, const QString& text, const char* where);
// The same for the texts of the owner's edits (null ones left out), which go out together; after the box the
// first edit that holds such a character gets the keys back, once the owner has them again.
bool RefuseEditsWithoutGbk(const Desktop& desktop, platform::HWND owner, std::initializer_list<CControlUI*> edits,
                           const char* where);
// The refusal's text when the text holds characters without a GBK form (logged as above), else empty.
QString RefusalOfTextWithoutGbk(const QString& text, const char* where);
// The box of a refusal, modal over its owner.
void ShowRefusal(const Desktop& desktop, platform::HWND owner, const QString& refusal);

}  // namespace shell
