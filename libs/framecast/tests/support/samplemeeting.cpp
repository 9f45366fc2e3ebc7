/*
 * Generates a synthetic meeting recording as a dump, and a test tone as an AAC file.
 * MeetingGenerator fixes the meeting's milestones from its duration, and window() then produces
 * the events of one slice of meeting time, stamped on the recorder's clock and sorted. writeDump
 * and dumpBytes put the header first, then one chunk per non-empty window. Windows must be
 * requested in increasing order from 0, because the VP8 encoders, the painted screen picture and
 * the key-frame requests carry over from one window to the next. writeSampleFolder writes two
 * differing dumps and the tone file into one folder.
 */
#include "samplemeeting.h"

#include "dumpbuilder.h"
#include "pictures.h"
#include "writerresources.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QPainter>
#include <QRandomGenerator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace {

struct TimedEvent
{
    // The same value serves as the sort key and as the time written inside the event's bytes.
    qint64 clock = 0;   // on the recorder's clock
    int order = 1;      // pause and resume marks go before other events of the same time
    QByteArray bytes;
};

struct Span
{
    qint64 from = 0;
    qint64 to = 0;
    // Half-open: Span{0, 1000} contains 999 but not 1000, so adjacent windows never share a time.
    bool contains(qint64 t) const { return t >= from && t < to; }
};

// Generates the events of a meeting, window by window, in recording order.
class MeetingGenerator
{
public:
    // Durations are in milliseconds, at least one second long, and windows are at least 50 ms.
    explicit MeetingGenerator(const SampleMeetingOptions& o)
        : m_o(o)
        , m_duration(qint64(qMax(1, o.durationSeconds)) * 1000)
        , m_chunk(qMax(50, o.chunkMilliseconds))
    {
        m_participantCount = qMax(1, o.participants);
        // Milestones are fractions of the duration. For 60 s they fall at 15 s (screen shared,
        // layout 1 1), 30 s (layout 1 0), 31.2 to 34.2 s (VP8 screen), 33 s (late join), 37.2 s
        // (speaker layout), 42 to 47 s (second camera off), 48 s (leave) and 54 s (grid again).
        m_shareTop = m_duration / 4;
        m_shareSide = m_duration / 2;
        m_speakerLayout = m_duration * 62 / 100;
        m_gridAgain = m_duration * 90 / 100;
        // The pause sits at two thirds of the meeting, rounded down to a multiple of 50 ms: 7 s
        // gives 4666 and then 4650. A value of -1 means no pause.
        m_pauseAt = o.pauseSeconds > 0 ? (m_duration * 2 / 3) / 50 * 50 : -1;
        m_lateJoin = m_duration * 55 / 100;
        m_cameraOff = {m_duration * 70 / 100, m_duration * 70 / 100 + 5000};
        m_leaveAt = m_duration * 80 / 100;
        m_screenVp8 = {m_duration * 52 / 100, m_duration * 52 / 100 + 3000};
        // The base picture is kept, and every screen patch is painted onto it, so later full
        // pictures show all earlier patches.
        m_screenBase = screenPicture();
    }

    QByteArray headerBytes() const
    {
        DumpBuilder b;
        b.info().startTimestamp = m_o.startTimestamp;
        b.info().audioSourceType = m_o.audioSourceType;
        b.info().compressed = m_o.compressed;
        return b.toByteArray();
    }

    // Rounds up so that the last, shorter window is counted: 60000 ms in 700 ms windows gives 86
    // windows, the last one covering 59500 to 60000.
    int windowCount() const { return int((m_duration + m_chunk - 1) / m_chunk); }

