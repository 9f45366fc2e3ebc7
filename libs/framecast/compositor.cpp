// The compositor side of the reader: the participant model that the dump's events build
// up, and the drawing of the canvas (tiles, speaker view, screen share, cursor, overlay).

#include "recreator.h"

#include "consolelog.h"
#include "layoutgeometry.h"
#include "picturescaling.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRegion>

// The pictures live in framecast_core, a static library: register them explicitly.
static void initFramecastResources()
{
    Q_INIT_RESOURCE(framecast);
}

using namespace LayoutGeometry;

QImage Recreator::cameraOff;
QImage Recreator::audioOn;
QImage Recreator::audioMuted;
QSize Recreator::lastSpeakerSize(-1, -1);

namespace {

ConsoleLog& log()
{
    static ConsoleLog l(QStringLiteral("../../../libs/framecast/recreator.cpp"));
    return l;
}

const QColor kCameraOffFill(43, 42, 43);
const QColor kNameColour(179, 179, 179);
const QColor kNameBar(0, 0, 0, 179);
const QColor kOverlayBox(0, 0, 200);
constexpr int kNameBarHeight = 17;
constexpr int kTileNamePointSize = 15;
constexpr int kSpeakerNamePointSize = 35;
// 72 dots per inch, so that a point is a pixel on the canvas.
constexpr int kCanvasDotsPerMeter = 2835;
// A tile's name and icon may reach a little past the tile; tiles whose surroundings are
// this far off the surface are not drawn at all.
constexpr qint64 kTileReach = 64;

QFont nameFont(int pointSize)
{
    QFont font(QStringLiteral("Helvetica Neue"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(pointSize);
    return font;
}

void fillBlack(QImage& surface, const QRect& area)
{
    QPainter painter(&surface);
    painter.fillRect(area, Qt::black);
}

bool isCameraOff(const QImage& picture)
{
    return picture.width() == 0 && picture.height() == 0;
}

// One tile, painted straight onto the canvas: the camera picture, already scaled to fit the
// tile and prepared for drawing, under a name bar; or the camera-off view. Nothing of it
// reaches past the tile, and every pixel of the tile is painted anew.
void drawTile(QPainter& painter, const QRect& tile, bool cameraIsOff, const QImage& drawable,
              const QImage& cameraOffIcon)
{
    painter.save();
    painter.setClipRect(tile);
    if (cameraIsOff) {
        painter.fillRect(tile, kCameraOffFill);
        painter.drawImage(tile.topLeft() + cameraOffOffset(tile.size(), cameraOffIcon.size()),
                          cameraOffIcon);
    } else {
        const QRect pictureRect(tile.left() + (tile.width() - drawable.width()) / 2, tile.top(),
                                drawable.width(), drawable.height());
        // An opaque picture replaces what lies under it: only the rest of the tile is cleared.
        const QRegion toClear =
            drawable.hasAlphaChannel() ? QRegion(tile) : QRegion(tile).subtracted(pictureRect);
        for (const QRect& part : toClear)
            painter.fillRect(part, Qt::black);
        painter.drawImage(pictureRect.topLeft(), drawable);
        painter.fillRect(QRect(tile.left(), tile.top() + tile.height() - kNameBarHeight,
                               tile.width(), kNameBarHeight),
                         kNameBar);
    }
    painter.restore();
}

// The speaker view without a camera: grey area, the camera-off picture above the middle
// and the whole name under it.
void drawCameraOffView(QPainter& painter, const QRect& area, const QString& name,
                       const QImage& cameraOffIcon)
{
    painter.setFont(nameFont(kSpeakerNamePointSize));
    painter.setPen(kNameColour);
    const QRect textBox = painter.fontMetrics().boundingRect(name);
    painter.fillRect(area, kCameraOffFill);
    const int cx = area.left() + area.width() / 2;
    const int cy = area.top() + area.height() / 2;
    painter.drawImage(cx - cameraOffIcon.width() / 2,
                      cy - textBox.height() - cameraOffIcon.height() / 2 - 5, cameraOffIcon);
    painter.drawText(QPoint(cx - textBox.width() / 2,
                            cy - textBox.height() / 2 + cameraOffIcon.height() + 5),
                     name);
}

// Applies the event's record when it holds the type that `apply` takes; an event
// carrying anything else is left alone.
template<typename Record, typename Target>
void applyIfHolds(Target& target, void (Target::*apply)(const Record&), const Event& event)
{
    if (event.data.metaType() == QMetaType::fromType<Record>())
        (target.*apply)(event.data.value<Record>());
}

} // namespace

void Recreator::initImages()
{
    initFramecastResources();
    cameraOff = QImage(QStringLiteral(":/images/resources/images/camera_off_medium.png"));
    audioMuted = QImage(QStringLiteral(":/images/resources/images/video_item_audio_muted.png"));
    audioOn = QImage(QStringLiteral(":/images/resources/images/video_item_audio_on.png"));

    m_surface = QImage(kCanvasSize, QImage::Format_ARGB32);
    m_surface.setDotsPerMeterX(kCanvasDotsPerMeter);
    m_surface.setDotsPerMeterY(kCanvasDotsPerMeter);
    m_surface.fill(Qt::black);

    // The shared screen until the first share picture comes.
    shareImage = QImage(kCanvasSize, QImage::Format_ARGB32);
    shareImage.fill(Qt::black);

    shareAreaTopStrip = LayoutGeometry::shareAreaTopStrip(m_surface.size());
    shareAreaSideStrip = LayoutGeometry::shareAreaSideStrip(m_surface.size());
    shareArea = stripOnTop ? shareAreaTopStrip : shareAreaSideStrip;
    recalculateTransform();
    speakerArea = LayoutGeometry::speakerArea(m_surface.size());
}

// ---------------------------------------------------------------------------------------
// Event application

void Recreator::processEvent(const Event& event, qint64 timestamp)
{
    switch (event.type) {
    case HeaderType::VideoFrame:
        applyIfHolds(*this, &Recreator::applyVideoFrame, event);
        break;
    case HeaderType::AudioFrame:
        applyIfHolds(*this, &Recreator::applyAudioFrame, event);
        break;
    case HeaderType::ScreenshareFrame:
        applyIfHolds(*this, &Recreator::applyScreenshareFrame, event);
        break;
    case HeaderType::ScreenshareUpdate:
        applyIfHolds(*this, &Recreator::applyScreenshareUpdate, event);
        break;
    case HeaderType::CursorPos:
        applyIfHolds(*this, &Recreator::applyCursorPos, event);
        break;
    case HeaderType::CursorPixmap:
        applyIfHolds(*this, &Recreator::applyCursorPixmap, event);
        break;
    case HeaderType::LayoutChange:
        applyIfHolds(*this, &Recreator::applyLayoutChange, event);
        break;
    case HeaderType::NewParticipant:
        applyIfHolds(*this, &Recreator::applyNewParticipant, event);
        break;
    case HeaderType::SetParticipantPos:
        applyIfHolds(*this, &Recreator::applySetParticipantPos, event);
        break;
    case HeaderType::DeleteParticipant:
        applyIfHolds(*this, &Recreator::applyDeleteParticipant, event);
        break;
    case HeaderType::SetDefaultCamera:
        applyIfHolds(*this, &Recreator::applySetDefaultCamera, event);
        break;
    case HeaderType::SetAudioStatus:
        applyIfHolds(*this, &Recreator::applySetAudioStatus, event);
        break;
    case HeaderType::SetSpeakerId:
        applyIfHolds(*this, &Recreator::applySetSpeakerId, event);
        break;
    case HeaderType::StartAudio:
        audioStart = timestamp;
        break;
    case HeaderType::StopAudio:
        audioStop = timestamp;
        break;
    case HeaderType::ScreensharingVideoFrame:
        applyIfHolds(*this, &Recreator::applyScreensharingVideoFrame, event);
        break;
    default:
        break;
    }
}

// A camera picture that a later one of the same frame paints over whole: its tile is not
// drawn, but what the tile draws beyond itself (the name, the audio icon) is, so that the
// canvas ends as if it had been.
void Recreator::applyHiddenVideoFrame(const VideoFrame& frame)
{
    const auto found = participants.constFind(frame.id);
    if (found == participants.cend())
        return;
    const std::optional<TileArea> area = tileArea(layout, stripOnTop, m_surface.size());
    if (!area)
        return;
    drawParticipantTile(m_surface, *found, nullptr,
                        Options{area->origin, area->size, area->centreH, area->centreV, area->vertical});
}

void Recreator::applyVideoFrame(const VideoFrame& frame)
{
    const auto found = participants.find(frame.id);
    if (found != participants.end()) {
        found->image = frame.image;
        renderOntoSurface(m_surface, layout, *found, frame.image);
        return;
    }
    if (specialSpeaker && specialSpeaker->id == frame.id) {
        specialSpeaker->image = frame.image;
        if (layout == LayoutSpeaker)
            renderSpeaker(specialSpeaker->image, specialSpeaker->name);
    }
}

void Recreator::applyAudioFrame(const AudioFrame& frame)
{
    if (frame.frameType == 1)
        return;
    log().located(556, tr("Unsupported audio frame type ") + QString::number(frame.frameType));
    emit error(QString());
}

void Recreator::applyScreenshareFrame(const ScreenshareFrame& frame)
{
    replaceSharePicture(frame.image);
}

void Recreator::replaceSharePicture(const QImage& picture)
{
    shareImage = picture;
    recalculateTransform();
    if (layout == LayoutScreenshare)
        renderScreenshareFrame(m_surface);
}

void Recreator::applyScreenshareUpdate(const ScreenshareFrame& frame)
{
    // A rectangle whose far edge does not fit an int cannot come from a real screen.
    const std::optional<QRect> target =
        updateTargetRect(frame.x, frame.y, frame.width, frame.height);
    if (!target)
        return;
    // Drawing wholly outside the share picture changes nothing: keep such far rectangles
    // away from the painter.
    if (target->intersects(shareImage.rect()))
        updateImage(frame.image, *target);
    if (layout != LayoutScreenshare)
        return;
    updateScreenshareImage(m_surface,
                           updateRepaintRect(frame.x, frame.y, frame.width, frame.height,
                                             shareImage.size(), repaintMargin(shareTransform)));
    drawCursor();
}

void Recreator::restoreUnderCursor()
{
    updateScreenshareImage(m_surface,
                           cursorRestoreRect(cursorPos, cursorRect.topLeft(), cursorPixmap.size(),
                                             shareImage.size(), repaintMargin(shareTransform)));
}

void Recreator::applyCursorPos(const CursorPosHeader& record)
{
    if (layout == LayoutScreenshare)
        restoreUnderCursor();
    cursorPos = QPoint(record.x, record.y);
    if (layout == LayoutScreenshare)
        drawCursor();
}

void Recreator::applyCursorPixmap(const CursorPixmap& record)
{
    if (layout == LayoutScreenshare)
        restoreUnderCursor();
    cursorRect = representableRect(record.hotX, record.hotY, record.width, record.height);
    cursorPixmap = record.pixmap;
    if (layout == LayoutScreenshare)
        drawCursor();
}

void Recreator::applyLayoutChange(const LayoutChangeHeader& record)
{
    layout = static_cast<Layout>(record.layout);
    if (layout == LayoutScreenshare) {
        stripOnTop = (record.stripOnTop & 0x01) != 0;
        shareArea = stripOnTop ? shareAreaTopStrip : shareAreaSideStrip;
        recalculateTransform();
    }
    rerender(m_surface);
}

void Recreator::applyNewParticipant(const NewParticipant& record)
{
    if (specialSpeaker && specialSpeaker->id == record.id)
        specialSpeaker.reset();
    if (participants.contains(record.id))
        return;
    Participant participant;
    participant.id = record.id;
    participant.name = record.name;
    participants.insert(record.id, participant);
    rerender(m_surface);
}

void Recreator::applySetParticipantPos(const SetParticipantPos& record)
{
    const auto found = participants.find(record.id);
    if (found == participants.end())
        return;
    const Position previous = found->pos;
    found->pos = record.pos;
    if (previous != record.pos)
        rerender(m_surface);
}

void Recreator::applyDeleteParticipant(const DeleteParticipant& record)
{
    const auto found = participants.find(record.id);
    if (found == participants.end())
        return;
    if (found->id == speakerId)
        specialSpeaker.reset(new SpecialSpeaker{found->id, found->name, QImage()});
    tileCache.remove(found->id);
    participants.erase(found);
    rerender(m_surface);
}

void Recreator::applySetDefaultCamera(const SetDefaultCamera& record)
{
    const auto found = participants.find(record.id);
    if (found != participants.end()) {
        found->image = QImage();
        renderOntoSurface(m_surface, layout, *found, found->image);
        return;
    }
    if (specialSpeaker && specialSpeaker->id == record.id) {
        specialSpeaker->image = QImage();
        if (layout == LayoutSpeaker)
            renderSpeaker(specialSpeaker->image, specialSpeaker->name);
    }
}

void Recreator::applySetAudioStatus(const SetAudioStatus& record)
{
    const auto found = participants.find(record.id);
    if (found != participants.end()) {
        found->audioShown = record.audioShown;
        found->muted = record.muted;
    }
    rerender(m_surface);
}

void Recreator::applySetSpeakerId(const SetSpeakerId& record)
{
    speakerId = record.id;
    if (participants.contains(record.id))
        specialSpeaker.reset();
    else
        specialSpeaker.reset(new SpecialSpeaker{record.id, record.name, QImage()});
    rerender(m_surface);
}

void Recreator::applyScreensharingVideoFrame(const ScreensharingVideoFrame& record)
{
    replaceSharePicture(record.image);
}

// ---------------------------------------------------------------------------------------
// Tiles, speaker view, full redraw

std::pair<int, int> Recreator::getRowsCols() const
{
    const GridSize grid = rowsCols(layout, participants.size());
    return {grid.rows, grid.columns};
}

std::pair<int, int> Recreator::getPartPos(Position pos) const
{
    const Cell cell = cellOf(layout, participants.size(), pos);
    return {cell.row, cell.column};
}

void Recreator::renderOntoSurface(QImage& surface, Layout layout, const Participant& participant,
                                  const QImage& picture)
{
    const std::optional<TileArea> area = tileArea(layout, stripOnTop, surface.size());
    if (!area)
        return;
    renderGrid(surface, participant, picture,
               Options{area->origin, area->size, area->centreH, area->centreV, area->vertical});
    if (layout == LayoutSpeaker && participant.id == speakerId)
        renderSpeaker(picture, participant.name);
}

void Recreator::renderGrid(QImage& surface, const Participant& participant, const QImage& picture,
                           const Options& options)
{
    drawParticipantTile(surface, participant, &picture, options);
}

void Recreator::drawParticipantTile(QImage& surface, const Participant& participant, const QImage* picture,
                                    const Options& options)
{
    const TileArea area{options.origin, options.size, options.centreH, options.centreV,
                        options.vertical};
    const auto [rows, columns] = getRowsCols();
    const auto [row, column] = getPartPos(participant.pos);
    const std::optional<Rect64> tile = tileRect(GridSize{rows, columns}, Cell{row, column}, area);
    if (!tile)
        return;
    // Positions come from the dump: a tile far off the surface is not drawn at all, which
    // also keeps every coordinate below within int range.
    const Rect64 reach{tile->x - kTileReach, tile->y - kTileReach,
                       std::max<qint64>(tile->width, 0) + 2 * kTileReach,
                       std::max<qint64>(tile->height, 0) + 2 * kTileReach};
    if (!reach.intersects(surface.rect()))
        return;
    const int tx = int(tile->x);
    const int ty = int(tile->y);
    const int tw = int(tile->width);
    const int th = int(tile->height);

    QPainter painter(&surface);
    if (picture && tw > 0 && th > 0) {
        const bool cameraIsOff = isCameraOff(*picture);
        const QImage drawable =
            cameraIsOff ? QImage() : tileCache[participant.id].of(*picture, QSize(tw, th), Qt::SmoothTransformation);
        drawTile(painter, QRect(tx, ty, tw, th), cameraIsOff, drawable, cameraOff);
    }

    int iconSpace = 0;
    if (participant.audioShown) {
        const QImage& icon = participant.muted ? audioMuted : audioOn;
        painter.drawImage(tx + tw - icon.width() - 5, ty + th - 2 - icon.height(), icon);
        iconSpace = icon.width() + 5;
    }

    painter.setFont(nameFont(kTileNamePointSize));
    painter.setPen(kNameColour);
    const QString name =
        painter.fontMetrics().elidedText(participant.name, Qt::ElideRight, tw - iconSpace);
    painter.drawText(QPoint(tx + 5, ty + th - 2), name);
}

// The picture scaled into `box` and ready for drawing, kept until the picture or the box
// changes: full redraws do not scale every picture again.
const QImage& Recreator::ScaledPicture::of(const QImage& picture, QSize box, Qt::TransformationMode mode)
{
    if (sourceKey != picture.cacheKey() || this->box != box || drawable.isNull()) {
        // The old picture goes first, so that the new one can take its memory.
        drawable = QImage();
        sourceKey = picture.cacheKey();
        this->box = box;
        drawable = PictureScaling::forDrawing(PictureScaling::scaledToFit(picture, box, mode));
    }
    return drawable;
}

void Recreator::renderSpeaker(const QImage& picture, const QString& name)
{
    const QRect area = speakerArea;
    QPainter painter(&m_surface);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);

    if (picture.isNull()) {
        drawCameraOffView(painter, area, name, cameraOff);
        // The grey fill now covers the whole area: the next picture must clear it, even
        // when it has the size of the last one.
        lastSpeakerSize = QSize(-1, -1);
        return;
    }

    const QImage& scaled = speakerCache.of(picture, area.size(), Qt::FastTransformation);
    painter.setClipRect(area);
    if (scaled.size() != lastSpeakerSize)
        painter.fillRect(area, Qt::black);
    lastSpeakerSize = scaled.size();
    painter.drawImage(area.left() + (area.width() - scaled.width()) / 2, area.top(), scaled);
    painter.fillRect(QRect(QPoint(area.left(), area.bottom() - (kNameBarHeight - 1)),
                           area.bottomRight()),
                     kNameBar);
    painter.setFont(nameFont(kTileNamePointSize));
    painter.setPen(kNameColour);
    const QString elided = painter.fontMetrics().elidedText(name, Qt::ElideRight, area.width());
    painter.drawText(QPoint(area.left() + 5, area.bottom() - 1), elided);
}

void Recreator::rerender(QImage& surface)
{
    surface.fill(Qt::black);
    for (const Participant& participant : std::as_const(participants))
        renderOntoSurface(surface, layout, participant, participant.image);
    if (layout == LayoutScreenshare)
        renderScreenshareFrame(surface);
    else if (layout == LayoutSpeaker && specialSpeaker)
        renderSpeaker(specialSpeaker->image, specialSpeaker->name);
}

// ---------------------------------------------------------------------------------------
// Screen share and cursor

void Recreator::recalculateTransform()
{
    const ShareFit fit = fitShare(shareImage.size(), shareArea);
    shareTransform = fit.transform;
    shareTargetRect = fit.target;
}

// Nothing calls this: the redraws below clear the share area themselves.
void Recreator::invalidateScreenshare(QImage& surface)
{
    fillBlack(surface, shareArea);
}

void Recreator::renderScreenshareFrame(QImage& surface)
{
    fillBlack(surface, shareArea);
    updateScreenshareImage(surface, shareImage.rect());
    drawCursor();
}

void Recreator::updateScreenshareImage(QImage& surface, QRect rect)
{
    if (shareImage.isNull())
        return;
    // The painter would clip the source to the picture anyway; clip first so that the
    // same rectangle serves as source and target.
    const QRect part = rect.intersected(shareImage.rect());
    if (part.isEmpty())
        return;
    QPainter painter(&surface);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setTransform(shareTransform);
    painter.drawImage(QRectF(part), shareImage, QRectF(part));
}

void Recreator::updateImage(const QImage& update, QRect rect)
{
    if (shareImage.isNull())
        return;
    switch (shareImage.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
        // QPainter cannot paint on palette pictures.
        shareImage = shareImage.convertToFormat(QImage::Format_ARGB32);
        break;
    default:
        break;
    }
    QPainter painter(&shareImage);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect), update, QRectF(0, 0, update.width(), update.height()));
}

