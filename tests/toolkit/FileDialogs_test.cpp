// The file and folder choosers on Qt's file dialog, driven offscreen as a user would: names typed into the
// dialog's name field and its buttons pressed.
#include "toolkit/FileDialogs.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QDir>
#include <QLabel>
#include <QFileDialog>
#include <QPushButton>

#include "platform/Cp936.h"
#include "support/FileDialogDriver.h"
#include "support/TestSupport.h"
#include "toolkit/ToolkitTestSupport.h"

using testing_support::AcceptButton;
using testing_support::PressAccept;
using testing_support::PressCancel;
using testing_support::QuestionOver;
using testing_support::TempDir;
using testing_support::TypeName;
using testing_support::WithFileDialog;

namespace {

// Source literals are UTF-8 while the choosers hand their paths back in GBK, so expected Chinese
// names are converted here.
std::string Gbk(const char* utf8) { return platform::Utf8StdToGbk(utf8); }
// fromStdString reads its input as UTF-8, so a path that holds GBK text must not go through here;
// the tests give it the temporary folder and paths built from UTF-8 names.
QString Q(const std::string& path) { return QString::fromStdString(path); }

// Types `names` in `folder` and accepts.
std::function<bool(QFileDialog*)> Choose(const QString& folder, const QString& names)
{
    // Captures copies, so the returned function does not depend on how long the arguments live.
    // Returning true tells the driver that the dialog is dealt with; the replace test below
    // returns false to be called again.
    return [=](QFileDialog* d) {
        // The folder comes first because the names typed next are relative to it.
        d->setDirectory(folder);
        TypeName(d, names);
        PressAccept(d);
        return true;
    };
}
bool Cancel(QFileDialog* d)
{
    PressCancel(d);
    return true;
}

}  // namespace

TEST(FileDialogs, FiltersBecomeQtFiltersAndExtensionsSuffixes)
{
    // The patterns' semicolons become spaces inside brackets after the name, and ";;" joins the
    // filters, so "*.fml;*.olp" ends as "(*.fml *.olp)". Blanks around a pattern and empty pieces
    // go, as " *.wav ; " shows, and a filter left without patterns is dropped.
    const struct {
        FileFilters in;
        QString out;
    } filters[] = {
        {{{"所有公式(*.fml;*.olp)", "*.fml;*.olp"}, {"技术指标文件(*.fml)", "*.fml"}},
         "所有公式(*.fml;*.olp) (*.fml *.olp);;技术指标文件(*.fml) (*.fml)"},
        {{{"所有文件(*.*)", "*.*"}}, "所有文件(*.*) (*)"},   // "*.*" takes names without a dot too
        {{{"声音文件(*.wav)", " *.wav ; "}}, "声音文件(*.wav) (*.wav)"},
        {{{"nothing", ""}}, ""},
        {{}, ""},
    };
    for (const auto& c : filters) EXPECT_EQ(toolkit::ToQtFileFilter(c.in), c.out) << c.out.toStdString();

    // A leading "." or "*." goes, so ".jpg" gives "jpg" and "*.gif" gives "gif". A wildcard gives
    // an empty suffix, which in the save test leaves a typed name without an extension.
    const struct {
        const char* in;
        const char* out;
    } suffixes[] = {{".jpg", "jpg"}, {"*.gif", "gif"}, {"png", "png"}, {"*.*", ""}, {"", ""}, {"*", ""}};
    for (const auto& c : suffixes) EXPECT_EQ(toolkit::ToDefaultSuffix(c.in), c.out) << c.in;
}