    // The events of meeting time [index * chunk, (index + 1) * chunk), joined.
    QByteArray window(int index)
    {
        // Events are held for one window at a time.
        m_events.clear();
        // The last window ends at the duration instead of at a whole chunk.
        const Span span{qint64(index) * m_chunk, qMin(m_duration, qint64(index + 1) * m_chunk)};
        oneShotEvents(span);
        speakerAndAudioEvents(span);
        cameraFrames(span);
        screenEvents(span);
        // The stable sort keeps events of equal clock and order in the order they were added, so a
        // participant's creation stays ahead of its position and audio status.
        std::stable_sort(m_events.begin(), m_events.end(), [](const TimedEvent& a, const TimedEvent& b) {
            return a.clock != b.clock ? a.clock < b.clock : a.order < b.order;
        });
        QByteArray out;
        for (const TimedEvent& e : m_events)
            out.append(e.bytes);
        return out;
    }

private:
    // Meeting time to the recorder's clock: the pause adds its length to everything after it.
    qint64 clock(qint64 m) const
    {
        // An event exactly at the pause instant already moves past the resume. With pauseAt 40000
        // and a 10 s pause, meeting times 40000 and 45000 become startTimestamp + 50000 and +
        // 55000.
        const bool afterPause = m_pauseAt >= 0 && m >= m_pauseAt;
        return m_o.startTimestamp + m + (afterPause ? qint64(m_o.pauseSeconds) * 1000 : 0);
    }

    void add(qint64 m, const std::function<QByteArray(qint64)>& make, int order = 1)
    {
        // The builder is given the recorder clock, so the time inside the event equals its sort
        // key.
        const qint64 c = clock(m);
        m_events.append({c, order, make(c)});
    }

    // Times t = round(k * 1000 / rate) + offset that fall into the span.
    static QList<qint64> periodicTimes(const Span& span, double rate, qint64 offset)
    {
        QList<qint64> times;
        if (rate <= 0)
            return times;
        const double period = 1000.0 / rate;
        // k starts one period before the span, to absorb rounding, and never below 0. Because t
        // comes from the absolute k, adjacent windows together give one unbroken series. For
        // example, rate 30, offset 0 and span [1000, 2000): k starts at 29, t = 967 is skipped,
        // 1000 through 1967 are kept, and k = 60 gives 2000 and stops.
        qint64 k = qMax<qint64>(0, qint64(std::floor((span.from - offset) / period)) - 1);
        for (;; ++k) {
            const qint64 t = std::llround(k * period) + offset;
            if (t >= span.to)
                break;
            if (t >= span.from)
                times.append(t);
        }
        return times;
    }

    // Indices below the participant count give p1, p2 and so on; the index equal to the count is
    // the late joiner.
    QString participantId(int i) const { return i < m_participantCount ? QStringLiteral("p%1").arg(i + 1) : QStringLiteral("late"); }
    QString participantName(int i) const
    {
        if (i >= m_participantCount)
            return QStringLiteral("Late Joiner");
        if (i == 1)
            return QStringLiteral("Zoë Ångström");
        return QStringLiteral("Participant %1").arg(i + 1);
    }
    // The third participant leaves; with fewer, the late joiner does.
    int leaverIndex() const { return m_participantCount >= 3 ? 2 : m_participantCount; }
    bool present(int i, qint64 m) const
    {
        // The late joiner exists only from m_lateJoin on, and the leaver only until m_leaveAt.
        // With one participant the late joiner is also the leaver, present from 55% to 80% of the
        // meeting.
        if (i >= m_participantCount && m < m_lateJoin)
            return false;
        return i != leaverIndex() || m < m_leaveAt;
    }
    // Only the second participant turns the camera off, for the five seconds of m_cameraOff.
    bool cameraOn(int i, qint64 m) const { return present(i, m) && !(i == 1 && m_cameraOff.contains(m)); }
    bool sharing(qint64 m) const { return m >= m_shareTop && m < m_speakerLayout; }
    QList<int> presentAt(qint64 m) const
    {
        QList<int> list;
        // The loop runs up to the count inclusive, so the late joiner is included.
        for (int i = 0; i <= m_participantCount; ++i) {
            if (present(i, m))
                list.append(i);
        }
        return list;
    }

