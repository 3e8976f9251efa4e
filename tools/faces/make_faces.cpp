// make_faces — draws the program's 105 emoticons (Face/N.gif of the resource archive) from the Noto Color
// Emoji font at build time.
//
//   make_faces FACE_LIST_XML EMOJI_FONT OUT_DIR
//
// For each <face> of the emoticon list it takes the emoji that the table below gives for the face's tip
// ("/微笑" a slightly smiling face, "/西瓜" a watermelon, ...; where no emoji fits a tip, the nearest one),
// draws it with Qt offscreen from the font file itself (no other font may stand in), fits it into 24 x 24
// pixels and writes OUT_DIR/Face/<the file name of the face's entry> as a one-frame GIF89a with a transparent
// background, quantised and written by giflib. Any failure — the font missing or not the colour emoji font,
// a tip without an emoji, an emoji the font lacks — ends it with a message and exit code 1, so the build
// stops instead of packing stand-in pictures. Its output depends only on the font and the list, so the build
// runs it again only when one of them (or this tool) changes.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>

#include <gif_lib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 24;               // the emoticons' size, which the grid's 28 px cells and the chats expect
constexpr int kDrawPixels = 109;        // the emoji font's own bitmap size: drawn unscaled, then reduced once
constexpr int kTransparent = 255;       // palette index of the background
constexpr int kOpaqueAlpha = 128;       // a reduced pixel at least this opaque is drawn, over white

struct Face {
    const char* tip;
    const char* emoji;   // UTF-8, a single emoji (a sequence with a joiner or a variation selector counts as one)
    bool mirrored;       // drawn mirrored: the left one of a left/right pair
};

// The emoticons' meanings and the emoji that show them.
const Face kFaces[] = {
    {"/微笑", "🙂", false},  {"/撇嘴", "🙁", false},   {"/色", "😍", false},     {"/发呆", "😶", false},
    {"/得意", "😏", false},  {"/流泪", "😢", false},   {"/害羞", "😊", false},   {"/闭嘴", "🤐", false},
    {"/睡", "😴", false},    {"/大哭", "😭", false},   {"/尴尬", "😬", false},   {"/发怒", "😡", false},
    {"/调皮", "😜", false},  {"/呲牙", "😁", false},   {"/惊讶", "😮", false},   {"/难过", "😞", false},
    {"/酷", "😎", false},    {"/冷汗", "😰", false},   {"/抓狂", "😫", false},   {"/吐", "🤮", false},
    {"/偷笑", "🤭", false},  {"/可爱", "🥰", false},   {"/白眼", "🙄", false},   {"/傲慢", "😒", false},
    {"/饥饿", "🤤", false},  {"/困", "😪", false},     {"/惊恐", "😱", false},   {"/流汗", "😓", false},
    {"/憨笑", "😄", false},  {"/大兵", "🫡", false},   {"/奋斗", "💪", false},   {"/咒骂", "🤬", false},
    {"/疑问", "🤔", false},  {"/嘘", "🤫", false},     {"/晕", "😵", false},     {"/折磨", "😖", false},
    {"/衰", "😩", false},    {"/骷髅", "💀", false},   {"/敲打", "🔨", false},   {"/再见", "👋", false},
    {"/擦汗", "😅", false},  {"/抠鼻", "👃", false},   {"/鼓掌", "👏", false},   {"/糗大了", "😳", false},
    {"/坏笑", "😈", false},  {"/左哼哼", "😮‍💨", true}, {"/右哼哼", "😮‍💨", false}, {"/哈欠", "🥱", false},
    {"/鄙视", "🤨", false},  {"/委屈", "😔", false},   {"/快哭了", "🥹", false}, {"/阴险", "😼", false},
    {"/亲亲", "😚", false},  {"/吓", "😨", false},     {"/可怜", "🥺", false},   {"/菜刀", "🔪", false},
    {"/西瓜", "🍉", false},  {"/啤酒", "🍺", false},   {"/篮球", "🏀", false},   {"/乒乓", "🏓", false},
    {"/咖啡", "☕", false},  {"/饭", "🍚", false},     {"/猪头", "🐷", false},   {"/玫瑰", "🌹", false},
    {"/凋谢", "🥀", false},  {"/示爱", "💘", false},   {"/爱心", "❤️", false},   {"/心碎", "💔", false},
    {"/蛋糕", "🎂", false},  {"/闪电", "⚡", false},   {"/炸弹", "💣", false},   {"/刀", "🗡️", false},
    {"/足球", "⚽", false},  {"/瓢虫", "🐞", false},   {"/便便", "💩", false},   {"/月亮", "🌙", false},
    {"/太阳", "☀️", false},  {"/礼物", "🎁", false},   {"/拥抱", "🤗", false},   {"/强", "👍", false},
    {"/弱", "👎", false},    {"/握手", "🤝", false},   {"/胜利", "✌️", false},   {"/抱拳", "🙏", false},
    {"/勾引", "🫴", false},  {"/拳头", "👊", false},   {"/差劲", "🤏", false},   {"/爱你", "🤟", false},
    {"/NO", "🙅", false},    {"/OK", "👌", false},     {"/爱情", "💑", false},   {"/飞吻", "😘", false},
    {"/跳跳", "🤸", false},  {"/发抖", "🥶", false},   {"/怄火", "😠", false},   {"/转圈", "🌀", false},
    {"/磕头", "🙇", false},  {"/回头", "🚶", false},   {"/跳绳", "🏃", false},   {"/挥手", "🙋", false},
    {"/激动", "🤩", false},  {"/街舞", "🕺", false},   {"/献吻", "💋", false},   {"/左太极", "☯️", true},
    {"/右太极", "☯️", false},
};

