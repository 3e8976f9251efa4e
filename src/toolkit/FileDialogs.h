// FileDialogs — the choosers every window uses: SelectOpenFiles (one or more existing files), SelectSaveFile
// (a file name to write, asking before an existing file is replaced) and CFolderDialog (a folder), which run
// Qt's file dialog modally over the owner window, and ChooseColor, Qt's colour dialog. All of them speak
// Chinese (UseChineseQtDialogs).
//
// Filters are (description, patterns) pairs as the windows give them, e.g. ("图像文件(*.jpg;*.png)",
// "*.jpg;*.png"); Qt gets "图像文件(*.jpg;*.png) (*.jpg *.png)". Paths come and go as the program's GBK text
// joined with "/". A chosen name that has no GBK form (the program could not name the file again) is left
// out and logged; when nothing is left the choice counts as cancelled.
//
// A dialog that cannot be shown (no application, called off the GUI thread) counts as cancelled.
//
// Threads: GUI thread only; each call blocks in a nested loop until the user closes the dialog.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

#include "toolkit/UIDefine.h"

using FileFilter = std::pair<QString, QString>;   // description, patterns separated by ";"
using FileFilters = std::vector<FileFilter>;

namespace toolkit {
// The filter list in Qt's form: one "description (pattern pattern)" entry per pair, joined with ";;".
QString ToQtFileFilter(const FileFilters& filters);
// The suffix a save dialog adds to a name without one: "jpg" for ".jpg", "*.jpg" or "jpg"; none for "*.*".
QString ToDefaultSuffix(const QString& defaultExtension);
}  // namespace toolkit

// 1 when the user chose: the chosen full paths are appended to `paths` in the dialog's order; 0 when the
// dialog was cancelled (nothing appended). Only existing files can be chosen. Chosen names left out for want
// of a GBK form go to `refused` when it is given, so that the caller can tell the user.
int SelectOpenFiles(const FileFilters& filters, const QString& title, HWND owner, std::vector<std::string>& paths,
                    bool multiSelect, QStringList* refused = nullptr);

// 1 and the chosen path, or 0 with `path` unchanged. `path` starts the dialog (a name, or a folder and a
// name); `defaultExtension` is added to a name typed without one ("*.*" adds none).
int SelectSaveFile(const FileFilters& filters, const QString& defaultExtension, const QString& title, HWND owner,
                   std::string& path);

// True and the chosen colour (a COLORREF) when the user chose one, starting from the colour given; false
// with `colorRef` unchanged when he cancelled or the dialog cannot be shown.
bool ChooseColor(HWND owner, uint32_t& colorRef);

class CFolderDialog {
public:
    // An empty title gives "请选择文件夹：".
    explicit CFolderDialog(HWND owner = nullptr, const QString& title = QString());

    // The folder the dialog opens on; an empty path or one that is not a folder is ignored.
    void SetSelectedFolder(const std::string& gbkPath);
    // 1 when a folder was chosen, 2 when cancelled.
    int DoModal();
    // The chosen folder (GBK), empty before a choice.
    const std::string& GetFolderPath() const { return m_folderPath; }
    // The folder the user chose but DoModal refused (2) for want of a GBK form; empty otherwise.
    const QString& GetRefusedPath() const { return m_refusedPath; }

private:
    HWND m_owner;
    QString m_title;
    std::string m_selected;
    std::string m_folderPath;
    QString m_refusedPath;
};