TEST(FileDialogs, OpenGivesExactlyTheChosenExistingFilesInTheDialogsOrder)
{
    toolkit_test::App();
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "图表.fml"})
        ASSERT_TRUE(testing_support::WriteFile(dir / name, "x"));
    const QString folder = Q(dir.Path());
    const FileFilters all = {{"所有文件(*.*)", "*.*"}};

    // The entry already in the list must survive: chosen paths are appended, and emptying the list
    // between calls is left to the caller, hence the clear() before the later cases.
    std::vector<std::string> paths = {"kept"};
    ASSERT_EQ(WithFileDialog(Choose(folder, "c.txt"), [&] { return SelectOpenFiles(all, "发送文件", nullptr, paths, true); }), 1);
    EXPECT_EQ(paths, (std::vector<std::string>{"kept", dir / "c.txt"}));

    paths.clear();
    // Several names are typed in quotes, in an order that is not alphabetical, so a chooser that
    // sorted its answer would fail here.
    ASSERT_EQ(WithFileDialog(Choose(folder, "\"c.txt\" \"a.txt\" \"b.txt\""),
                             [&] { return SelectOpenFiles(all, "发送文件", nullptr, paths, true); }), 1);
    EXPECT_EQ(paths, (std::vector<std::string>{dir / "c.txt", dir / "a.txt", dir / "b.txt"}));

    // A Chinese name comes back as the program's GBK text.
    paths.clear();
    ASSERT_EQ(WithFileDialog(Choose(folder, "图表.fml"),
                             [&] { return SelectOpenFiles({{"技术指标文件(*.fml)", "*.fml"}}, "发送公式", nullptr, paths, true); }), 1);
    // The file was created under its UTF-8 name, so dir / name would not match; the expected path
    // is put together with the GBK name instead.
    EXPECT_EQ(paths, (std::vector<std::string>{dir.Path() + "/" + Gbk("图表.fml")}));

    // A name that does not exist cannot be taken: the button stays off; the user cancels.
    paths.clear();
    bool buttonWasOff = false;
    const int missing = WithFileDialog(
        [&](QFileDialog* d) {
            d->setDirectory(folder);
            TypeName(d, "missing.txt");
            // The null check comes first, so a button that was not found counts as "not off" and
            // fails the test instead of crashing it.
            buttonWasOff = AcceptButton(d) && !AcceptButton(d)->isEnabled();
            // Pressed although the button is off: had that taken the name, the answer would be 1.
            // The cancel then ends the dialog and gives the 0 expected below.
            PressAccept(d);
            PressCancel(d);
            return true;
        },
        [&] { return SelectOpenFiles(all, "发送文件", nullptr, paths, false); });
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(buttonWasOff);
    EXPECT_TRUE(paths.empty());

    EXPECT_EQ(WithFileDialog(Cancel, [&] { return SelectOpenFiles(all, "发送文件", nullptr, paths, true); }), 0);
    EXPECT_TRUE(paths.empty());

    // A name with a character outside GBK is left out and handed back as refused; with nothing left the
    // choice counts as cancelled.
    const std::string emoji = "\xF0\x9F\x98\x80.txt";
    ASSERT_TRUE(testing_support::WriteFile(dir / emoji, "x"));
    // The emoji name alone leaves nothing to send back and gives 0; beside "a.txt" it is dropped
    // and the remaining file gives 1. The refused list is the same in both cases, one full path.
    const struct {
        QString typed;
        int answer;
        std::vector<std::string> paths;
    } refusals[] = {
        {QString::fromUtf8(emoji.c_str()), 0, {}},
        {"\"a.txt\" \"" + QString::fromUtf8(emoji.c_str()) + "\"", 1, {dir / "a.txt"}},
    };
    for (const auto& c : refusals) {
        paths.clear();
        QStringList refused;
        EXPECT_EQ(WithFileDialog(Choose(folder, c.typed), [&] { return SelectOpenFiles(all, "发送文件", nullptr, paths, true, &refused); }),
                  c.answer);
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(refused, QStringList{Q(dir / emoji)});
    }
}

