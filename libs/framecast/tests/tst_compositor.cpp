// The compositor driven directly: hand-made events go through processEvent on a reader
// that is never started, and the canvas pixels are checked.

#include "consolelog.h"
#include "dumpevents.h"
#include "overlaypicture.h"
#include "pictures.h"
#include "recreator.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// A reader that is never started: gives the tests the compositor's own operations.
class Compositor : public Recreator
{
public:
    // Builds a reader over an empty path with only the overlay option set. Because it is never
    // started, each test feeds events through apply and reads the canvas and the layout state
    // directly.
    explicit Compositor(bool overlay = false)
        : Recreator(QString(), RecreateOptions{overlay})
    {
        // The tests read Recreator's static pictures (cameraOff, audioOn, audioMuted) only after a
        // Compositor has been built and this call has run; initialCanvas checks their sizes.
        initImages();
    }

    // The timestamp defaults to 0. Only audioMarksKeepEventTime passes one, and there the stored
    // audio start and stop times come from it rather than from the record.
    void apply(const Event& event, qint64 timestamp = 0) { processEvent(event, timestamp); }
    // Hands the canvas to emitFrameRun, which emits videoFrame for a run of repeat frames starting
    // at frameIndex. With the overlay option the run is split where the clock changes, as
    // overlayClockTicksAcrossQuietStretch shows.
    void runFrames(qint64 frameIndex, int repeat) { emitFrameRun(m_surface, frameIndex, repeat); }
    // Draws the elapsed-time box for frameIndex straight onto the canvas; overlayShowsElapsedTime
    // compares the result with OverlayPicture::drawn.
    void overlay(qint64 frameIndex) { drawDurationTimestamp(m_surface, frameIndex); }

    // Returns a reference to the live canvas, so a const reference taken once in a test sees the
    // drawing of every later event.
    QImage& surface() { return m_surface; }
    // The rectangle the share picture is scaled into, and the transform from share-picture
    // coordinates to the canvas. With the strip on top, a 1920x1080 picture gets (96, 107, 1728,
    // 972) and a scale of 972 / 1080 = 0.9.
    QRect targetRect() const { return shareTargetRect; }
    QTransform transform() const { return shareTransform; }
    // The part of the canvas given to the shared screen: below the strip when the strip is on top,
    // left of it when the strip is at the side.
    QRect currentShareArea() const { return shareArea; }
    // The raw number from the last layout change, kept even when it is not 0, 1 or 2.
    int currentLayout() const { return layout; }
    qint64 audioStartTime() const { return audioStart; }
    qint64 audioStopTime() const { return audioStop; }
    // Blacks out the share area and leaves the strip as drawn, which
    // invalidateClearsOnlyTheShareArea checks.
    void clearShareArea() { invalidateScreenshare(m_surface); }
    // lastSpeakerSize is static, so it outlives a Compositor. Resetting it stops a speaker size
    // left over from one test from deciding whether the next test's speaker view is cleared before
    // drawing, since same-size pictures are drawn over without clearing.
    static void forgetSpeakerSize() { lastSpeakerSize = QSize(-1, -1); }

    // The model as one line: "id:name:pos:audioShown:muted:camera;...|special|speaker".
    QString model() const
    {
        // Each participant becomes "id:name:pos:audioShown:muted:camera", with the flags as 0 or 1
        // and camera "on" only while a picture is held. For example, a join, position 3, audio
        // shown and muted, then a camera picture give "a:Ann:3:1:1:on".
        QStringList parts;
        for (const Participant& p : participants) {
            parts << QStringLiteral("%1:%2:%3:%4:%5:%6")
                         .arg(p.id, p.name)
                         .arg(p.pos)
                         .arg(int(p.audioShown))
                         .arg(int(p.muted))
                         .arg(p.image.isNull() ? QStringLiteral("off") : QStringLiteral("on"));
        }
        // The special speaker is a speaker held outside the participant list. It prints as id,
        // name and on/off, or as "-" when there is none; speaker("z", "Zed") alone gives
        // "|z:Zed:off|z".
        const QString special = specialSpeaker
            ? specialSpeaker->id + QLatin1Char(':') + specialSpeaker->name
                + (specialSpeaker->image.isNull() ? QStringLiteral(":off") : QStringLiteral(":on"))
            : QStringLiteral("-");
        // Participants, special speaker and current speaker id are joined by '|'. With no speaker
        // id the string ends in '|', as in "a:a:0:0:0:off|-|".
        return parts.join(QLatin1Char(';')) + QLatin1Char('|') + special + QLatin1Char('|')
            + speakerId;
    }
};

// Wraps a record in a QVariant under its header type, the shape processEvent takes, so each test
// event looks like one the reader would build.
template<typename Record>
Event makeEvent(HeaderType type, const Record& record)
{
    return Event{type, QVariant::fromValue(record)};
}

// An empty name falls back to the id, so join("a") shows in the model as "a:a:...".
Event join(const QString& id, const QString& name = QString())
{
    return makeEvent(HeaderType::NewParticipant, NewParticipant{id, name.isEmpty() ? id : name});
}
// Moves a known participant to a grid or strip position. Ids are matched case-sensitively, and an
// unknown id is ignored without a redraw.
Event position(const QString& id, int pos)
{
    return makeEvent(HeaderType::SetParticipantPos, SetParticipantPos{id, pos});
}
// Removes a participant. If it is the active speaker, it becomes the special speaker, keeping its
// name but not its picture.
Event leave(const QString& id)
{
    return makeEvent(HeaderType::DeleteParticipant, DeleteParticipant{id});
}
// A camera picture for one id. It draws that participant's tile at once, or is only stored for a
// special speaker outside the speaker layout.
Event camera(const QString& id, const QImage& image)
{
    return makeEvent(HeaderType::VideoFrame, VideoFrame{id, image});
}
// Drops the held picture, so the model shows "off" and the tile or view shows the grey camera-off
// picture.
Event cameraOff(const QString& id)
{
    return makeEvent(HeaderType::SetDefaultCamera, SetDefaultCamera{id});
}
// shown decides whether an icon is drawn at all; muted picks the muted icon over the on icon.
Event audio(const QString& id, bool shown, bool muted)
{
    return makeEvent(HeaderType::SetAudioStatus, SetAudioStatus{id, shown, muted});
}
// As with join, an empty name falls back to the id. A speaker id that matches no participant
// creates a special speaker.
Event speaker(const QString& id, const QString& name = QString())
{
    return makeEvent(HeaderType::SetSpeakerId, SetSpeakerId{id, name.isEmpty() ? id : name});
}
// stripOnTop defaults to true, so layoutChange(1) gives the strip across the top and the share
// area below it.
Event layoutChange(int layout, bool stripOnTop = true)
{
    LayoutChangeHeader record;
    record.layout = layout;
    // 0xfe clears bit 0 but sets every other bit, so passing false also checks that the reader
    // looks at bit 0 alone; the side-strip tiles at x 1604 in tilesPerLayout depend on it.
    record.stripOnTop = stripOnTop ? 0x01 : 0xfe;   // only bit 0 counts
    return makeEvent(HeaderType::LayoutChange, record);
}
// Only the size is set, and it comes from the picture. An empty QImage gives width and height 0,
// which nullSharePictureStaysBlackWithoutCursor relies on.
Event sharePicture(const QImage& image)
{
    ScreenshareFrame record;
    record.width = image.width();
    record.height = image.height();
    record.image = image;
    return makeEvent(HeaderType::ScreenshareFrame, record);
}
// rect places the image inside the share picture's coordinates and supplies the size itself, so
// the recorded size need not match the image.
Event shareUpdate(const QImage& image, QRect rect)
{
    ScreenshareFrame record;
    record.x = rect.x();
    record.y = rect.y();
    record.width = rect.width();
    record.height = rect.height();
    record.image = image;
    return makeEvent(HeaderType::ScreenshareUpdate, record);
}
// The video form of the share picture carries only the image. Its size sets the fit just as
// sharePicture does: 1280x1024 gives a target at x 352.
Event shareVideo(const QImage& image)
{
    return makeEvent(HeaderType::ScreensharingVideoFrame, ScreensharingVideoFrame{image});
}
// A position in share-picture coordinates. The cursor picture's top-left lands at this position
// minus the hot spot, then goes through the share transform.
Event cursorAt(int x, int y)
{
    return makeEvent(HeaderType::CursorPos, CursorPosHeader{x, y});
}
// The hot spot is the point of the cursor picture that sits on the position. Width and height come
// from the pixmap.
Event cursorPicture(const QPixmap& pixmap, int hotX, int hotY)
{
    CursorPixmap record;
    record.hotX = hotX;
    record.hotY = hotY;
    record.width = pixmap.width();
    record.height = pixmap.height();
    record.pixmap = pixmap;
    return makeEvent(HeaderType::CursorPixmap, record);
}