struct ListedFace {
    QString tip;
    QString file;   // the name of its picture in Face/
};

int Fail(const QString& text)
{
    std::fprintf(stderr, "make_faces: %s\n", text.toUtf8().constData());
    return 1;
}

// The <face> elements of the emoticon list, in order.
bool ReadFaceList(const QString& path, std::vector<ListedFace>& faces, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read " + path;
        return false;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name().compare(QLatin1String("face"), Qt::CaseInsensitive) != 0) continue;
        const auto attributes = xml.attributes();
        faces.push_back({attributes.value("tip").toString(), QFileInfo(attributes.value("file").toString()).fileName()});
    }
    if (xml.hasError()) {
        error = path + ": " + xml.errorString();
        return false;
    }
    return true;
}

// The emoji drawn at the font's own size, cut to its drawn pixels.
QImage DrawEmoji(const QFont& font, const QString& emoji)
{
    const int canvas = kDrawPixels * 2;
    QImage image(canvas, canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, canvas, canvas), Qt::AlignCenter, emoji);
    }
    int left = canvas, top = canvas, right = -1, bottom = -1;
    for (int y = 0; y < canvas; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < canvas; ++x) {
            if (qAlpha(row[x]) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return QImage();
    return image.copy(left, top, right - left + 1, bottom - top + 1);
}

// Whether a picture holds colour (the colour font drew it, not a black outline font).
bool HasColour(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 0 && (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p))) return true;
        }
    }
    return false;
}