TEST(FileDialogs, TheDialogTakesTitleFilterModeAndOwner)
{
    toolkit_test::App();
    auto* owner = new toolkit_test::RecordingWindow("test/popup.xml");
    toolkit_test::CreateShown(*owner);
    QString title, filter;
    QStringList filters;
    // Starts at a mode other than the one expected, so the check below fails if the callback did
    // not run.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QWidget* parent = nullptr;
    std::vector<std::string> paths;
    // The dialog's properties are copied out while it is open, because the checks run after it has
    // closed.
    WithFileDialog(
        [&](QFileDialog* d) {
            title = d->windowTitle();
            filters = d->nameFilters();
            mode = d->fileMode();
            parent = d->parentWidget();
            d->resize(640, 400);
            toolkit_test::SaveScreenshot(d->grab().toImage(), "file-dialog-open.png");
            return Cancel(d);
        },
        [&] { return SelectOpenFiles({{"图像文件(*.bmp;*.jpg)", "*.bmp;*.jpg"}}, "发送图片", owner->GetHWND(), paths, false); });
    EXPECT_EQ(title, "发送图片");
    EXPECT_EQ(filters, QStringList{"图像文件(*.bmp;*.jpg) (*.bmp *.jpg)"});
    // The chooser's last argument was false, a single choice, which in Qt is ExistingFile.
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
    EXPECT_EQ(parent, owner->GetWidget());
    owner->Close();
    toolkit_test::Pump(150);
}

TEST(FileDialogs, SaveAddsTheDefaultExtensionAsksBeforeReplacingAndKeepsThePathOnCancel)
{
    toolkit_test::App();
    TempDir dir;
    const QString folder = Q(dir.Path());
    const FileFilters pictures = {{"图像文件(*.jpg)", "*.jpg"}, {"图像文件(*.png)", "*.png"}};

    // The path is both input and output: it goes in as the proposed folder and name, in GBK, and
    // is replaced when a name is accepted. The cancel leaves it alone, so the next call proposes
    // the same name again.
    std::string path = dir.Path() + "/" + Gbk("未命名");
    ASSERT_EQ(WithFileDialog(Cancel, [&] { return SelectSaveFile(pictures, ".jpg", "保存图片", nullptr, path); }), 0);
    EXPECT_EQ(path, dir.Path() + "/" + Gbk("未命名"));

    // The starting name is offered in the starting folder; a name without extension gets the default one.
    QString offered, offeredIn;
    ASSERT_EQ(WithFileDialog(
                  [&](QFileDialog* d) {
                      // "fileNameEdit" is the object name of the name field in Qt's own widget
                      // dialog; with a native dialog findChild would give null here.
                      offered = d->findChild<QLineEdit*>("fileNameEdit")->text();
                      offeredIn = d->directory().absolutePath();
                      TypeName(d, "shot");
                      PressAccept(d);
                      return true;
                  },
                  [&] { return SelectSaveFile(pictures, ".jpg", "保存图片", nullptr, path); }),
              1);
    EXPECT_EQ(offered, QString::fromUtf8("未命名"));
    EXPECT_EQ(offeredIn, folder);
    EXPECT_EQ(path, dir / "shot.jpg");

    // The wildcard adds nothing to "notes", "txt" makes it "notes.txt", and an extension the user
    // typed wins over the default, so "a.png" does not become "a.png.gif".
    const struct {
        const char* extension;
        const char* typed;
        const char* saved;
    } extensions[] = {{"*.*", "notes", "notes"}, {"txt", "notes", "notes.txt"}, {".gif", "a.png", "a.png"}};
    for (const auto& c : extensions) {
        // With an empty path there is no folder to start in, so Choose sets it.
        std::string p;
        ASSERT_EQ(WithFileDialog(Choose(folder, c.typed), [&] { return SelectSaveFile({{"所有文件(*.*)", "*.*"}}, c.extension, "接收文件存储", nullptr, p); }), 1)
            << c.extension;
        EXPECT_EQ(p, dir / c.saved) << c.extension;
    }

    // An existing file: the dialog asks; "No" keeps the dialog open, "Yes" takes the name.
    ASSERT_TRUE(testing_support::WriteFile(dir / "old.jpg", "x"));
    for (const bool replace : {false, true}) {
        std::string p = "keep";
        int step = 0;
        bool asked = false;
        const int answer = WithFileDialog(
            [&](QFileDialog* d) {
                // The callback runs more than once, and step keeps it from typing again. Pressing
                // accept directly would block until the question is answered, and a later call of
                // this same callback is what answers it; the timer lets this call return first.
                if (step == 0) {
                    d->setDirectory(folder);
                    TypeName(d, "old.jpg");
                    step = 1;
                    QTimer::singleShot(0, [d] { PressAccept(d); });   // the question runs a loop of its own
                    return false;
                }
                QMessageBox* question = QuestionOver(d);
                // The question may not be up yet; false asks for another call.
                if (!question) return false;
                asked = true;
                question->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                // "No" closes the question but leaves the file dialog open, and the chooser would
                // go on waiting. The cancel is queued so that the click is fully handled first.
                if (!replace) QTimer::singleShot(0, [d] { PressCancel(d); });
                return true;
            },
            [&] { return SelectSaveFile(pictures, ".jpg", "保存图片", nullptr, p); });
        EXPECT_TRUE(asked);
        EXPECT_EQ(answer, replace ? 1 : 0);
        EXPECT_EQ(p, replace ? dir / "old.jpg" : std::string("keep"));
    }
}