// Pure colours, so a single channel check can tell each picture apart.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);
const QColor kYellow(255, 255, 0);
// The fill of a camera-off tile and of the camera-off speaker view.
const QColor kCameraOffGrey(43, 42, 43);
const QColor kMagenta(255, 0, 255);

// A colour under the name bar: black of alpha 179 over it.
QColor darkened(const QColor& c)
{
    // Rounds to nearest: 255 becomes (255 * 76 + 127) / 255 = 76 and 0 stays 0, so pure red under
    // the bar reads (76, 0, 0).
    auto channel = [](int v) { return (v * (255 - 179) + 127) / 255; };
    return QColor(channel(c.red()), channel(c.green()), channel(c.blue()));
}

// Compares only the colour channels and ignores alpha. The tolerance of 3 absorbs rounding from
// smooth scaling and blending.
bool near(QRgb pixel, const QColor& expected, int tolerance = 3)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance
        && std::abs(qGreen(pixel) - expected.green()) <= tolerance
        && std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

// Formats a pixel for failure messages. Alpha is shown even though near ignores it.
QString describe(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3, a %4)")
        .arg(qRed(pixel))
        .arg(qGreen(pixel))
        .arg(qBlue(pixel))
        .arg(qAlpha(pixel));
}

// The do/while(false) wrapper makes the macro a single statement, so it can follow an if without
// braces, as several tests do. The pixel is read once into px_ for both the check and the message.
#define EXPECT_PIXEL(image, x, y, colour)                                                       \
    do {                                                                                         \
        const QRgb px_ = (image).pixel((x), (y));                                                \
        QVERIFY2(near(px_, (colour)), qPrintable(QStringLiteral("pixel (%1, %2) is %3, want %4") \
                                                     .arg(x)                                     \
                                                     .arg(y)                                     \
                                                     .arg(describe(px_))                         \
                                                     .arg(describe((colour).rgb()))));           \
    } while (false)

// The first pixel that breaks "`box` holds `inside` up to its corners and the pixels just
// past its four edges hold `around`"; empty when all hold.
QString boxMismatch(const QImage& image, const QRect& box, const QColor& inside,
                    const QColor& around)
{
    // Four probes must hold the inside colour at the corners. Four must hold the outside colour:
    // left of and above the top-left corner, right of and below the bottom-right corner. For
    // QRect(97, 48, 8, 8) the outside probes are (96, 48), (97, 47), (105, 55) and (104, 56).
    const QList<std::pair<QPoint, QColor>> probes{
        {box.topLeft(), inside},           {box.topRight(), inside},
        {box.bottomLeft(), inside},        {box.bottomRight(), inside},
        {box.topLeft() - QPoint(1, 0), around}, {box.topLeft() - QPoint(0, 1), around},
        {box.bottomRight() + QPoint(1, 0), around}, {box.bottomRight() + QPoint(0, 1), around},
    };
    // Returns at the first failing probe, so the message names a single pixel.
    for (const auto& [at, colour] : probes) {
        const QRgb pixel = image.pixel(at);
        if (!near(pixel, colour)) {
            return QStringLiteral("pixel (%1, %2) is %3, want %4")
                .arg(at.x())
                .arg(at.y())
                .arg(describe(pixel), describe(colour.rgb()));
        }
    }
    // An empty string means every probe matched; EXPECT_BOX passes only then.
    return QString();
}

// Same single-statement wrapper as EXPECT_PIXEL; the message is the first failing probe from
// boxMismatch.
#define EXPECT_BOX(image, box, inside, around)                                                   \
    do {                                                                                         \
        const QString mismatch_ = boxMismatch((image), (box), (inside), (around));               \
        QVERIFY2(mismatch_.isEmpty(), qPrintable(mismatch_));                                    \
    } while (false)

// The names' font ("Helvetica Neue", or a sans-serif font where it is missing); measure
// it on the canvas itself (72 dots per inch).
QFont nameFont(int pointSize)
{
    QFont font(QStringLiteral("Helvetica Neue"));
    font.setStyleHint(QFont::SansSerif);
    // Callers measure with QFontMetrics(font, &surface), so point sizes are taken at the canvas's
    // 72 dots per inch, where one point is one pixel.
    font.setPointSize(pointSize);
    return font;
}

// The brightest red channel inside `area`.
int brightestRed(const QImage& image, const QRect& area)
{
    // Both bounds of area are inclusive, and area must lie inside the image.
    int brightest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            brightest = std::max(brightest, qRed(image.pixel(x, y)));
    }
    return brightest;
}

// The largest difference of any channel between two pictures of one size.
int maxDifference(const QImage& a, const QImage& b, const QRect& area)
{
    // Alpha is left out, as in near. The result is 0 only when every colour channel of every pixel
    // in area matches exactly, and area must lie inside both images.
    int worst = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return worst;
}

// `icon` drawn over a plain background, as the canvas should show it.
QImage iconOver(const QImage& icon, const QColor& background)
{
    // The background is filled first and the icon is painted over it with QPainter's default
    // source-over blending. Partly transparent icon pixels then take the mixed colour the canvas
    // should show.
    QImage expected(icon.size(), QImage::Format_ARGB32);
    expected.fill(background);
    QPainter painter(&expected);
    painter.drawImage(0, 0, icon);
    return expected;
}

QImage region(const QImage& image, const QRect& rect)
{
    // The copy keeps the canvas format; converting to ARGB32 matches the format of iconOver's
    // result.
    return image.copy(rect).convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Each private slot is one QtTest case. A slot ending in _data supplies the rows for the slot of
// the same name, and init runs before every case.
class TestCompositor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void initialCanvas();
    void tilesPerLayout_data();
    void tilesPerLayout();
    void newPictureReplacesTheTile_data();
    void newPictureReplacesTheTile();
    void audioIcons();
    void sharedPositionShowsTheGreaterId();
    void otherLayoutDrawsNothing_data();
    void otherLayoutDrawsNothing();
    void speakerSequenceKeepsMarginsBlack();
    void speakerViewOfLeaverShowsCameraOff();
    void namesDrawnInGreyAtTheirBaseline_data();
    void namesDrawnInGreyAtTheirBaseline();
    void specialSpeakerPictureShowsAfterSwitch();
    void joinReplacesSpecialSpeakerInView();
    void shareFitFollowsPictureAndStrip_data();
    void shareFitFollowsPictureAndStrip();
    void nullSharePictureStaysBlackWithoutCursor();
    void invalidateClearsOnlyTheShareArea();
    void partialUpdateMatchesFullRedraw();
    void cursorAtHotSpotAndClipped();
    void farCursorAndUpdateAreHarmless();
    void shareEventsInGridShowAfterSwitch();
    void modelScenarios_data();
    void modelScenarios();
    void unsupportedAudioFrameFails();
    void audioMarksKeepEventTime();
    void overlayShowsElapsedTime_data();
    void overlayShowsElapsedTime();
    void overlayClockTicksAcrossQuietStretch();
    void runsStayWholeWithoutOverlay();
};

// QtTest calls this before each test function and before each data row, so static speaker state
// starts fresh every time.
void TestCompositor::init()
{
    Compositor::forgetSpeakerSize();
}

void TestCompositor::initialCanvas()
{
    Compositor c;
    // A 1920x1080 ARGB32 canvas at 72 dpi, so name fonts given in points map one to one onto
    // pixels.
    QCOMPARE(c.surface().size(), QSize(1920, 1080));
    QCOMPARE(c.surface().format(), QImage::Format_ARGB32);
    QCOMPARE(c.surface().logicalDpiX(), 72);
    QCOMPARE(c.surface().logicalDpiY(), 72);
    EXPECT_PIXEL(c.surface(), 0, 0, QColor(Qt::black));
    EXPECT_PIXEL(c.surface(), 1919, 1079, QColor(Qt::black));
    // With no share picture yet, the area is the full width below a 107-row strip: 107 + 972 =
    // 1080. The target is a 16:9 fit, 972 * 16 / 9 = 1728 wide, centred with (1920 - 1728) / 2 =
    // 96 on each side.
    QCOMPARE(c.currentShareArea(), QRect(0, 107, 1920, 972));
    QCOMPARE(c.targetRect(), QRect(96, 107, 1728, 972));
    // QCOMPARE compares doubles fuzzily; the scale is 972 / 1080 = 0.9.
    QCOMPARE(c.transform().m11(), 0.9);
    QCOMPARE(Recreator::cameraOff.size(), QSize(35, 23));
    QCOMPARE(Recreator::audioOn.size(), QSize(14, 14));
    QCOMPARE(Recreator::audioMuted.size(), QSize(14, 14));
    QVERIFY(Recreator::cameraOff.hasAlphaChannel());
}

