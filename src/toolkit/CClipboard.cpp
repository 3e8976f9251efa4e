/*
 * Moves text, pictures and file lists between the windows and Qt's clipboard.
 */
#include "toolkit/CClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace {

// Needs a running QGuiApplication.
QClipboard* Board() { return QGuiApplication::clipboard(); }

}  // namespace

bool CClipboard::HasText()
{
    const QMimeData* data = Board()->mimeData();
    // Qt also reports text for a list of URLs, so without the second test copied files would count
    // as text.
    return data && data->hasText() && !data->hasUrls();
}

QString CClipboard::GetText() { return Board()->text(); }
void CClipboard::SetText(const QString& text) { Board()->setText(text); }

bool CClipboard::HasImage()
{
    const QMimeData* data = Board()->mimeData();
    return data && data->hasImage();
}

QImage CClipboard::GetImage() { return Board()->image(); }
void CClipboard::SetImage(const QImage& image) { Board()->setImage(image); }

QStringList CClipboard::GetFiles()
{
    QStringList paths;
    const QMimeData* data = Board()->mimeData();
    if (!data || !data->hasUrls()) return paths;
    // Web addresses are skipped, so the list can be empty although URLs are present.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}

void CClipboard::SetFiles(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    // The clipboard takes ownership of data, so it is not deleted here.
    Board()->setMimeData(data);
}

void CClipboard::Clear() { Board()->clear(); }
