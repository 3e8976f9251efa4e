// CRenderEngine — the drawing helpers of the toolkit: image texts (named, file or resource pictures with
// source, dest and corner pieces), plain text, and the "showhtml" markup of labels and buttons:
// <c #RRGGBB>coloured</c>, <u>underlined</u>, <b>bold</b>, <i>italic</i>, <a id>link</a>, <f 2>font</f>, <n>;
// "&lt;", "&gt;" and "&amp;" stand for "<", ">" and "&" (texts from peers are escaped so).
//
// Pictures are found in this order: an image registered with the paint manager (AddImage), the embedded
// resource "images/<res>.<restype>" or "images/<file>", then a file path. Decoded pictures are cached for
// the process. Threads: GUI thread only.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <cstddef>
#include <vector>

class CPaintManagerUI;

// One parsed image text.
struct TImageInfo {
    QString file;          // file='...' or the bare text
    QString res;           // res='210'
    QString restype;       // restype='PNG'
    QRect source;          // empty: the whole picture
    QRect dest;            // empty: the whole control
    QMargins corner;       // nine-piece stretching
    int fade = 255;
    bool xtiled = false, ytiled = false;
};

// A link area of drawn markup, in window coordinates.
struct THtmlLink {
    QRect rect;
    QString target;
};

class CRenderEngine {
public:
    static bool ParseImageString(const QString& text, TImageInfo& out);
    // The decoded picture, or a null image.
    static QImage LoadImage(CPaintManagerUI* manager, const TImageInfo& info);
    static bool DrawImageString(QPainter& painter, CPaintManagerUI* manager, const QRect& rcItem,
                                const QString& image, const QString& modify = QString());
    static void DrawImage(QPainter& painter, const QImage& image, const QRect& dest, const QRect& source,
                          const QMargins& corner, int fade);
    static void DrawColor(QPainter& painter, const QRect& rc, uint32_t argb);
    static void DrawBorder(QPainter& painter, const QRect& rc, int size, uint32_t argb);

    // Plain text with DT_* style bits.
    static void DrawText(QPainter& painter, const QRect& rc, const QString& text, const QColor& color,
                         const QFont& font, uint32_t style);
    // Markup text; links (when not null) receives the drawn link areas.
    static void DrawHtmlText(QPainter& painter, CPaintManagerUI* manager, const QRect& rc, const QString& text,
                             const QColor& color, const QFont& font, uint32_t style,
                             std::vector<THtmlLink>* links = nullptr);
    // The size text takes in a font (markup removed when html is true).
    static QSize MeasureText(CPaintManagerUI* manager, const QString& text, const QFont& font, bool html);
    // The markup's visible text.
    static QString StripHtml(const QString& text);


    // The picture format the bytes start as ("png", "gif", "jpeg"), or an empty one. A reader told the
    // format decodes with that format's decoder alone, instead of loading and asking every decoder first.
    static QByteArray FormatOfBytes(const uchar* data, std::size_t size);
    // The picture in the bytes (a format told by its first bytes decoded by that decoder alone), or a null image.
    static QImage DecodeBytes(const uchar* data, std::size_t size);
};