    void oneShotEvents(const Span& s)
    {
        using B = DumpBuilder;
        // Everything here has the same clock and order, and oneShotEvents runs first, so this
        // sequence comes ahead of any speaker, audio or camera event at time 0.
        if (s.contains(0)) {
            add(0, [](qint64 c) { return B::startAudioEvent(c, 1); });
            add(0, [](qint64 c) { return B::layoutChangeEvent(c, 0); });
            for (int i = 0; i < m_participantCount; ++i) {
                const QString id = participantId(i), name = participantName(i);
                add(0, [=](qint64 c) { return B::newParticipantEvent(c, id, name); });
                add(0, [=](qint64 c) { return B::setParticipantPosEvent(c, id, i); });
                // The last value alternates 0, 1, 0 with the participant's index.
                add(0, [=](qint64 c) { return B::setAudioStatusEvent(c, id, 1, quint8(i % 2)); });
            }
            const QByteArray cursor = Pictures::toPng(cursorPicture());
            add(0, [=](qint64 c) { return B::cursorPixmapEvent(c, 1, 1, 24, 24, cursor); });
        }
        if (s.contains(m_shareTop)) {
            add(m_shareTop, [](qint64 c) { return B::layoutChangeEvent(c, 1, 1); });
            const QByteArray jpeg = Pictures::toJpeg(m_screenBase, 85);
            const QSize sz = m_o.screenSize;
            // Placed one millisecond after the layout change, so the full screen picture follows
            // it.
            add(m_shareTop + 1, [=](qint64 c) {
                return B::screenshareFrameEvent(c, 0, 0, sz.width(), sz.height(), jpeg, QImage::Format_RGB32);
            });
        }
        if (s.contains(m_shareSide))
            add(m_shareSide, [](qint64 c) { return B::layoutChangeEvent(c, 1, 0); });
        // m_screenVp8.to lies outside that half-open span, so this JPEG of the painted base
        // picture is the first screen picture after the VP8 frames.
        if (s.contains(m_screenVp8.to)) {
            // Back to JPEG pictures of the screen after the VP8 ones.
            const QByteArray jpeg = Pictures::toJpeg(m_screenBase, 85);
            const QSize sz = m_o.screenSize;
            add(m_screenVp8.to, [=](qint64 c) {
                return B::screenshareFrameEvent(c, 0, 0, sz.width(), sz.height(), jpeg, QImage::Format_RGB32);
            });
        }
        if (s.contains(m_speakerLayout))
            add(m_speakerLayout, [](qint64 c) { return B::layoutChangeEvent(c, 2); });
        if (s.contains(m_gridAgain))
            add(m_gridAgain, [](qint64 c) { return B::layoutChangeEvent(c, 0); });
        // Pause and resume bypass clock(). The pause is stamped at the recorder time of m_pauseAt
        // and the resume pauseSeconds later, both with order 0, so they come before events that
        // were shifted onto the same clock.
        if (m_pauseAt >= 0 && s.contains(m_pauseAt)) {
            const qint64 at = m_o.startTimestamp + m_pauseAt;
            m_events.append({at, 0, B::pauseEvent(at)});
            const qint64 back = at + qint64(m_o.pauseSeconds) * 1000;
            m_events.append({back, 0, B::resumeEvent(back)});
        }
        if (s.contains(m_lateJoin)) {
            const int i = m_participantCount;
            const QString id = participantId(i), name = participantName(i);
            add(m_lateJoin, [=](qint64 c) { return B::newParticipantEvent(c, id, name); });
            add(m_lateJoin, [=](qint64 c) { return B::setParticipantPosEvent(c, id, i); });
            add(m_lateJoin, [=](qint64 c) { return B::setAudioStatusEvent(c, id, 1, 0); });
        }
        // This needs a second participant, since that participant is the only one whose camera
        // goes off.
        if (m_participantCount >= 2 && s.contains(m_cameraOff.from)) {
            const QString id = participantId(1);
            add(m_cameraOff.from, [=](qint64 c) { return B::setDefaultCameraEvent(c, id); });
        }
        if (s.contains(m_leaveAt)) {
            const QString id = participantId(leaverIndex());
            add(m_leaveAt, [=](qint64 c) { return B::deleteParticipantEvent(c, id); });
        }
        // The stop lands in the meeting's last millisecond, inside the final window.
        if (s.contains(m_duration - 1))
            add(m_duration - 1, [](qint64 c) { return B::stopAudioEvent(c, 1); });
    }

