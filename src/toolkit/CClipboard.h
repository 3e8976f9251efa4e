// CClipboard — the clipboard as the windows use it: plain text, a picture, and a list of files.
//
// Threads: GUI thread only.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

class CClipboard {
public:
    static bool HasText();
    static QString GetText();
    static void SetText(const QString& text);
    static bool HasImage();
    static QImage GetImage();
    static void SetImage(const QImage& image);
    // Local files on the clipboard (copied in a file manager), in order.
    static QStringList GetFiles();
    static void SetFiles(const QStringList& paths);
    static void Clear();
};