// Rows list the tiles for a, b and c at positions 0, 1 and 2. The grid has 936x527 tiles with
// 4-pixel gaps (20 + 936 + 4 = 960, 13 + 527 + 4 = 544). The top strip has 174x98 tiles 178 apart;
// the side strip has 316x177 tiles at x 1604, 181 apart.
void TestCompositor::tilesPerLayout_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("stripOnTop");
    QTest::addColumn<QList<QRect>>("tiles");   // of participants a (16:9), b (4:3), c (off)

    QTest::newRow("grid") << 0 << true
                          << QList<QRect>{QRect(20, 13, 936, 527), QRect(960, 13, 936, 527),
                                          QRect(20, 544, 936, 527)};
    QTest::newRow("screen share, strip on top")
        << 1 << true
        << QList<QRect>{QRect(697, 4, 174, 98), QRect(875, 4, 174, 98), QRect(1053, 4, 174, 98)};
    QTest::newRow("screen share, strip at the side")
        << 1 << false
        << QList<QRect>{QRect(1604, 4, 316, 177), QRect(1604, 185, 316, 177),
                        QRect(1604, 366, 316, 177)};
    // In the speaker layout the strip tiles are the same as the screen-share strip on top.
    QTest::newRow("speaker")
        << 2 << true
        << QList<QRect>{QRect(697, 4, 174, 98), QRect(875, 4, 174, 98), QRect(1053, 4, 174, 98)};
}

void TestCompositor::tilesPerLayout()
{
    QFETCH(int, layout);
    QFETCH(bool, stripOnTop);
    QFETCH(QList<QRect>, tiles);

    Compositor c;
    // The layout comes first, so every later event draws straight into that layout's tiles.
    c.apply(layoutChange(layout, stripOnTop));
    c.apply(join("a"));
    c.apply(join("b"));
    c.apply(join("c"));
    // a keeps position 0, which it got at the join.
    c.apply(position("b", 1));
    c.apply(position("c", 2));
    const QImage wide = Pictures::solid(QSize(1280, 720), kRed);
    const QImage standard = Pictures::solid(QSize(640, 480), kGreen);
    c.apply(camera("a", wide));
    c.apply(camera("b", standard));
    c.apply(camera("c", Pictures::solid(QSize(640, 480), kBlue)));
    // c gets a blue picture first, so this must remove it: its tile must show the camera-off view
    // and no blue.
    c.apply(cameraOff("c"));
    const QImage& s = c.surface();

    const QList<QImage> pictures{wide, standard};
    const QList<QColor> colours{kRed, kGreen};
    for (int i = 0; i < 2; ++i) {
        const QRect tile = tiles[i];
        // For b in the grid, 640x480 into 936x527 gives 527 * 640 / 480 = 702 columns by 527 rows,
        // starting (936 - 702) / 2 = 117 right of 960, at 1077. The 16:9 picture, 527 * 1280 / 720
        // = 936 wide, fills its tile.
        const QSize scaled = pictures[i].size().scaled(tile.size(), Qt::KeepAspectRatio);
        // The picture is centred across the tile but placed at its top; every fit used here fills
        // the tile's height.
        const QRect picture(tile.left() + (tile.width() - scaled.width()) / 2, tile.top(),
                            scaled.width(), scaled.height());
        // barTop to tile.bottom() is 17 rows.
        const int barTop = tile.bottom() - 16;
        // The picture above the name bar holds the colour, corner to corner.
        EXPECT_PIXEL(s, picture.left(), picture.top(), colours[i]);
        EXPECT_PIXEL(s, picture.right(), picture.top(), colours[i]);
        EXPECT_PIXEL(s, picture.left(), barTop - 1, colours[i]);
        EXPECT_PIXEL(s, picture.right(), barTop - 1, colours[i]);
        EXPECT_PIXEL(s, picture.center().x(), picture.center().y(), colours[i]);
        // The name bar: the bottom 17 rows, darkened (away from the name on the left).
        EXPECT_PIXEL(s, tile.center().x(), barTop, darkened(colours[i]));
        EXPECT_PIXEL(s, tile.center().x(), tile.bottom(), darkened(colours[i]));
        EXPECT_PIXEL(s, picture.right(), tile.bottom(), darkened(colours[i]));
        // Beside a narrower picture the tile is black.
        if (picture.left() > tile.left()) {
            EXPECT_PIXEL(s, tile.left(), tile.top(), QColor(Qt::black));
            EXPECT_PIXEL(s, picture.left() - 1, tile.top() + 10, QColor(Qt::black));
            EXPECT_PIXEL(s, picture.right() + 1, tile.top() + 10, QColor(Qt::black));
            EXPECT_PIXEL(s, tile.right(), tile.top(), QColor(Qt::black));
        }
        // One pixel outside the tile is black.
        EXPECT_PIXEL(s, tile.left() - 1, tile.center().y(), QColor(Qt::black));
        EXPECT_PIXEL(s, tile.center().x(), tile.top() - 1, QColor(Qt::black));
        // The grid's right column ends at x 1895, so 1896 is still on the canvas. The side strip
        // ends at 1919, the last column, where there is nothing to probe.
        if (tile.right() + 1 < s.width())
            EXPECT_PIXEL(s, tile.right() + 1, tile.center().y(), QColor(Qt::black));
    }

    // Camera off: grey fill, the camera-off picture in the middle, no name bar.
    const QRect off = tiles[2];
    EXPECT_PIXEL(s, off.left(), off.top(), kCameraOffGrey);
    EXPECT_PIXEL(s, off.right(), off.top(), kCameraOffGrey);
    EXPECT_PIXEL(s, off.right(), off.bottom(), kCameraOffGrey);
    EXPECT_PIXEL(s, off.center().x(), off.bottom(), kCameraOffGrey);
    // Centring with integer halves: for the grid tile (20, 544, 936, 527), the icon's top-left is
    // (20 + 468 - 17, 544 + 263 - 11) = (471, 796).
    const QPoint iconAt(off.left() + off.width() / 2 - 35 / 2, off.top() + off.height() / 2 - 23 / 2);
    // A difference of 0 means the icon over plain grey matches exactly, so no name bar or other
    // drawing touches that place.
    QCOMPARE(maxDifference(region(s, QRect(iconAt, QSize(35, 23))),
                           iconOver(Recreator::cameraOff, kCameraOffGrey), QRect(0, 0, 35, 23)),
             0);
    EXPECT_PIXEL(s, off.left() - 1, off.center().y(), QColor(Qt::black));

    // Audio icons: 5 pixels in from the tile's right edge, 2 above its bottom edge, over
    // the name bar; none where the audio is not shown.
    c.apply(audio("a", true, false));
    c.apply(audio("b", true, true));
    c.apply(audio("c", false, true));
    const QList<QImage> icons{Recreator::audioOn, Recreator::audioMuted};
    // The 16:9 picture fills its tile; beside the narrower 4:3 one the tile is black.
    const QList<QColor> underIcon{darkened(kRed), QColor(Qt::black)};
    for (int i = 0; i < 2; ++i) {
        const QRect tile = tiles[i];
        // For the grid tile (20, 13, 936, 527) the right edge is 955, so the icon covers x 937 to
        // 950 and rows 524 to 537. That leaves 5 columns and 2 rows of bar beyond it.
        const QRect icon(tile.right() - 5 - 13, tile.bottom() - 2 - 13, 14, 14);
        QCOMPARE(maxDifference(region(s, icon), iconOver(icons[i], underIcon[i]),
                               QRect(0, 0, 14, 14)),
                 0);
    }
    // c's audio is not shown, so the place where its icon would sit must stay pure camera-off
    // grey.
    const QRect noIcon(off.right() - 5 - 13, off.bottom() - 2 - 13, 14, 14);
    QCOMPARE(maxDifference(region(s, noIcon), Pictures::solid(QSize(14, 14), kCameraOffGrey),
                           QRect(0, 0, 14, 14)),
             0);
}

void TestCompositor::newPictureReplacesTheTile_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("alpha");
    // A VP8 picture is opaque ARGB32, a JPEG one RGB32; a half-transparent one shows black
    // under it, never the picture before.
    QTest::newRow("opaque ARGB32") << int(QImage::Format_ARGB32) << 255;
    QTest::newRow("RGB32") << int(QImage::Format_RGB32) << 255;
    QTest::newRow("half-transparent ARGB32") << int(QImage::Format_ARGB32) << 128;
}

