#include "toolkit/UIApplication.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QLibraryInfo>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/MessageRouter.h"
#include "platform/Resource.h"
#include "toolkit/ForegroundLock.h"
#include "toolkit/UIDefine.h"
#include "toolkit/UILog.h"

namespace toolkit {
namespace {

std::atomic<bool> g_wakePending{false};
// The main loop: not started yet (start-up), running, or ended (shut-down).
enum class LoopState { NotStarted, Running, Ended };
std::atomic<LoopState> g_loopState{LoopState::NotStarted};
std::atomic<bool> g_guiActive{false};
// The desktop's font families (lower case, as the font database compares them) and the CJK face chosen among
// them, read from the font configuration; the chat faces the program's rules name, and the installed
// families that draw each of them, looked up when a text first asks for that face (a lookup runs the
// configuration's substitutions, which costs more than everything else here together).
struct DesktopFaces {
    QString cjk;
    QSet<QString> families;
    QHash<QString, QString> ruleFaces;       // the rules' face names, by the name in lower case
    QHash<QString, QStringList> chatFaces;   // the faces looked up so far, by the name in lower case
    QStringList notes;                        // for the log, written once on the GUI thread
};

// The rules that map the chat fonts' face names to installed faces (a fontconfig document).
constexpr const char* kChatFontRules = "fonts/chat-fonts.conf";

// The face names the rules map: the first family of each alias.
QStringList RuleFaces(const QByteArray& rules)
{
    QStringList faces;
    QXmlStreamReader xml(rules);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QLatin1String("alias")) continue;
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("family")) {
                faces << xml.readElementText().trimmed();
                break;
            }
            xml.skipCurrentElement();
        }
    }
    return faces;
}

// The installed families that the font configuration puts before a face name it substitutes, in its order
// (the rules' choices, and the desktop's own rules for that name).
QStringList InstalledSubstitutes(const QString& face, const QSet<QString>& installed)
{
    QStringList out;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return out;
    const QByteArray name = face.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    if (FcConfigSubstitute(nullptr, pattern, FcMatchPattern)) {
        FcChar8* value = nullptr;
        for (int n = 0; FcPatternGetString(pattern, FC_FAMILY, n, &value) == FcResultMatch; ++n) {
            const QString family = QString::fromUtf8(reinterpret_cast<const char*>(value));
            if (family.compare(face, Qt::CaseInsensitive) == 0) break;
            if (installed.contains(family.toLower()) && !out.contains(family)) out << family;
        }
    }
    FcPatternDestroy(pattern);
    return out;
}

// Adds the chat-font rules to the process's font configuration and keeps the faces they name.
void ReadChatFaces(DesktopFaces& faces)
{
    const auto bytes = platform::GetResource(kChatFontRules);
    if (bytes.empty()) return;
    const QByteArray rules(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    if (!FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(rules.constData()), FcFalse)) {
        faces.notes << QString("the font configuration refused %1; chat faces fall back to %2").arg(kChatFontRules, faces.cjk);
        return;
    }
    for (const QString& face : RuleFaces(rules)) faces.ruleFaces.insert(face.toLower(), face);
}

// The desktop's faces, read on the GUI thread when the first text asks for them.
std::optional<DesktopFaces> g_faces;

DesktopFaces ReadDesktopFaces()
{
    DesktopFaces faces;
    FcInit();   // the library keeps one configuration for the process; Qt's font database finds it loaded
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* name = nullptr;
            for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
                faces.families.insert(QString::fromUtf8(reinterpret_cast<const char*>(name)).toLower());
        }
        FcFontSetDestroy(set);
    }
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    faces.cjk = "WenQuanYi Zen Hei";
    for (const char* candidate : {"WenQuanYi Zen Hei", "Noto Sans CJK SC", "Noto Sans SC", "Droid Sans Fallback"}) {
        if (faces.families.contains(QString::fromUtf8(candidate).toLower())) {
            faces.cjk = QString::fromUtf8(candidate);
            break;
        }
    }
    ReadChatFaces(faces);
    return faces;
}

