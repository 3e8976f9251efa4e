/*
 * Runs Qt's file, folder and colour dialogs modally and carries their results back into the
 * program's GBK paths and colour values. Each entry point first passes PrepareDialog, then sets up
 * and executes its dialog, and writes the caller's output only once a usable choice is there. The
 * file and folder choosers share g_lastFolder, so a choice in one sets where the next opens, and
 * they accept a path only when ToGbkPath can turn it back unchanged.
 */
#include "toolkit/FileDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QThread>

#include "platform/Cp936.h"
#include "toolkit/CWindowWnd.h"
#include "toolkit/UIApplication.h"
#include "toolkit/UILog.h"

namespace {

// The folder the last dialog ended in: the next dialog without a folder of its own opens there.
QString g_lastFolder;

// False when no dialog can be shown here (no application, or off the GUI thread); otherwise the dialog about
// to open will speak Chinese.
bool PrepareDialog()
{
    // The null test must come first, since the thread comparison reads qApp.
    if (!qApp || QThread::currentThread() != qApp->thread()) return false;
    toolkit::UseChineseQtDialogs();
    return true;
}

// A handle that belongs to no CWindowWnd gives null, and the dialog then opens without a parent.
QWidget* OwnerWidget(HWND owner)
{
    CWindowWnd* window = CWindowWnd::FromHandle(owner);
    return window ? window->GetWidget() : nullptr;
}

QString FromGbk(const std::string& gbk) { return QString::fromStdU16String(platform::GbkToUtf16(gbk)); }

// The path as GBK text; false when some character has no GBK form.
bool ToGbkPath(const QString& path, std::string& out)
{
    const std::u16string wide = path.toStdU16String();
    out = platform::Utf16ToGbk(wide);
    // The text is converted there and back: a character lost or replaced on the way makes the two
    // differ, so no list of valid characters is needed.
    return platform::GbkToUtf16(out) == wide;
}

// The remembered folder may have been deleted or unmounted since, so it is checked at each use;
// the home folder stands in.
QString StartFolder() { return !g_lastFolder.isEmpty() && QDir(g_lastFolder).exists() ? g_lastFolder : QDir::homePath(); }

void SetUp(QFileDialog& dialog, const FileFilters& filters)
{
    // The descriptions may already spell out their patterns, so Qt's own list in brackets is kept
    // from view; it still does the filtering.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    const QString filter = toolkit::ToQtFileFilter(filters);
    if (!filter.isEmpty()) dialog.setNameFilter(filter);
}

}  // namespace

namespace toolkit {

QString ToQtFileFilter(const FileFilters& filters)
{
    QStringList entries;
    for (const auto& [description, patterns] : filters) {
        QStringList list;
        for (const QString& pattern : patterns.split(';', Qt::SkipEmptyParts)) {
            const QString p = pattern.trimmed();
            if (p.isEmpty()) continue;
            list << (p == "*.*" ? QStringLiteral("*") : p);   // every name, also one without a dot
        }
        if (list.isEmpty()) continue;
        entries << QStringLiteral("%1 (%2)").arg(description.trimmed(), list.join(' '));
    }
    return entries.join(QStringLiteral(";;"));
}

QString ToDefaultSuffix(const QString& defaultExtension)
{
    // Leading stars and dots go first, so "*.jpg" gives "jpg" and "*.*" gives nothing. A list such
    // as "*.jpg;*.png" leaves "jpg;*.png", whose remaining star makes the result empty.
    QString suffix = defaultExtension.trimmed();
    while (suffix.startsWith('*') || suffix.startsWith('.')) suffix.remove(0, 1);
    if (suffix.contains('*') || suffix.contains('?') || suffix.contains('/')) return QString();
    return suffix;
}

}  // namespace toolkit