// A new picture of another aspect ratio in the same tile must clear what the old one left before
// it is drawn.
void TestCompositor::newPictureReplacesTheTile()
{
    QFETCH(int, format);
    QFETCH(int, alpha);
    Compositor c;
    c.apply(layoutChange(0, true));
    c.apply(join("a"));
    c.apply(camera("a", Pictures::solid(QSize(1280, 720), kRed)));
    // The format arrives from the row as an int and is cast back to QImage::Format.
    QImage standard(QSize(640, 480), QImage::Format(format));
    standard.fill(QColor(0, 255, 0, alpha));
    c.apply(camera("a", standard));

    const QImage& s = c.surface();
    // Green at alpha 128 over black blends to about (0, 128, 0), within near's tolerance.
    const QColor picture = alpha == 255 ? kGreen : QColor(0, 128, 0);
    const int row = 300;
    int greenFrom = -1, greenTo = -1;
    // Scans all of row 300, which crosses the tile above its name bar. No pixel may keep red from
    // the first picture, and the green run gives the new picture's extent.
    for (int x = 0; x < s.width(); ++x) {
        const QRgb px = s.pixel(x, row);
        QVERIFY2(qRed(px) == 0, qPrintable(QStringLiteral("red left at (%1, %2): %3").arg(x).arg(row).arg(describe(px))));
        if (qGreen(px) > 0) {
            if (greenFrom < 0)
                greenFrom = x;
            greenTo = x;
        }
    }
    // The 4:3 picture sits in the middle of the grid's one tile, with black on both sides
    // where the 16:9 one was.
    QVERIFY(greenFrom > 100 && greenTo < s.width() - 100);
    EXPECT_PIXEL(s, (greenFrom + greenTo) / 2, row, picture);
    EXPECT_PIXEL(s, greenFrom - 1, row, QColor(Qt::black));
    EXPECT_PIXEL(s, greenTo + 1, row, QColor(Qt::black));
}

void TestCompositor::audioIcons()
{
    // No layout change is sent, so this also relies on the compositor starting in the grid.
    Compositor c;
    c.apply(join("a"));
    c.apply(join("b"));
    c.apply(join("c"));
    c.apply(position("b", 1));
    c.apply(position("c", 2));
    c.apply(camera("a", Pictures::solid(QSize(1280, 720), kRed)));
    c.apply(camera("b", Pictures::solid(QSize(1280, 720), kBlue)));
    c.apply(audio("a", true, false));
    c.apply(audio("b", true, true));
    c.apply(audio("c", false, true));
    const QImage& s = c.surface();

    // Grid of three: tiles of 936x527; the icon sits 5 from the right, 2 above the bottom.
    const QRect a(20, 13, 936, 527);
    const QRect b(960, 13, 936, 527);
    const QRect cTile(20, 544, 936, 527);
    // The same placement as in tilesPerLayout, written from left and width: 20 + 936 - 14 - 5 =
    // 937.
    auto iconRect = [](const QRect& tile) {
        return QRect(tile.left() + tile.width() - 14 - 5, tile.top() + tile.height() - 2 - 14, 14, 14);
    };
    QCOMPARE(maxDifference(region(s, iconRect(a)), iconOver(Recreator::audioOn, darkened(kRed)),
                           QRect(0, 0, 14, 14)),
             0);
    QCOMPARE(maxDifference(region(s, iconRect(b)),
                           iconOver(Recreator::audioMuted, darkened(kBlue)), QRect(0, 0, 14, 14)),
             0);
    // Guards against the two icons being one picture, which would let the muted check pass with
    // the wrong icon.
    QVERIFY(Recreator::audioOn != Recreator::audioMuted);
    // No icon when the audio is not shown: the camera-off grey is untouched there.
    const QRect none = iconRect(cTile);
    // Every pixel of the 14x14 place is checked, not only its corners.
    for (int y = none.top(); y <= none.bottom(); ++y) {
        for (int x = none.left(); x <= none.right(); ++x)
            EXPECT_PIXEL(s, x, y, kCameraOffGrey);
    }
    // The bar right of the icon is plain.
    EXPECT_PIXEL(s, a.right() - 2, a.bottom() - 8, darkened(kRed));
}

void TestCompositor::sharedPositionShowsTheGreaterId()
{
    Compositor c;
    // b joins before a, so the colour that ends up on top cannot come from join order.
    c.apply(join("b"));
    c.apply(join("a"));
    c.apply(camera("a", Pictures::solid(QSize(1280, 720), kRed)));
    c.apply(camera("b", Pictures::solid(QSize(1280, 720), kGreen)));
    const QImage& s = c.surface();
    // Both at position 0 of a grid of two: a full redraw draws "b" after "a".
    const QPoint inTile(490, 400);
    // An audio status for an unknown id changes no participant but still forces a full redraw.
    // That redraw must end with b's green, b being the greater id.
    c.apply(audio("nobody", false, false));
    EXPECT_PIXEL(s, inTile.x(), inTile.y(), kGreen);
    // Two participants make a two-cell grid, but both sit at position 0, so the second cell keeps
    // its black.
    EXPECT_PIXEL(s, 964 + 470, 400, QColor(Qt::black));   // the second cell stays empty
    // A camera picture draws its own tile over the canvas as it stands.
    c.apply(camera("a", Pictures::solid(QSize(1280, 720), kRed)));
    EXPECT_PIXEL(s, inTile.x(), inTile.y(), kRed);
    c.apply(audio("nobody", false, false));
    EXPECT_PIXEL(s, inTile.x(), inTile.y(), kGreen);
}

void TestCompositor::otherLayoutDrawsNothing_data()
{
    QTest::addColumn<int>("layout");
    QTest::newRow("3") << 3;
    QTest::newRow("5") << 5;
    QTest::newRow("negative") << -1;
}

// Layouts outside 0 to 2 blank the whole canvas, including the tile, speaker view and share
// picture drawn before.
void TestCompositor::otherLayoutDrawsNothing()
{
    QFETCH(int, layout);
    Compositor c;
    c.apply(join("a"));
    c.apply(camera("a", Pictures::solid(QSize(1280, 720), kRed)));
    c.apply(speaker("a"));
    c.apply(sharePicture(Pictures::solid(QSize(1920, 1080), kYellow)));
    c.apply(layoutChange(layout));
    QCOMPARE(c.currentLayout(), layout);
    // QImage equality compares size, format and pixels, so the reference is an ARGB32 image of the
    // canvas size.
    QImage black(c.surface().size(), QImage::Format_ARGB32);
    black.fill(Qt::black);
    QCOMPARE(c.surface(), black);
    // A camera picture in that layout draws nothing either.
    c.apply(camera("a", Pictures::solid(QSize(1280, 720), kGreen)));
    // Neither a new picture nor camera off draws a tile in such a layout.
    c.apply(cameraOff("a"));
    QCOMPARE(c.surface(), black);
}

void TestCompositor::speakerSequenceKeepsMarginsBlack()
{
    Compositor c;
    c.apply(join("s", "Speaker"));
    // The speaker is a participant here, so the view takes its pictures from that participant's
    // camera events.
    c.apply(speaker("s", "Speaker"));
    c.apply(layoutChange(2));
    const QImage& s = c.surface();
    // The speaker view uses the same area as the screen share with the strip on top: 1728x972 from
    // (96, 107).
    const QRect area(96, 107, 1728, 972);
    const int row = 300;   // well above the name bar

    // 16:9 fills the whole area.
    c.apply(camera("s", Pictures::solid(QSize(1280, 720), kBlue)));
    EXPECT_PIXEL(s, area.left(), area.top(), kBlue);
    EXPECT_PIXEL(s, area.right(), row, kBlue);
    // The view has a name bar too, so its bottom row reads as darkened blue.
    EXPECT_PIXEL(s, area.center().x(), area.bottom(), darkened(kBlue));
    EXPECT_PIXEL(s, area.left() - 1, row, QColor(Qt::black));
    EXPECT_PIXEL(s, area.right() + 1, row, QColor(Qt::black));

    // 4:3 is 1296 wide: black margins of 216 on either side.
    auto expectStandard = [&](const QColor& colour) {
        EXPECT_PIXEL(s, area.left(), row, QColor(Qt::black));
        EXPECT_PIXEL(s, area.left() + 215, row, QColor(Qt::black));
        EXPECT_PIXEL(s, area.left() + 216, row, colour);
        EXPECT_PIXEL(s, area.left() + 216 + 1295, row, colour);
        EXPECT_PIXEL(s, area.left() + 216 + 1296, row, QColor(Qt::black));
        EXPECT_PIXEL(s, area.right(), area.top(), QColor(Qt::black));
        EXPECT_PIXEL(s, area.left() + 216, area.top(), colour);
    };
    // This follows a 16:9 picture, so the blue outside the 1296 columns must have been cleared.
    c.apply(camera("s", Pictures::solid(QSize(640, 480), kYellow)));
    expectStandard(kYellow);

    // Camera off: the grey view over the whole area.
    c.apply(cameraOff("s"));
    EXPECT_PIXEL(s, area.left(), area.top(), kCameraOffGrey);
    EXPECT_PIXEL(s, area.left() + 10, row, kCameraOffGrey);
    EXPECT_PIXEL(s, area.right(), area.bottom(), kCameraOffGrey);

    // The same 4:3 size again: no grey may stay in the margins.
    c.apply(camera("s", Pictures::solid(QSize(640, 480), kGreen)));
    expectStandard(kGreen);
    EXPECT_PIXEL(s, area.left(), area.bottom(), QColor(Qt::black));

    // Two pictures of one size in a row are drawn over each other, not cleared.
    QImage halfTransparent(640, 480, QImage::Format_ARGB32);
    halfTransparent.fill(Qt::transparent);
    c.apply(camera("s", halfTransparent));
    EXPECT_PIXEL(s, area.left() + 216, row, kGreen);
}