// On the GUI thread.
DesktopFaces& Faces()
{
    if (!g_faces) {
        g_faces = ReadDesktopFaces();
        for (const QString& note : g_faces->notes) UILog("UIApplication::Faces: %s", note.toUtf8().constData());
    }
    return *g_faces;
}

// The family to ask the font database for: a face this desktop lacks is asked for by its substitute, which
// is what the database would end with, without searching the desktop's fallbacks for the missing name first
// (a sorted search of every font, for each size and weight asked).
QString FamilyToAsk(const QString& face)
{
    if (face.isEmpty()) return Faces().cjk;
    if (Faces().families.contains(face.toLower())) return face;
    return QFont::substitute(face);   // the face itself when it has none
}

void RunPending()
{
    g_wakePending.store(false);
    platform::ProcessPending();
}

// Carries a wake-up to the GUI thread: its signal, emitted on any thread, reaches RunPending there through
// one queued connection made on the GUI thread. A wake-up so makes nothing in this program's memory that the
// GUI thread later reads or frees (a queued call of a function would: its call object, made on the poster's
// thread and freed on the GUI thread, handed over only inside Qt's event queue).
// Made once and kept for the process's life: a worker may still be waking while the GUI side shuts down.
class Waker : public QObject {
    Q_OBJECT
signals:
    void Woken();
};
std::atomic<Waker*> g_waker{nullptr};

// Called from any thread: one queued call at a time, however many messages are posted.
void Wake()
{
    if (!g_guiActive.load()) return;
    if (g_wakePending.exchange(true)) return;
    Waker* waker = g_waker.load();
    if (!waker || !QCoreApplication::instance()) {
        g_wakePending.store(false);
        return;
    }
    emit waker->Woken();
}

}  // namespace

void InitGui()
{
    platform::SetGuiThread();
    if (!g_waker.load()) {
        auto* waker = new Waker;
        QObject::connect(waker, &Waker::Woken, waker, &RunPending, Qt::QueuedConnection);
        g_waker.store(waker);
    }
    g_guiActive.store(true);
    platform::SetWaker(&Wake);
    InstallForegroundLock();
    // Faces of the original system's layouts and rich texts.
    const QString cjk = CjkFaceName();
    for (const char* face : {"宋体", "新宋体", "SimSun", "NSimSun", "微软雅黑", "Microsoft YaHei", "黑体", "SimHei",
                             "楷体", "KaiTi", "仿宋", "FangSong", "Tahoma", "Arial", "Verdana"})
        QFont::insertSubstitution(QString::fromUtf8(face), cjk);
    if (QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setFont(MakeFont("宋体", 12, false, false, false));
    // Work posted before the loop existed.
    Wake();
}

void UseChineseQtDialogs()
{
    static bool tried = false;   // GUI thread only
    if (tried || !QCoreApplication::instance()) return;
    tried = true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        QCoreApplication::installTranslator(translator);
        return;
    }
    UILog("UIApplication::UseChineseQtDialogs: no qtbase_zh_CN in %s, Qt's dialogs stay in English", folder.toUtf8().constData());
    delete translator;
}

void ShutdownGui()
{
    g_guiActive.store(false);
    platform::SetWaker({});
}

int RunMessageLoop()
{
    g_loopState.store(LoopState::Running);
    const int code = QCoreApplication::exec();
    g_loopState.store(LoopState::Ended);
    return code;
}

void QuitMessageLoop(int code) { QCoreApplication::exit(code); }

bool IsMessageLoopRunning() { return g_loopState.load() == LoopState::Running; }
bool HasMessageLoopEnded() { return g_loopState.load() == LoopState::Ended; }
void SetMessageLoopRunning(bool running) { g_loopState.store(running ? LoopState::Running : LoopState::Ended); }