    void speakerAndAudioEvents(const Span& s)
    {
        using B = DumpBuilder;
        // Speaker changes come once per period, 2 ms after each whole period, cycling through
        // whoever is present. With a 5 s period at t = 10002 and three people present, 10002 /
        // 5000 % 3 = 2 picks the third.
        const qint64 speakerPeriod = qint64(qMax(1, m_o.speakerChangeSeconds)) * 1000;
        for (qint64 t : periodicTimes(s, 1000.0 / speakerPeriod, 2)) {
            const QList<int> here = presentAt(t);
            if (here.isEmpty())
                continue;
            const int who = here.at(int((t / speakerPeriod) % here.size()));
            const QString id = participantId(who), name = participantName(who);
            add(t, [=](qint64 c) { return B::setSpeakerIdEvent(c, id, name); });
        }
        for (qint64 t : periodicTimes(s, 1.0 / 11.0, 3000)) {
            // Every 11 s from 3 s, one regular participant, chosen by the period number, gets an
            // audio status. The late joiner is never picked, absent participants are skipped, and
            // the value alternates with both the period and the participant.
            const int who = int((t / 11000) % m_participantCount);
            if (!present(who, t))
                continue;
            const QString id = participantId(who);
            const quint8 muted = quint8(((t / 11000) + who) % 2);
            add(t, [=](qint64 c) { return B::setAudioStatusEvent(c, id, 1, muted); });
        }
        for (qint64 t : periodicTimes(s, 1.0, 500)) {
            // One audio frame per second, at half past, of 320 bytes that all hold t / 1000 cut to
            // a char, so frames change from second to second.
            const QByteArray pcm(320, char(t / 1000));
            add(t, [=](qint64 c) { return B::audioFrameEvent(c, 1, pcm); });
        }
    }

    QImage cameraPicture(int i, qint64 m) const
    {
        const QSize size = m_o.cameraSize;
        // Each participant gets a hue of its own, 70 degrees apart, and a white bar that moves one
        // pixel per 10 ms and wraps at the width.
        QImage image = Pictures::solid(size, QColor::fromHsv((i * 70) % 360, 200, 200));
        QPainter p(&image);
        const int barX = int((m / 10) % qMax(1, size.width()));
        p.fillRect(barX, 0, qMax(2, size.width() / 20), size.height(), Qt::white);
        return image;
    }

    void cameraFrames(const Span& s)
    {
        using B = DumpBuilder;
        const double fps = m_o.cameraFramesPerSecond;
        if (fps <= 0)
            return;
        // The whole-millisecond period is used only for the offsets, while the frame times come
        // from periodicTimes at the exact rate. keyEvery is five seconds' worth of frames, 50 at
        // 10 fps.
        const qint64 period = qMax<qint64>(1, qint64(1000.0 / fps));
        const qint64 keyEvery = qMax<qint64>(1, std::llround(5 * fps));
        for (int i = 0; i <= m_participantCount; ++i) {
            const QString id = participantId(i);
            // Participants' series are shifted by 13 ms each, modulo the period.
            const qint64 offset = (qint64(i) * 13) % period;
            for (qint64 t : periodicTimes(s, fps, offset)) {
                if (!cameraOn(i, t)) {
                    // A skipped frame marks the participant as needing a key frame, so the first
                    // picture after joining or after the camera comes back is a key frame.
                    m_needKey[i] = true;
                    continue;
                }
                const QImage picture = cameraPicture(i, t);
                const QSize size = m_o.cameraSize;
                // Even-numbered participants send JPEG frames (codec 1); odd-numbered ones send
                // VP8 (codec 2) from an encoder of their own that is kept across windows.
                if (i % 2 == 0) {
                    const QByteArray jpeg = Pictures::toJpeg(picture, 80);
                    add(t, [=](qint64 c) {
                        return B::videoFrameEvent(c, id, 1, QImage::Format_RGB32, size.width(), size.height(), jpeg);
                    });
                    continue;
                }
                auto& encoder = m_cameraEncoders[i];
                if (!encoder)
                    encoder = std::make_unique<Pictures::Vp8Encoder>(size);
                // k is the frame's number in the participant's series. The first frame, whose
                // request reads as true by default, a frame after a gap, and every keyEvery-th
                // frame are forced key frames: at 10 fps that is k = 0, 50, 100 and so on.
                const qint64 k = std::llround((t - offset) * fps / 1000.0);
                const bool forceKey = m_needKey.value(i, true) || k % keyEvery == 0;
                bool key = false;
                const QByteArray vp8 = encoder->encode(picture, forceKey, &key);
                // After an empty result the key-frame request stays set for the next picture.
                if (vp8.isEmpty())
                    continue;
                m_needKey[i] = false;
                add(t, [=](qint64 c) { return B::videoFrameEvent(c, id, 2, 0, size.width(), size.height(), vp8, key); });
            }
        }
    }