void TestCompositor::speakerViewOfLeaverShowsCameraOff()
{
    Compositor c;
    c.apply(layoutChange(2));
    c.apply(join("s", "Speaker"));
    c.apply(speaker("s", "Speaker"));
    c.apply(camera("s", Pictures::solid(QSize(1280, 720), kBlue)));
    // The active speaker leaves. It becomes the special speaker with the same name but no picture,
    // so the view shows camera off.
    c.apply(leave("s"));
    QCOMPARE(c.model(), QStringLiteral("|s:Speaker:off|s"));
    const QImage& s = c.surface();
    EXPECT_PIXEL(s, 96, 107, kCameraOffGrey);
    EXPECT_PIXEL(s, 1823, 1078, kCameraOffGrey);
    // The camera-off picture sits above the middle of the area, shifted up by the text.
    const int bh = QFontMetrics(nameFont(35), &s).boundingRect(QStringLiteral("Speaker")).height();
    // 960 = 96 + 1728 / 2 and 593 = 107 + 972 / 2 are the view's centre. The icon rises by the
    // text height plus 5 so the name fits under it.
    const QPoint iconAt(960 - 35 / 2, 593 - bh - 23 / 2 - 5);
    QCOMPARE(maxDifference(region(s, QRect(iconAt, QSize(35, 23))),
                           iconOver(Recreator::cameraOff, kCameraOffGrey), QRect(0, 0, 35, 23)),
             0);
    // Its camera picture (special speaker) draws in the view again.
    c.apply(camera("s", Pictures::solid(QSize(1280, 720), kRed)));
    EXPECT_PIXEL(s, 96, 107, kRed);
    // A strip tile is not drawn for someone who left.
    EXPECT_PIXEL(s, 960, 50, QColor(Qt::black));
}

void TestCompositor::namesDrawnInGreyAtTheirBaseline_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("speaking");
    QTest::addColumn<QPoint>("baseline");
    QTest::addColumn<QColor>("background");
    QTest::newRow("grid tile, camera off")
        << 0 << false << QPoint(20 + 5, 13 + 1058 - 2) << kCameraOffGrey;
    QTest::newRow("strip tile, camera off")
        << 2 << false << QPoint(875 + 5, 4 + 98 - 2) << kCameraOffGrey;
    QTest::newRow("speaker view over a black picture")
        << 2 << true << QPoint(96 + 5, 1078 - 1) << QColor(Qt::black);
}

void TestCompositor::namesDrawnInGreyAtTheirBaseline()
{
    QFETCH(int, layout);
    QFETCH(bool, speaking);
    QFETCH(QPoint, baseline);
    QFETCH(QColor, background);
    const QString name = QStringLiteral("Hill Mill");
    Compositor c;
    c.apply(layoutChange(layout));
    c.apply(join("a", name));
    if (speaking) {
        c.apply(speaker("a", name));
        // A black picture keeps the darkened name bar black, so the background around the name is
        // (0, 0, 0).
        c.apply(camera("a", Pictures::solid(QSize(1280, 720), Qt::black)));
    }
    const QImage& s = c.surface();
    // boundingRect is relative to the baseline origin, so translating it by the baseline gives the
    // text's box on the canvas.
    const QRect text = QFontMetrics(nameFont(15), &s).boundingRect(name).translated(baseline);
    // Inside the text's box the strokes reach the name colour; around it the background
    // is untouched.
    const int brightest = brightestRed(s, text.adjusted(-1, -1, 1, 1));
    QVERIFY2(std::abs(brightest - 179) <= 3, qPrintable(QString::number(brightest)));
    // Eight columns starting 3 past the text box must hold exactly the background's red, so
    // nothing else is drawn right of the name.
    const QRect beyond(text.right() + 3, text.top(), 8, text.height());
    QCOMPARE(brightestRed(s, beyond), background.red());
    EXPECT_PIXEL(s, text.left() - 3, text.center().y(), background);
}

void TestCompositor::specialSpeakerPictureShowsAfterSwitch()
{
    Compositor c;
    c.apply(speaker("z", "Zed"));
    // A deep copy of the whole canvas, taken before the camera event.
    const QImage before = c.surface().copy();
    // In the grid the special speaker's picture is kept without being drawn.
    c.apply(camera("z", Pictures::solid(QSize(1280, 720), kRed)));
    QCOMPARE(c.surface(), before);
    // Screen share with no share picture shows black where the picture would be.
    c.apply(layoutChange(1));
    EXPECT_PIXEL(c.surface(), 960, 500, QColor(Qt::black));   // the share picture is black
    c.apply(layoutChange(2));
    const QImage& s = c.surface();
    // A 16:9 picture fills the view, so both corners are red.
    EXPECT_PIXEL(s, 96, 107, kRed);
    EXPECT_PIXEL(s, 1823, 900, kRed);
    EXPECT_PIXEL(s, 960, 50, QColor(Qt::black));   // no participants: the strip is empty
    // Column 95 lies just left of the view.
    EXPECT_PIXEL(s, 95, 500, QColor(Qt::black));
}

void TestCompositor::joinReplacesSpecialSpeakerInView()
{
    Compositor c;
    c.apply(layoutChange(2));
    c.apply(speaker("z", "Zed"));
    c.apply(camera("z", Pictures::solid(QSize(1280, 720), kRed)));
    const QImage& s = c.surface();
    EXPECT_PIXEL(s, 96, 107, kRed);
    // The speaker joins: the redraw shows the new participant's camera-off view, and its
    // camera-off tile in the strip.
    c.apply(join("z", "Zoe"));
    // The join takes over the special speaker's id and the speaker id stays z, so the view now
    // follows the participant.
    QCOMPARE(c.model(), QStringLiteral("z:Zoe:0:0:0:off|-|z"));
    EXPECT_PIXEL(s, 96, 107, kCameraOffGrey);
    EXPECT_PIXEL(s, 1823, 1078, kCameraOffGrey);
    // The strip tile must be grey exactly up to its edges, with black just outside.
    EXPECT_BOX(s, QRect(875, 4, 174, 98), kCameraOffGrey, QColor(Qt::black));
    // Its camera pictures now draw the tile and the view.
    c.apply(camera("z", Pictures::solid(QSize(1280, 720), kGreen)));
    EXPECT_PIXEL(s, 96, 107, kGreen);
    EXPECT_PIXEL(s, 875, 4, kGreen);
}

void TestCompositor::shareFitFollowsPictureAndStrip_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("stripOnTop");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("target");
    QTest::newRow("1920x1080, strip on top")
        << QSize(1920, 1080) << true << QRect(0, 107, 1920, 972) << QRect(96, 107, 1728, 972);
    QTest::newRow("1920x1080, strip at the side")
        << QSize(1920, 1080) << false << QRect(0, 0, 1600, 900) << QRect(0, 0, 1600, 900);
    QTest::newRow("1280x1024, strip on top")
        << QSize(1280, 1024) << true << QRect(0, 107, 1920, 972) << QRect(352, 107, 1215, 972);
    QTest::newRow("1280x1024, strip at the side")
        << QSize(1280, 1024) << false << QRect(0, 0, 1600, 900) << QRect(237, 0, 1125, 900);
}