bool WaitPumpingEvents(platform::ManualResetEvent& event, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (event.IsSet()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::ProcessPending();
        if (event.WaitFor(std::chrono::milliseconds(1))) return true;
        if (timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return event.IsSet();
    }
}

void ProcessEventsFor(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::ProcessPending();
        QThread::msleep(1);
    } while (std::chrono::steady_clock::now() < deadline);
}

QString CjkFaceName() { return Faces().cjk; }

QFont MakeFont(const QString& face, int pixelSize, bool bold, bool underline, bool italic)
{
    const QString family = FamilyToAsk(face);
    const QString cjk = CjkFaceName();
    QFont font(family);
    font.setFamilies(family.compare(cjk, Qt::CaseInsensitive) == 0 ? QStringList{cjk} : QStringList{family, cjk});
    font.setPixelSize(pixelSize > 0 ? pixelSize : 12);
    font.setBold(bold);
    font.setUnderline(underline);
    font.setItalic(italic);
    return font;
}

QStringList ChatFontFamilies(const QString& face)
{
    QStringList families{face};
    DesktopFaces& faces = Faces();
    const QString key = face.toLower();
    auto drawn = faces.chatFaces.constFind(key);
    if (drawn == faces.chatFaces.constEnd()) {
        const auto named = faces.ruleFaces.constFind(key);
        if (named == faces.ruleFaces.constEnd()) return families;
        const QStringList found = InstalledSubstitutes(*named, faces.families);
        if (found.isEmpty()) UILog("UIApplication::Faces: no installed face draws the chat face %s", named->toUtf8().constData());
        drawn = faces.chatFaces.insert(key, found);
    }
    if (!drawn->isEmpty()) {
        families += *drawn;
        if (!families.contains(CjkFaceName(), Qt::CaseInsensitive)) families << CjkFaceName();
    }
    return families;
}

uint32_t KeyState()
{
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    uint32_t state = 0;
    if (mods & Qt::ControlModifier) state |= MK_CONTROL;
    if (mods & Qt::ShiftModifier) state |= MK_SHIFT;
    if (mods & Qt::AltModifier) state |= MK_ALT;
    return state;
}

int RunDialogFromAnyThread(const std::function<int()>& showModal,
                           const std::function<void(std::function<void(int)> done)>& start, int noAnswer)
{
    if (platform::IsGuiThread()) {
        // A modal dialog runs its own loop, so it works at start-up too; not once the main loop has ended.
        if (HasMessageLoopEnded() || !QCoreApplication::instance() || platform::IsRouterShutDown()) return noAnswer;
        return showModal();
    }
    if (!IsMessageLoopRunning() || !g_guiActive.load()) return noAnswer;
    struct Answer {
        std::mutex lock;
        platform::ManualResetEvent ready;
        int value = 0;
        bool given = false;
    };
    auto answer = std::make_shared<Answer>();
    answer->value = noAnswer;
    auto done = [answer](int value) {
        std::lock_guard<std::mutex> guard(answer->lock);
        if (answer->given) return;
        answer->given = true;
        answer->value = value;
        answer->ready.Set();
    };
    const bool started = platform::RunOnGuiBlocking([&] {
        if (!IsMessageLoopRunning()) {
            done(noAnswer);
            return;
        }
        start(done);
    });
    if (!started) return noAnswer;
    // The loop may end, or the router or the GUI side shut down, while the dialog is open: the waiter is
    // released with noAnswer (the dialog's late answer goes nowhere).
    while (!answer->ready.WaitFor(std::chrono::milliseconds(50))) {
        if (!IsMessageLoopRunning() || !g_guiActive.load() || platform::IsRouterShutDown()) {
            done(noAnswer);
            break;
        }
    }
    std::lock_guard<std::mutex> guard(answer->lock);
    return answer->value;
}

}  // namespace toolkit

#include "UIApplication.moc"