    void screenEvents(const Span& s)
    {
        using B = DumpBuilder;
        const QSize screen = m_o.screenSize;
        for (qint64 t : periodicTimes(s, m_o.screenUpdatesPerSecond, 250)) {
            if (!sharing(t) || m_screenVp8.contains(t))
                continue;
            // Seeding with the time makes each patch depend only on t, so every run draws the same
            // patches.
            QRandomGenerator rng{quint32(t)};
            // Patches are a tenth of the screen, at least 8 pixels, placed on a 10 by 10 grid of
            // such cells.
            const int w = qMax(8, screen.width() / 10), h = qMax(8, screen.height() / 10);
            const int x = rng.bounded(10) * w, y = rng.bounded(10) * h;
            const QColor colour = QColor::fromHsv(rng.bounded(360), 180, 230);
            const QImage patch = Pictures::checkerboard(QSize(w, h), colour, colour.darker(150), 8);
            QPainter(&m_screenBase).drawImage(x, y, patch);
            const QByteArray jpeg = Pictures::toJpeg(patch, 85);
            add(t, [=](qint64 c) { return B::screenshareUpdateEvent(c, x, y, w, h, jpeg, QImage::Format_RGB32); });
        }
        // VP8 screen frames come twice a second, 100 ms after each half second, and only inside
        // m_screenVp8. The encoder is created on first use at 2 frames per second.
        for (qint64 t : periodicTimes(s, 2.0, 100)) {
            if (!m_screenVp8.contains(t))
                continue;
            if (!m_screenEncoder)
                m_screenEncoder = std::make_unique<Pictures::Vp8Encoder>(screen, 2);
            QImage picture = m_screenBase;
            // A dark blue square moves along the middle at one pixel per 5 ms, so successive VP8
            // frames differ.
            QPainter(&picture).fillRect(int((t / 5) % qMax(1, screen.width() - 100)), screen.height() / 2, 100, 100,
                                        Qt::darkBlue);
            bool key = false;
            // Only frames in the first 500 ms of the span are forced key frames: with the span
            // starting at 31200, the frame at 31600 is forced and the one at 32100 is not.
            const QByteArray vp8 = m_screenEncoder->encode(picture, t - m_screenVp8.from < 500, &key);
            if (!vp8.isEmpty()) {
                add(t, [=](qint64 c) {
                    return B::screensharingVideoFrameEvent(c, 2, screen.width(), screen.height(), vp8, key);
                });
            }
        }
        for (qint64 t : periodicTimes(s, m_o.cursorMovesPerSecond, 40)) {
            if (!sharing(t))
                continue;
            const double angle = t / 1000.0;
            // While the screen is shared, the cursor circles the centre at one radian per second,
            // with radii of a third of the screen's width and height.
            const int x = int(screen.width() / 2 + std::cos(angle) * screen.width() / 3);
            const int y = int(screen.height() / 2 + std::sin(angle) * screen.height() / 3);
            add(t, [=](qint64 c) { return B::cursorPosEvent(c, x, y); });
        }
    }

    QImage screenPicture() const
    {
        // Light grey and white 80-pixel squares, under a dark band one sixteenth of the height
        // tall.
        QImage image = Pictures::checkerboard(m_o.screenSize, QColor(235, 235, 235), Qt::white, 80);
        QPainter(&image).fillRect(0, 0, m_o.screenSize.width(), qMax(1, m_o.screenSize.height() / 16),
                                  QColor(40, 60, 140));
        return image;
    }