void TestCompositor::shareFitFollowsPictureAndStrip()
{
    QFETCH(QSize, picture);
    QFETCH(bool, stripOnTop);
    QFETCH(QRect, area);
    QFETCH(QRect, target);

    Compositor c;
    c.apply(layoutChange(1, stripOnTop));
    c.apply(sharePicture(Pictures::solid(picture, kYellow)));
    QCOMPARE(c.currentShareArea(), area);
    QCOMPARE(c.targetRect(), target);
    const QImage& s = c.surface();
    EXPECT_PIXEL(s, target.left(), target.top(), kYellow);
    EXPECT_PIXEL(s, target.right(), target.bottom(), kYellow);
    // Black columns exist only where the picture is narrower than its area.
    if (target.left() > area.left())
        EXPECT_PIXEL(s, target.left() - 1, target.center().y(), QColor(Qt::black));
    if (target.right() < area.right())
        EXPECT_PIXEL(s, target.right() + 1, target.center().y(), QColor(Qt::black));
    // One row outside the area: above it when it starts below the strip, below it when it starts
    // at row 0.
    EXPECT_PIXEL(s, target.center().x(), area.top() - 1 < 0 ? area.bottom() + 1 : area.top() - 1,
                 QColor(Qt::black));

    // Back to the grid and again into screen share with the other strip: it moves.
    c.apply(layoutChange(0));
    // Going back to the grid keeps the last share area rather than resetting it.
    QCOMPARE(c.currentShareArea(), area);
    c.apply(layoutChange(1, !stripOnTop));
    // The other strip side moves the area and target; switching back restores the original fit.
    QVERIFY(c.currentShareArea() != area);
    QVERIFY(c.targetRect() != target);
    c.apply(layoutChange(1, stripOnTop));
    QCOMPARE(c.targetRect(), target);
}

void TestCompositor::nullSharePictureStaysBlackWithoutCursor()
{
    Compositor c;
    c.apply(layoutChange(1));
    c.apply(sharePicture(Pictures::solid(QSize(1920, 1080), kYellow)));
    QPixmap arrow(8, 8);
    arrow.fill(kMagenta);
    c.apply(cursorPicture(arrow, 0, 0));
    c.apply(cursorAt(100, 100));
    // Hot spot (0, 0) at (100, 100) maps to (96 + 90, 107 + 90) at scale 0.9; one pixel further in
    // lies inside the scaled 8x8 cursor.
    EXPECT_PIXEL(c.surface(), 96 + 91, 107 + 91, kMagenta);

    // Both kinds of empty picture are tried in turn on one compositor; the second starts from the
    // state the first left.
    for (const Event& broken : {shareVideo(QImage()), sharePicture(QImage())}) {
        c.apply(broken);
        const QTransform t = c.transform();
        // A 0 x 0 picture gives no size to scale from, yet the transform must still hold finite
        // numbers.
        QVERIFY(std::isfinite(t.m11()) && std::isfinite(t.m22()));
        QVERIFY(std::isfinite(t.dx()) && std::isfinite(t.dy()));
        QVERIFY(c.targetRect().isEmpty());
        // The whole share area is black: neither the old picture nor the cursor remain.
        QImage area = c.surface().copy(QRect(0, 107, 1920, 972));
        QImage black(area.size(), area.format());
        black.fill(Qt::black);
        QCOMPARE(area, black);
        // A cursor move and a partial update after that must leave the area black as well.
        c.apply(cursorAt(200, 200));
        c.apply(shareUpdate(Pictures::solid(QSize(10, 10), kRed), QRect(0, 0, 10, 10)));
        QCOMPARE(c.surface().copy(QRect(0, 107, 1920, 972)), black);
        c.apply(layoutChange(1));   // a full redraw too
        QCOMPARE(c.surface().copy(QRect(0, 107, 1920, 972)), black);
    }
}

void TestCompositor::invalidateClearsOnlyTheShareArea()
{
    Compositor c;
    c.apply(layoutChange(1));
    c.apply(join("a"));
    c.apply(camera("a", Pictures::solid(QSize(1280, 720), kRed)));
    c.apply(sharePicture(Pictures::solid(QSize(1920, 1080), kYellow)));
    const QImage& s = c.surface();
    EXPECT_PIXEL(s, 960, 500, kYellow);
    c.clearShareArea();
    const QImage area = s.copy(QRect(0, 107, 1920, 972));
    QImage black(area.size(), area.format());
    black.fill(Qt::black);
    QCOMPARE(area, black);
    // The strip above the share area keeps a's red tile; (955, 44) lies inside the single strip
    // tile at (875, 4).
    EXPECT_PIXEL(s, 875 + 80, 4 + 40, kRed);   // the strip keeps its tile
}

void TestCompositor::partialUpdateMatchesFullRedraw()
{
    // Checkerboard and quadrant patterns give edges that a misplaced or wrongly scaled patch would
    // reveal.
    const QImage base = Pictures::checkerboard(QSize(1280, 1024), kBlue, kYellow, 64);
    const QImage patch = Pictures::quadrants(QSize(400, 300), kRed, kGreen, kMagenta, Qt::cyan);
    // 333 and 211 are not multiples of 64, so the patch edges do not line up with the checkerboard
    // squares.
    const QRect at(333, 211, 400, 300);
    // whole is the share picture as it should look after the patch, drawn once at full size.
    QImage whole = base.copy();
    {
        QPainter painter(&whole);
        painter.drawImage(at, patch);
    }

    Compositor partial;
    partial.apply(layoutChange(1));
    partial.apply(sharePicture(base));
    partial.apply(shareUpdate(patch, at));

    Compositor full;
    full.apply(layoutChange(1));
    full.apply(sharePicture(whole));

    const QRect target = full.targetRect();
    // Both pictures are 1280x1024, so both compositors must fit them identically.
    QCOMPARE(partial.targetRect(), target);
    // Smooth scaling of a part may differ from scaling the whole along the part's edge;
    // away from it the two agree closely.
    QTransform t = full.transform();
    // The patch mapped onto the canvas and widened to whole pixels.
    const QRect patchOnCanvas = t.mapRect(QRectF(at)).toAlignedRect();
    const QRect inner = patchOnCanvas.adjusted(2, 2, -2, -2);
    QVERIFY(maxDifference(partial.surface(), full.surface(), inner) <= 2);
    // Along the patch edge only a loose bound of 128 holds.
    QVERIFY(maxDifference(partial.surface(), full.surface(), patchOnCanvas) <= 128);
    // Outside the patch nothing changed.
    const QRect above(target.left(), target.top(), target.width(), patchOnCanvas.top() - target.top() - 2);
    QVERIFY(maxDifference(partial.surface(), full.surface(), above) <= 2);
    // The patch's top-left quadrant is red, and 5 pixels inside it is clear of any edge blending.
    EXPECT_PIXEL(partial.surface(), inner.left() + 5, inner.top() + 5, kRed);
}

void TestCompositor::cursorAtHotSpotAndClipped()
{
    Compositor c;
    // A 1600x900 share picture with the strip at the side is drawn 1:1 at (0, 0).
    c.apply(layoutChange(1, false));
    c.apply(sharePicture(Pictures::solid(QSize(1600, 900), kBlue)));
    // 1600x900 is exactly the side area, so the scale is 1 and the target sits at the origin.
    QCOMPARE(c.targetRect(), QRect(0, 0, 1600, 900));
    QPixmap arrow(8, 8);
    arrow.fill(kMagenta);
    c.apply(cursorPicture(arrow, 3, 2));
    const QImage& s = c.surface();
    // Not drawn before a position is known.
    EXPECT_PIXEL(s, 0, 0, kBlue);

    c.apply(cursorAt(100, 50));
    // Hot spot (3, 2) at (100, 50) puts the top-left at (97, 48), so the box runs to (104, 55).
    EXPECT_BOX(s, QRect(97, 48, 8, 8), kMagenta, kBlue);

    // Moving it restores the old place from the share picture.
    c.apply(cursorAt(1598, 898));
    EXPECT_PIXEL(s, 97, 48, kBlue);
    EXPECT_PIXEL(s, 104, 55, kBlue);
    // Clipped to the shared picture: nothing lands on the strip or below.
    EXPECT_PIXEL(s, 1595, 896, kMagenta);
    EXPECT_PIXEL(s, 1599, 899, kMagenta);
    EXPECT_PIXEL(s, 1600, 899, QColor(Qt::black));
    EXPECT_PIXEL(s, 1599, 900, QColor(Qt::black));
    EXPECT_PIXEL(s, 1602, 903, QColor(Qt::black));

    // A new cursor picture with a new hot spot replaces the old one at the same position.
    QPixmap dot(4, 4);
    dot.fill(kRed);
    // The position moves first, with the old arrow, whose top-left is then at (397, 398).
    c.apply(cursorAt(400, 400));
    // The new picture with hot spot (0, 0) must erase the old arrow and put its own top-left at
    // (400, 400).
    c.apply(cursorPicture(dot, 0, 0));
    EXPECT_PIXEL(s, 397, 398, kBlue);   // the old picture's corner is gone
    EXPECT_BOX(s, QRect(400, 400, 4, 4), kRed, kBlue);
    EXPECT_PIXEL(s, 404, 404, kBlue);

    // Scaled with the picture: the strip on top scales by 1728 / 1600.
    c.apply(layoutChange(1, true));
    QCOMPARE(c.targetRect(), QRect(96, 107, 1728, 972));
    const QPointF corner = c.transform().map(QPointF(400, 400));
    // Two pixels in from the mapped corner is inside the roughly 4.3-pixel scaled dot.
    EXPECT_PIXEL(s, int(corner.x()) + 2, int(corner.y()) + 2, kRed);
}