TEST(FileDialogs, FolderDialogOpensOnTheSelectedFolderAndGivesTheChosenOne)
{
    toolkit_test::App();
    TempDir dir;
    ASSERT_TRUE(QDir().mkpath(Q(dir / "recv/sub")));
    ASSERT_TRUE(QDir().mkpath(Q(dir.Path()) + "/" + QString::fromUtf8("文件")));

    // An empty title falls back to the chooser's own prompt; a given one is shown as it stands.
    const struct {
        const char* title;
        const char* expected;
    } titles[] = {{"", "请选择文件夹："}, {"请选择传输文件默认保存的文件夹", "请选择传输文件默认保存的文件夹"}};
    for (const auto& c : titles) {
        CFolderDialog folderDialog(nullptr, QString::fromUtf8(c.title));
        // Must come before DoModal, which opens the dialog there. The "sub" typed below is
        // relative to this folder, which is how the answer becomes recv/sub.
        folderDialog.SetSelectedFolder(dir / "recv");
        QString title, opened;
        const int answer = WithFileDialog(
            [&](QFileDialog* d) {
                title = d->windowTitle();
                opened = d->directory().absolutePath();
                TypeName(d, "sub");
                PressAccept(d);
                return true;
            },
            [&] { return folderDialog.DoModal(); });
        // DoModal answers 1 for a chosen folder but 2 for a cancel or a refusal, where the file
        // choosers answer 0.
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(title, QString::fromUtf8(c.expected));
        EXPECT_EQ(opened, Q(dir / "recv"));
        EXPECT_EQ(folderDialog.GetFolderPath(), dir / "recv/sub");
    }

    // A Chinese folder comes back as GBK; a cancel gives 2 and no path; a missing start folder is ignored.
    CFolderDialog chinese;
    chinese.SetSelectedFolder(dir.Path());
    ASSERT_EQ(WithFileDialog(Choose(Q(dir.Path()), QString::fromUtf8("文件")), [&] { return chinese.DoModal(); }), 1);
    EXPECT_EQ(chinese.GetFolderPath(), dir.Path() + "/" + Gbk("文件"));

    // A folder whose name has a character outside GBK is refused (2), and kept as the refused one.
    const QString emoji = Q(dir.Path()) + "/" + QString::fromUtf8("\xF0\x9F\x98\x80");
    ASSERT_TRUE(QDir().mkpath(emoji));
    CFolderDialog refused;
    EXPECT_EQ(WithFileDialog(Choose(Q(dir.Path()), QString::fromUtf8("\xF0\x9F\x98\x80")), [&] { return refused.DoModal(); }), 2);
    EXPECT_TRUE(refused.GetFolderPath().empty());
    // A refusal and a cancel both give 2 and an empty folder path; the refused path tells them
    // apart. It is a QString because GBK cannot hold the name.
    EXPECT_EQ(refused.GetRefusedPath(), emoji);
    EXPECT_TRUE(chinese.GetRefusedPath().isEmpty());

    CFolderDialog cancelled;
    cancelled.SetSelectedFolder(dir / "gone");
    QString opened;
    EXPECT_EQ(WithFileDialog(
                  [&](QFileDialog* d) {
                      opened = d->directory().absolutePath();
                      return Cancel(d);
                  },
                  [&] { return cancelled.DoModal(); }),
              2);
    // Pins down that the missing folder is not opened; which folder takes its place is left open.
    EXPECT_NE(opened, Q(dir / "gone"));
    EXPECT_TRUE(cancelled.GetFolderPath().empty());
}