void Recreator::drawCursor()
{
    if (cursorPos.x() == -1 || cursorPixmap.isNull())
        return;
    // Nothing of the cursor can show outside the fitted picture; skipping it here also
    // keeps positions from the dump far outside away from the painter.
    if (shareTargetRect.isEmpty())
        return;
    const QRectF onCanvas =
        cursorCanvasRect(cursorPos, cursorRect.topLeft(), cursorPixmap.size(), shareTransform);
    if (!onCanvas.intersects(QRectF(shareTargetRect)))
        return;

    QPainter painter(&m_surface);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setClipRect(shareTargetRect);
    painter.setTransform(shareTransform);
    painter.drawPixmap(QPointF(double(cursorPos.x()) - cursorRect.left(),
                               double(cursorPos.y()) - cursorRect.top()),
                       cursorPixmap);
}

// ---------------------------------------------------------------------------------------
// Duration overlay

void Recreator::drawDurationTimestamp(QImage& image, qint64 frameIndex)
{
    const QString text = durationText(frameIndex);
    QPainter painter(&image);
    painter.setPen(QColor(255, 255, 255));
    const QFontMetrics metrics = painter.fontMetrics();
    const int w = metrics.horizontalAdvance(QStringLiteral("hh:mm:ss"));
    const int h = metrics.height();
    painter.fillRect(QRect(50, 15, w, h), kOverlayBox);
    painter.drawText(QPoint(50, h / 2 + 20), text);
}

void Recreator::emitFrameRun(QImage& image, qint64 frameIndex, int repeatTimes)
{
    if (!drawTimestamp) {
        emit videoFrame(image, frameIndex, repeatTimes);
        return;
    }
    splitRunAtSeconds(frameIndex, repeatTimes, [&](qint64 start, int length) {
        // A cancelled reader hands nothing more over than the piece it was at.
        if (start != frameIndex && isInterruptionRequested())
            return false;
        drawDurationTimestamp(image, start);
        emit videoFrame(image, start, length);
        return true;
    });
}