int SelectOpenFiles(const FileFilters& filters, const QString& title, HWND owner, std::vector<std::string>& paths,
                    bool multiSelect, QStringList* refused)
{
    if (!PrepareDialog()) return 0;
    QFileDialog dialog(OwnerWidget(owner), title, StartFolder());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    SetUp(dialog, filters);
    if (dialog.exec() != QDialog::Accepted) return 0;
    // Remembered on acceptance, even if every chosen name is then refused below.
    g_lastFolder = dialog.directory().absolutePath();
    // Names are gathered apart from `paths`, which keeps its earlier entries and grows only when
    // at least one name converts.
    std::vector<std::string> chosen;
    for (const QString& file : dialog.selectedFiles()) {
        std::string gbk;
        if (!ToGbkPath(QDir::cleanPath(file), gbk)) {
            toolkit::UILog("SelectOpenFiles %s is left out: its name has no GBK form", file.toUtf8().constData());
            if (refused) refused->push_back(QDir::cleanPath(file));
            continue;
        }
        chosen.push_back(std::move(gbk));
    }
    if (chosen.empty()) return 0;
    paths.insert(paths.end(), chosen.begin(), chosen.end());
    return 1;
}

int SelectSaveFile(const FileFilters& filters, const QString& defaultExtension, const QString& title, HWND owner,
                   std::string& path)
{
    if (!PrepareDialog()) return 0;
    // Backslashes are replaced after decoding, because the second byte of a GBK character can have
    // the same value as a backslash. So "pics\a.jpg" becomes "pics/a.jpg" and splits into the
    // folder to open and the name to preselect.
    const QString start = FromGbk(path).replace('\\', '/');
    const QFileInfo startInfo(start);
    const bool hasFolder = start.contains('/');
    QFileDialog dialog(OwnerWidget(owner), title, hasFolder ? startInfo.absolutePath() : StartFolder());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    SetUp(dialog, filters);
    dialog.setDefaultSuffix(toolkit::ToDefaultSuffix(defaultExtension));
    // A bare name is preselected in the StartFolder directory; an empty `path` preselects nothing.
    if (!start.isEmpty()) dialog.selectFile(hasFolder ? startInfo.fileName() : start);
    if (dialog.exec() != QDialog::Accepted) return 0;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return 0;
    std::string gbk;
    if (!ToGbkPath(QDir::cleanPath(files.front()), gbk)) {
        toolkit::UILog("SelectSaveFile %s is refused: its name has no GBK form", files.front().toUtf8().constData());
        return 0;
    }
    // Reached only with a convertible name, so a refused one changes neither the remembered folder
    // nor `path`.
    g_lastFolder = dialog.directory().absolutePath();
    path = std::move(gbk);
    return 1;
}

bool ChooseColor(HWND owner, uint32_t& colorRef)
{
    if (!PrepareDialog()) return false;
    const QColor chosen = QColorDialog::getColor(toolkit::FromColorRef(colorRef), OwnerWidget(owner));
    // Qt returns an invalid colour on cancel, which keeps it apart from a chosen black.
    if (!chosen.isValid()) return false;
    colorRef = toolkit::ToColorRef(chosen);
    return true;
}

CFolderDialog::CFolderDialog(HWND owner, const QString& title)
    : m_owner(owner), m_title(title.isEmpty() ? QStringLiteral("请选择文件夹：") : title)
{
}

// An ignored path leaves an earlier selection in place.
void CFolderDialog::SetSelectedFolder(const std::string& gbkPath)
{
    if (gbkPath.empty() || !QFileInfo(FromGbk(gbkPath).replace('\\', '/')).isDir()) return;
    m_selected = gbkPath;
}

// The refused path is cleared on every run, while m_folderPath changes only when 1 is returned;
// after a cancelled second run it still holds the first choice, so callers must go by the return
// value.
int CFolderDialog::DoModal()
{
    m_refusedPath.clear();
    if (!PrepareDialog()) return 2;
    const QString start = m_selected.empty() ? StartFolder() : FromGbk(m_selected).replace('\\', '/');
    QFileDialog dialog(OwnerWidget(m_owner), m_title, start);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted) return 2;
    const QStringList folders = dialog.selectedFiles();
    if (folders.isEmpty()) return 2;
    std::string gbk;
    if (!ToGbkPath(QDir::cleanPath(folders.front()), gbk)) {
        toolkit::UILog("CFolderDialog::DoModal %s is refused: its name has no GBK form", folders.front().toUtf8().constData());
        m_refusedPath = QDir::cleanPath(folders.front());
        return 2;
    }
    // The chosen folder itself is remembered, not the directory the dialog was showing.
    g_lastFolder = QDir::cleanPath(folders.front());
    m_folderPath = std::move(gbk);
    return 1;
}