// Qt's own dialog speaks the program's language: its buttons and labels come from Qt's Chinese translation
// once a chooser has opened (the screenshot shows the whole dialog).
TEST(FileDialogs, QtsDialogSpeaksChinese)
{
    toolkit_test::App();
    TempDir dir;
    ASSERT_TRUE(testing_support::WriteFile(dir / "a.txt", "x"));
    QStringList texts;
    std::vector<std::string> paths;
    EXPECT_EQ(WithFileDialog(
                  [&](QFileDialog* d) {
                      d->setDirectory(Q(dir.Path()));
                      d->resize(640, 400);
                      for (QAbstractButton* b : d->findChildren<QPushButton*>()) texts << b->text();
                      for (QLabel* l : d->findChildren<QLabel*>()) texts << l->text();
                      d->grab().save(QString::fromStdString(testing_support::OutputDir() + "/file-dialog.png"));
                      return Cancel(d);
                  },
                  [&] { return SelectOpenFiles({{"所有文件(*.*)", "*.*"}}, "发送文件", nullptr, paths, false); }),
              0);
    // The separator keeps a search from matching across the end of one text and the start of the
    // next.
    const QString all = texts.join('|');
    EXPECT_TRUE(all.contains(QString::fromUtf8("取消"))) << all.toStdString();
    EXPECT_FALSE(all.contains("Cancel") || all.contains("Look in") || all.contains("File name")) << all.toStdString();
}

// The colour chooser starts from the colour given, answers the chosen one as a COLORREF, leaves it as it was
// when cancelled, and speaks Chinese too.
TEST(FileDialogs, ColorChooserAnswersAColorRef)
{
    toolkit_test::App();
    // Runs the chooser, lets act work on the open dialog once and returns the chooser's answer.
    // The colour goes through by reference, so the caller's variable shows what the chooser wrote.
    const auto withColorDialog = [](const std::function<void(QColorDialog*)>& act, uint32_t& colour) {
        return testing_support::WithDialog<QColorDialog>(
            [&](QColorDialog* d) {
                act(d);
                return true;
            },
            [&] { return ChooseColor(nullptr, colour); });
    };
    uint32_t colour = 0x00332211;   // blue 0x33, green 0x22, red 0x11
    QColor started;
    QString title;
    EXPECT_TRUE(withColorDialog(
        [&](QColorDialog* d) {
            started = d->currentColor();
            title = d->windowTitle();
            d->setCurrentColor(QColor(0x10, 0x20, 0x30));
            d->accept();
        },
        colour));
    // A COLORREF keeps red in the lowest byte while QColor takes red first, so 0x00332211 must
    // arrive as (0x11, 0x22, 0x33).
    EXPECT_EQ(started, QColor(0x11, 0x22, 0x33));
    // Red 0x10 lands in the lowest byte and blue 0x30 in the third; swapped channels would give
    // 0x00102030.
    EXPECT_EQ(colour, 0x00302010u);
    EXPECT_FALSE(title.contains("Color")) << title.toStdString();
    // The colour still holds the last choice, so the check after this shows that a rejected dialog
    // writes nothing.
    EXPECT_FALSE(withColorDialog([](QColorDialog* d) { d->reject(); }, colour));
    EXPECT_EQ(colour, 0x00302010u);
}