// The emoji reduced into the emoticon's square, centred, its aspect kept.
QImage FitToFace(const QImage& drawn)
{
    const QImage reduced = drawn.scaled(kSize, kSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               .convertToFormat(QImage::Format_ARGB32);
    QImage face(kSize, kSize, QImage::Format_ARGB32);
    face.fill(Qt::transparent);
    QPainter painter(&face);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage((kSize - reduced.width()) / 2, (kSize - reduced.height()) / 2, reduced);
    return face;
}

bool WriteGif(const QImage& face, const QString& path, QString& error)
{
    const int count = kSize * kSize;
    std::vector<GifByteType> red(count), green(count), blue(count), indices(count);
    std::vector<bool> clear(count);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const QRgb p = face.pixel(x, y);
            const int i = y * kSize + x;
            const int a = qAlpha(p);
            clear[i] = a < kOpaqueAlpha;
            // Drawn over white, the chats' and the picker's background.
            auto over = [a](int c) { return static_cast<GifByteType>((c * a + 255 * (255 - a) + 127) / 255); };
            red[i] = clear[i] ? 255 : over(qRed(p));
            green[i] = clear[i] ? 255 : over(qGreen(p));
            blue[i] = clear[i] ? 255 : over(qBlue(p));
        }
    }
    GifColorType colours[256] = {};
    int used = kTransparent;   // every index below the background's
    if (GifQuantizeBuffer(kSize, kSize, &used, red.data(), green.data(), blue.data(), indices.data(), colours) == GIF_ERROR) {
        error = "cannot reduce the colours of " + path;
        return false;
    }
    for (int i = used; i < 256; ++i) colours[i] = {255, 255, 255};
    for (int i = 0; i < count; ++i) {
        if (clear[i]) indices[i] = kTransparent;
    }
    int code = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &code);
    if (!gif) {
        error = "cannot write " + path + ": " + GifErrorString(code);
        return false;
    }
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(256, colours);
    // Graphic control: no disposal, no delay, index kTransparent is transparent.
    const GifByteType control[4] = {0x01, 0, 0, kTransparent};
    bool ok = map && EGifPutScreenDesc(gif, kSize, kSize, 8, kTransparent, map) == GIF_OK &&
              EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof control, control) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, kSize, kSize, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < kSize; ++y) ok = EGifPutLine(gif, indices.data() + y * kSize, kSize) == GIF_OK;
    if (map) GifFreeMapObject(map);
    if (!ok) error = "cannot write " + path + ": " + GifErrorString(gif->Error);
    if (EGifCloseFile(gif, &code) == GIF_ERROR && ok) {
        error = "cannot finish " + path + ": " + GifErrorString(code);
        ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) return Fail("usage: make_faces FACE_LIST_XML EMOJI_FONT OUT_DIR");
    // No display: Qt draws into pictures only, and finds the fonts through fontconfig.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString listPath = QString::fromLocal8Bit(argv[1]);
    const QString fontPath = QString::fromLocal8Bit(argv[2]);
    const QString outDir = QString::fromLocal8Bit(argv[3]);

    const int id = QFontDatabase::addApplicationFont(fontPath);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return Fail("cannot load the emoji font " + fontPath +
                    " (Debian package fonts-noto-color-emoji, installed by scripts/setup)");
    QFont font(families.first());
    font.setPixelSize(kDrawPixels);
    // The emoji come from this font or not at all: a missing one must fail, not be drawn by another font.
    font.setStyleStrategy(QFont::NoFontMerging);
    const QFontMetrics metrics(font);

    std::vector<ListedFace> listed;
    QString error;
    if (!ReadFaceList(listPath, listed, error)) return Fail(error);
    if (listed.empty()) return Fail(listPath + " lists no emoticons");
    std::map<QString, const Face*> byTip;
    for (const Face& face : kFaces) byTip[QString::fromUtf8(face.tip)] = &face;

    if (!QDir().mkpath(outDir + "/Face")) return Fail("cannot make " + outDir + "/Face");
    for (const ListedFace& entry : listed) {
        auto found = byTip.find(entry.tip);
        if (found == byTip.end()) return Fail("no emoji for the emoticon " + entry.tip);
        const QString emoji = QString::fromUtf8(found->second->emoji);
        if (!metrics.inFontUcs4(emoji.toUcs4().first()))
            return Fail(families.first() + " has no " + emoji + " for " + entry.tip);
        QImage drawn = DrawEmoji(font, emoji);
        if (drawn.isNull() || !HasColour(drawn))
            return Fail(families.first() + " drew no colour emoji " + emoji + " for " + entry.tip);
        if (found->second->mirrored) drawn = drawn.mirrored(true, false);
        if (entry.file.isEmpty()) return Fail("the emoticon " + entry.tip + " names no file");
        if (!WriteGif(FitToFace(drawn), outDir + "/Face/" + entry.file, error)) return Fail(error);
    }
    return 0;
}