void TestCompositor::farCursorAndUpdateAreHarmless()
{
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    Compositor c;
    c.apply(layoutChange(1));
    c.apply(sharePicture(Pictures::solid(QSize(1920, 1080), kBlue)));
    const QImage before = c.surface().copy();
    QPixmap arrow(8, 8);
    arrow.fill(kMagenta);
    // Hot spots and positions at both ends of the int range must leave the canvas exactly as it
    // was.
    c.apply(cursorPicture(arrow, kMax, kMin));
    c.apply(cursorAt(kMin, kMax));
    c.apply(cursorAt(kMax, kMax));
    c.apply(cursorPicture(arrow, kMin, kMin));
    c.apply(cursorAt(kMin, kMax));
    QCOMPARE(c.surface(), before);
    // Position minus hot spot is what counts, even at the ends of the int range.
    c.apply(cursorAt(kMin + 100, kMin + 50));
    const QPointF corner = c.transform().map(QPointF(100, 50));
    // Three pixels in from the mapped corner lies inside the arrow scaled by 0.9.
    EXPECT_PIXEL(c.surface(), int(corner.x()) + 3, int(corner.y()) + 3, kMagenta);
    // Moving away must restore every pixel the cursor covered, including the blended pixels at its
    // scaled edges.
    c.apply(cursorAt(kMin, kMax));
    // No trace of the cursor stays behind at the scaled edges.
    QCOMPARE(c.surface(), before);

    ScreenshareFrame far;
    far.x = kMax;
    far.y = kMax;
    far.width = kMax;
    far.height = kMax;
    far.image = Pictures::solid(QSize(8, 8), kRed);
    // An update whose origin and size sit at the top of the int range; the 8x8 image fills only
    // part of it.
    c.apply(makeEvent(HeaderType::ScreenshareUpdate, far));
    far.x = kMin;
    far.y = kMin;
    far.width = 16;
    far.height = 16;
    // An update from the bottom of the int range with a 16x16 size must draw nothing either.
    c.apply(makeEvent(HeaderType::ScreenshareUpdate, far));
    QCOMPARE(c.surface(), before);

    // Tiles at extreme positions are simply off the canvas.
    c.apply(layoutChange(0));
    // The empty grid, to compare against once a's tile has moved away.
    const QImage grid = c.surface().copy();
    c.apply(join("a"));
    c.apply(camera("a", Pictures::solid(QSize(1280, 720), kRed)));
    // a's red tile was drawn at position 0. After the move the canvas equals the empty grid, so
    // the old tile is cleared and no new one is visible.
    c.apply(position("a", kMax));
    QCOMPARE(c.surface(), grid);
    c.apply(position("a", kMin));
    QCOMPARE(c.surface(), grid);
    c.apply(position("a", 4));   // row 4 of a one-column grid: below the canvas
    QCOMPARE(c.surface(), grid);
    c.apply(layoutChange(2));
    c.apply(position("a", kMax));
    // In the speaker layout a strip tile at an extreme position leaves the strip's middle black.
    EXPECT_PIXEL(c.surface(), 960, 50, QColor(Qt::black));
}

void TestCompositor::shareEventsInGridShowAfterSwitch()
{
    Compositor c;
    const QImage before = c.surface().copy();
    QPixmap arrow(10, 10);
    arrow.fill(kMagenta);
    c.apply(sharePicture(Pictures::solid(QSize(1920, 1080), Qt::cyan)));
    c.apply(cursorPicture(arrow, 0, 0));
    c.apply(cursorAt(1000, 500));
    c.apply(shareUpdate(Pictures::solid(QSize(100, 100), kRed), QRect(0, 0, 100, 100)));
    // In the grid the share events draw nothing, but the fit is already worked out from the
    // picture.
    QCOMPARE(c.surface(), before);
    QCOMPARE(c.targetRect(), QRect(96, 107, 1728, 972));

    c.apply(layoutChange(1));
    const QImage& s = c.surface();
    EXPECT_PIXEL(s, 960, 300, QColor(Qt::cyan));
    // The 100x100 update at the origin scales to 90x90 from (96, 107); 96 + 45 is its middle.
    EXPECT_PIXEL(s, 96 + 45, 107 + 45, kRed);   // the update went into the share picture
    EXPECT_PIXEL(s, 95, 300, QColor(Qt::black));
    const QPointF cursor = c.transform().map(QPointF(1000, 500));
    // Four pixels in lies inside the 10x10 arrow scaled to 9.
    EXPECT_PIXEL(s, int(cursor.x()) + 4, int(cursor.y()) + 4, kMagenta);

    // The same for the VP8 share picture, in the speaker layout.
    c.apply(layoutChange(2));
    c.apply(shareVideo(Pictures::solid(QSize(1280, 1024), kGreen)));
    // The share video is stored but not drawn in the speaker layout.
    EXPECT_PIXEL(s, 960, 300, QColor(Qt::black));
    c.apply(layoutChange(1));
    // The stored video picture now sets the fit: 1280x1024 gives x 352.
    QCOMPARE(c.targetRect(), QRect(352, 107, 1215, 972));
    EXPECT_PIXEL(s, 960, 300, kGreen);
    EXPECT_PIXEL(s, 351, 300, QColor(Qt::black));
    // The cursor keeps its picture position and is drawn through the new transform.
    const QPointF moved = c.transform().map(QPointF(1000, 500));
    EXPECT_PIXEL(s, int(moved.x()) + 4, int(moved.y()) + 4, kMagenta);
}

void TestCompositor::modelScenarios_data()
{
    QTest::addColumn<QList<Event>>("events");
    QTest::addColumn<QString>("model");
    // lastRedraws says whether the last event must repaint the whole canvas.
    QTest::addColumn<bool>("lastRedraws");

    const QImage pic = Pictures::solid(QSize(64, 36), kRed);
    QTest::newRow("join") << QList<Event>{join("a", "Ann")} << "a:Ann:0:0:0:off|-|" << true;
    // A second join with a known id changes nothing: the first join's name, position, audio and
    // picture stay, and nothing is redrawn.
    QTest::newRow("duplicate join keeps the first")
        << QList<Event>{join("a", "Ann"), position("a", 3), audio("a", true, true),
                        camera("a", pic), join("a", "Other")}
        << "a:Ann:3:1:1:on|-|" << false;
    // Setting the position a participant already holds does not redraw.
    QTest::newRow("same position does not redraw")
        << QList<Event>{join("a"), position("a", 0)} << "a:a:0:0:0:off|-|" << false;
    QTest::newRow("new position redraws")
        << QList<Event>{join("a"), position("a", 2)} << "a:a:2:0:0:off|-|" << true;
    // b already sits at 0 from its join, so this is again a same-position event, even though a
    // shares that position.
    QTest::newRow("two on one position")
        << QList<Event>{join("a"), join("b"), position("b", 0)}
        << "a:a:0:0:0:off;b:b:0:0:0:off|-|" << false;
    // "A" is not "a", so the event is for an unknown id and is ignored.
    QTest::newRow("ids are case-sensitive")
        << QList<Event>{join("a"), position("A", 5)} << "a:a:0:0:0:off|-|" << false;
    QTest::newRow("unknown position ignored")
        << QList<Event>{join("a"), position("x", 1)} << "a:a:0:0:0:off|-|" << false;
    QTest::newRow("unknown audio status still redraws")
        << QList<Event>{join("a"), audio("x", true, false)} << "a:a:0:0:0:off|-|" << true;
    QTest::newRow("unknown leave ignored")
        << QList<Event>{join("a"), leave("x")} << "a:a:0:0:0:off|-|" << false;
    QTest::newRow("unknown camera ignored")
        << QList<Event>{join("a"), camera("x", pic), cameraOff("y")} << "a:a:0:0:0:off|-|" << false;
    QTest::newRow("leave of a participant")
        << QList<Event>{join("a"), join("b"), leave("a")} << "b:b:0:0:0:off|-|" << true;
    QTest::newRow("leaving active speaker becomes special")
        << QList<Event>{join("a", "Ann"), camera("a", pic), speaker("a", "Ann"), leave("a")}
        << "|a:Ann:off|a" << true;
    QTest::newRow("speaker who is not a participant")
        << QList<Event>{speaker("z", "Zed")} << "|z:Zed:off|z" << true;
    QTest::newRow("special speaker keeps its picture")
        << QList<Event>{speaker("z", "Zed"), camera("z", pic)} << "|z:Zed:on|z" << false;
    QTest::newRow("special speaker camera off")
        << QList<Event>{speaker("z", "Zed"), camera("z", pic), cameraOff("z")} << "|z:Zed:off|z"
        << false;
    QTest::newRow("repeated speaker id loses the picture")
        << QList<Event>{speaker("z", "Zed"), camera("z", pic), speaker("z", "Zed")}
        << "|z:Zed:off|z" << true;
    QTest::newRow("special speaker replaced by a join")
        << QList<Event>{speaker("z", "Zed"), join("z", "Zoe")} << "z:Zoe:0:0:0:off|-|z" << true;
    QTest::newRow("join of the special speaker's id that already exists")
        << QList<Event>{join("a", "Ann"), speaker("a", "Ann"), leave("a"), join("a", "Ann2")}
        << "a:Ann2:0:0:0:off|-|a" << true;
    QTest::newRow("speaker id of a participant drops the special speaker")
        << QList<Event>{speaker("z"), join("a"), speaker("a")} << "a:a:0:0:0:off|-|a" << true;
    QTest::newRow("audio flags")
        << QList<Event>{join("a"), audio("a", true, true), audio("a", false, true)}
        << "a:a:0:0:1:off|-|" << true;
    QTest::newRow("camera off")
        << QList<Event>{join("a"), camera("a", pic), cameraOff("a")} << "a:a:0:0:0:off|-|"
        << false;
    QTest::newRow("events of other types change nothing")
        << QList<Event>{join("a"), Event{HeaderType::Pause, {}}, Event{HeaderType::Resume, {}},
                        Event{HeaderType::None, {}}, Event{static_cast<HeaderType>(99), {}},
                        Event{HeaderType::NewParticipant, {}}}
        << "a:a:0:0:0:off|-|" << false;
}