    static QImage cursorPicture()
    {
        QImage image(24, 24, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setPen(Qt::white);
        p.setBrush(Qt::black);
        // A seven-point arrow with a white outline and black fill, on a transparent 24x24 picture.
        const QPoint arrow[] = {{1, 1}, {1, 20}, {6, 15}, {10, 22}, {13, 21}, {9, 14}, {16, 14}};
        p.drawPolygon(arrow, 7);
        return image;
    }

    SampleMeetingOptions m_o;
    qint64 m_duration;
    qint64 m_chunk;
    int m_participantCount = 1;
    qint64 m_shareTop = 0, m_shareSide = 0, m_speakerLayout = 0, m_gridAgain = 0;
    qint64 m_pauseAt = -1, m_lateJoin = 0, m_leaveAt = 0;
    Span m_cameraOff, m_screenVp8;
    QImage m_screenBase;
    QList<TimedEvent> m_events;
    std::map<int, std::unique_ptr<Pictures::Vp8Encoder>> m_cameraEncoders;
    std::unique_ptr<Pictures::Vp8Encoder> m_screenEncoder;
    // Missing entries read as true through value(i, true).
    QMap<int, bool> m_needKey;
};

void setError(QString* error, const QString& text)
{
    // A null pointer is allowed, and the message is then dropped.
    if (error)
        *error = text;
}

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Sends one frame (null: flush) and writes every packet the encoder has ready.
int encodeAndWrite(AVFormatContext* oc, AVCodecContext* c, AVStream* st, AVFrame* frame, AVPacket* pkt)
{
    // A null frame starts the flush. EAGAIN or EOF from receive means no packet is ready now,
    // which counts as success here.
    int ret = avcodec_send_frame(c, frame);
    if (ret < 0)
        return ret;
    for (;;) {
        ret = avcodec_receive_packet(c, pkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        if (ret < 0)
            return ret;
        // Packets come stamped in the encoder's time base and are converted to the stream's, which
        // the muxer may have changed while writing the header.
        av_packet_rescale_ts(pkt, c->time_base, st->time_base);
        pkt->stream_index = st->index;
        // The muxer takes the packet's data and leaves pkt blank, so the same packet is reused on
        // the next pass.
        ret = av_interleaved_write_frame(oc, pkt);
        if (ret < 0)
            return ret;
    }
}

} // namespace

namespace SampleMeeting {

bool writeDump(const QString& path, const SampleMeetingOptions& options, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    MeetingGenerator generator(options);
    // The header must be written whole, kDumpFileHeaderSize + 10 bytes, and the loop stops at the
    // first short write.
    bool ok = file.write(generator.headerBytes()) == kDumpFileHeaderSize + 10;
    for (int w = 0; ok && w < generator.windowCount(); ++w) {
        const QByteArray events = generator.window(w);
        // Windows without events write no chunk.
        if (!events.isEmpty()) {
            const QByteArray chunk = DumpBuilder::chunk(events, options.compressed);
            ok = file.write(chunk) == chunk.size();
        }
    }
    ok = ok && file.flush();
    // On failure the file keeps what was already written.
    if (!ok)
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return ok;
}

QByteArray dumpBytes(const SampleMeetingOptions& options)
{
    // Produces the same sequence as writeDump, held in memory.
    MeetingGenerator generator(options);
    QByteArray out = generator.headerBytes();
    for (int w = 0; w < generator.windowCount(); ++w) {
        const QByteArray events = generator.window(w);
        if (!events.isEmpty())
            out.append(DumpBuilder::chunk(events, options.compressed));
    }
    return out;
}

bool writeToneAudio(const QString& path, double seconds, int frequency, int sampleRate, QString* error)
{
    AVFormatContext* rawOc = nullptr;
    const QByteArray file = path.toUtf8();
    // With no format given, the container is chosen from the file name.
    int ret = avformat_alloc_output_context2(&rawOc, nullptr, nullptr, file.constData());
    if (ret < 0 || !rawOc) {
        setError(error, QStringLiteral("no container for %1: %2").arg(path, avError(ret)));
        return false;
    }
    OutputContextPtr oc(rawOc);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        setError(error, QStringLiteral("no AAC encoder"));
        return false;
    }
    AVStream* st = avformat_new_stream(oc.get(), nullptr);
    CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!st || !c) {
        setError(error, QStringLiteral("out of memory"));
        return false;
    }
    // Mono planar float at 64 kbit/s. A time base of one sample makes pts count samples.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->bit_rate = 64000;
    c->sample_rate = sampleRate;
    av_channel_layout_default(&c->ch_layout, 1);
    c->time_base = AVRational{1, sampleRate};
    // Containers that want global headers get the codec's setup data once, instead of inside the
    // stream.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((ret = avcodec_open2(c.get(), codec, nullptr)) < 0
        || (ret = avcodec_parameters_from_context(st->codecpar, c.get())) < 0) {
        setError(error, QStringLiteral("cannot open the AAC encoder: %1").arg(avError(ret)));
        return false;
    }
    st->time_base = c->time_base;
    // A container without a file of its own opens none (the handle closes only real files).
    const bool hasFile = !(oc->oformat->flags & AVFMT_NOFILE);
    if (hasFile && (ret = avio_open(&oc->pb, file.constData(), AVIO_FLAG_WRITE)) < 0) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, avError(ret)));
        return false;
    }
    if ((ret = avformat_write_header(oc.get(), nullptr)) < 0) {
        setError(error, QStringLiteral("cannot write the header of %1: %2").arg(path, avError(ret)));
        return false;
    }

    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    // The encoder's own frame size is used when it gives one, otherwise 1024 samples.
    frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    frame->format = c->sample_fmt;
    frame->sample_rate = c->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    if ((ret = av_frame_get_buffer(frame.get(), 0)) < 0) {
        setError(error, QStringLiteral("no audio frame: %1").arg(avError(ret)));
        return false;
    }
    // Only whole frames are written: 60 s at 48000 Hz is 2,880,000 samples, or 2812.5 frames of
    // 1024, so 2813 frames are written and the tone runs 512 samples longer.
    const qint64 total = qint64(seconds * sampleRate);
    for (qint64 done = 0; done < total; done += frame->nb_samples) {
        // The encoder may still hold the previous frame's buffer, so the frame is made writable
        // before it is refilled.
        if ((ret = av_frame_make_writable(frame.get())) < 0)
            break;
        float* samples = reinterpret_cast<float*>(frame->data[0]);
        // A sine of amplitude 0.5 computed from the absolute sample number, so it continues
        // without a jump from frame to frame.
        for (int i = 0; i < frame->nb_samples; ++i)
            samples[i] = float(0.5 * std::sin(2 * M_PI * frequency * double(done + i) / sampleRate));
        frame->pts = done;
        if ((ret = encodeAndWrite(oc.get(), c.get(), st, frame.get(), pkt.get())) < 0)
            break;
    }
    // The flush runs only when every frame went through. The trailer is written in either case,
    // and an encoding error is reported in place of the trailer's.
    if (ret >= 0)
        ret = encodeAndWrite(oc.get(), c.get(), st, nullptr, pkt.get());
    const int trailer = av_write_trailer(oc.get());
    if (ret < 0 || trailer < 0) {
        setError(error, QStringLiteral("encoding %1 failed: %2").arg(path, avError(ret < 0 ? ret : trailer)));
        return false;
    }
    return true;
}

bool writeSampleFolder(const QString& folder, QString* error, const SampleMeetingOptions& first)
{
    if (!QDir().mkpath(folder)) {
        setError(error, QStringLiteral("cannot create %1").arg(folder));
        return false;
    }
    const QDir dir(folder);
    SampleMeetingOptions second = first;
    // The second dump differs in every option set here: a twelfth shorter (60 s gives 55 s), one
    // participant fewer but at least one, the other compression setting, an hour later (3,600,000
    // ms), and audio source type 2.
    second.durationSeconds = qMax(1, first.durationSeconds - first.durationSeconds / 12);
    second.participants = qMax(1, first.participants - 1);
    second.compressed = !first.compressed;
    second.startTimestamp = first.startTimestamp + 3'600'000;
    second.audioSourceType = 2;
    // Stops at the first failure, whose message stays in error. The tone lasts as long as the
    // first dump.
    return writeDump(dir.filePath(kFirstDumpName), first, error)
           && writeDump(dir.filePath(kSecondDumpName), second, error)
           && writeToneAudio(dir.filePath(kAudioName), first.durationSeconds, 440, 48000, error);
}

} // namespace SampleMeeting