void TestCompositor::modelScenarios()
{
    QFETCH(QList<Event>, events);
    QFETCH(QString, model);
    QFETCH(bool, lastRedraws);

    Compositor c;
    // Every event but the last runs before the mark is set, so only the last event is judged.
    for (int i = 0; i < events.size() - 1; ++i)
        c.apply(events[i]);
    // A mark in the corner that only a full redraw removes (no tile reaches it).
    c.surface().setPixel(1919, 0, qRgb(255, 255, 255));
    c.apply(events.last());
    QCOMPARE(c.model(), model);
    // Only a full redraw turns the mark back to black.
    QCOMPARE(c.surface().pixel(1919, 0) == qRgb(0, 0, 0), lastRedraws);
}

void TestCompositor::unsupportedAudioFrameFails()
{
    Compositor c;
    QSignalSpy errors(&c, &Recreator::error);
    AudioFrame frame;
    // Frame type 1 is accepted without an error signal.
    frame.frameType = 1;
    // ConsoleLog collects the console lines written between startCapture and stopCapture.
    ConsoleLog::startCapture();
    c.apply(makeEvent(HeaderType::AudioFrame, frame));
    QCOMPARE(errors.count(), 0);
    frame.frameType = 2;
    c.apply(makeEvent(HeaderType::AudioFrame, frame));
    const QList<ConsoleLog::Line> lines = ConsoleLog::stopCapture();
    // Frame type 2 emits error once with an empty message and writes exactly one line on the error
    // channel.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().first().toString(), QString());
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().channel, ConsoleLog::Channel::Err);
    QCOMPARE(lines.first().text,
             QStringLiteral("../../../libs/framecast/recreator.cpp:556 Unsupported audio frame type 2"));
}

void TestCompositor::audioMarksKeepEventTime()
{
    Compositor c;
    const QImage before = c.surface().copy();
    // The times kept are the timestamps passed to processEvent (1234 and 5678), not the numbers in
    // the records (77 and 88), and the canvas is not drawn on.
    c.apply(makeEvent(HeaderType::StartAudio, StartAudioHeader{77}), 1234);
    c.apply(makeEvent(HeaderType::StopAudio, StopAudioHeader{88}), 5678);
    QCOMPARE(c.audioStartTime(), qint64(1234));
    QCOMPARE(c.audioStopTime(), qint64(5678));
    QCOMPARE(c.surface(), before);
}

void TestCompositor::overlayShowsElapsedTime_data()
{
    QTest::addColumn<qint64>("frameIndex");
    QTest::addColumn<QString>("text");
    // The rows imply 20 frames a second: 1200 frames are one minute and 72000 one hour. 1728000
    // frames are 24 hours, where the clock wraps to 00:00:00.
    QTest::newRow("start") << qint64(0) << "00:00:00";
    QTest::newRow("one minute") << qint64(1200) << "00:01:00";
    QTest::newRow("one hour") << qint64(72000) << "01:00:00";
    QTest::newRow("one day") << qint64(1728000) << "00:00:00";
}

void TestCompositor::overlayShowsElapsedTime()
{
    QFETCH(qint64, frameIndex);
    QFETCH(QString, text);
    Compositor c;
    c.apply(join("a"));
    c.apply(camera("a", Pictures::solid(QSize(1280, 720), kGreen)));
    const QImage before = c.surface().copy();
    c.overlay(frameIndex);
    // OverlayPicture::drawn is the reference rendering of the box and text over the given canvas.
    QCOMPARE(c.surface(), OverlayPicture::drawn(before, text));

    // The box is blue where the text does not reach; outside it the canvas is unchanged.
    QPainter measure(&c.surface());
    const QFontMetrics metrics = measure.fontMetrics();
    measure.end();
    const QRect box = OverlayPicture::box(c.surface());
    const int textEnd = 50 + metrics.horizontalAdvance(text);
    QVERIFY(textEnd < box.right());
    // The box's right corners are (0, 0, 200) blue, and one column outside the box on either side
    // the green picture is unchanged.
    EXPECT_PIXEL(c.surface(), box.right(), box.top(), QColor(0, 0, 200));
    EXPECT_PIXEL(c.surface(), box.right(), box.bottom(), QColor(0, 0, 200));
    EXPECT_PIXEL(c.surface(), box.right() + 1, box.center().y(), kGreen);
    EXPECT_PIXEL(c.surface(), box.left() - 1, box.center().y(), kGreen);
}

void TestCompositor::overlayClockTicksAcrossQuietStretch()
{
    // Built with the overlay option on, so runs are split and each emitted picture carries its
    // clock.
    Compositor c(true);
    QList<std::tuple<QImage, qint64, int>> frames;
    // Records every videoFrame emission with its picture, first index and repeat count.
    connect(&c, &Recreator::videoFrame, this, [&](QImage image, qint64 index, int repeat) {
        frames.append({image, index, repeat});
    });
    const QImage blank = c.surface().copy();
    // Frame 0 alone, then a quiet stretch of frames 1 to 64.
    c.runFrames(0, 1);
    c.runFrames(1, 64);

    // At 20 frames a second the run 1 to 64 splits where the second changes: 1 to 19 (19 frames),
    // 20 to 39, 40 to 59, then 60 to 64 (5 frames); 19 + 20 + 20 + 5 = 64.
    const QList<std::pair<qint64, int>> expected{{0, 1}, {1, 19}, {20, 20}, {40, 20}, {60, 5}};
    // Each run's clock is its first index divided by 20, in whole seconds: 0, 1, 20, 40 and 60
    // give 0, 0, 1, 2 and 3.
    const QStringList clock{"00:00:00", "00:00:00", "00:00:01", "00:00:02", "00:00:03"};
    QCOMPARE(frames.size(), expected.size());
    for (int i = 0; i < frames.size(); ++i) {
        const auto& [image, index, repeat] = frames[i];
        QCOMPARE(index, expected[i].first);
        QCOMPARE(repeat, expected[i].second);
        // Each picture is the blank canvas with exactly its own clock box on it.
        QCOMPARE(image, OverlayPicture::drawn(blank, clock[i]));
    }
    // The pictures handed over keep their own clock while the canvas moves on.
    QVERIFY(std::get<0>(frames[2]) != std::get<0>(frames[3]));
}

void TestCompositor::runsStayWholeWithoutOverlay()
{
    Compositor c(false);
    QList<std::pair<qint64, int>> frames;
    connect(&c, &Recreator::videoFrame, this,
            [&](QImage, qint64 index, int repeat) { frames.append({index, repeat}); });
    const QImage blank = c.surface().copy();
    c.runFrames(0, 1);
    c.runFrames(1, 64);
    // Without the overlay the run of 64 frames is emitted once, unsplit.
    QCOMPARE(frames, (QList<std::pair<qint64, int>>{{0, 1}, {1, 64}}));
    // The canvas is not drawn on when no overlay is set.
    QCOMPARE(c.surface(), blank);
}

// QTEST_MAIN creates the application object and runs each private slot of TestCompositor as a
// test.
QTEST_MAIN(TestCompositor)
#include "tst_compositor.moc"
