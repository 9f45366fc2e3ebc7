// make_bench_meeting [--minutes N] [--quiet] <folder>
//
// Writes one meeting for the benchmark into <folder>: the dump "rec-BENCH01.kzmeet" and the
// audio file "audio_onlyBENCH01.m4a" that pairs with it.
//   busy (default): four participants (two JPEG and two VP8 cameras) at 10 pictures per
//     second each, a screen share with a partial update every second and a moving cursor,
//     speaker changes every 5 s and audio-status changes, a pause, a late joiner.
//   --quiet: four participants whose pictures change every 30 s, a speaker change every
//     30 s and an audio-status change every minute: few events and long runs of repeated
//     frames, so the conversion's memory is seen apart from the amount of events.

#include "dumpbuilder.h"
#include "pictures.h"
#include "samplemeeting.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QTextStream>

extern "C" {
#include <libavutil/log.h>
}

#include <array>
#include <memory>

namespace {

const QString kDumpName = QStringLiteral("rec-BENCH01.kzmeet");
const QString kAudioName = QStringLiteral("audio_onlyBENCH01.m4a");
constexpr qint64 kStart = 1'700'000'000'000LL;
constexpr int kParticipants = 4;
const QSize kCameraSize(640, 360);

SampleMeetingOptions busyMeeting(int minutes)
{
    SampleMeetingOptions o;
    o.durationSeconds = minutes * 60;
    o.participants = kParticipants;      // even ones send JPEG, odd ones VP8
    o.cameraFramesPerSecond = 10;
    o.cameraSize = kCameraSize;
    o.screenSize = QSize(1920, 1080);
    o.screenUpdatesPerSecond = 1;
    o.cursorMovesPerSecond = 5;
    o.speakerChangeSeconds = 5;
    o.startTimestamp = kStart;
    return o;
}

QString participantId(int participant)
{
    return QStringLiteral("p%1").arg(participant + 1);
}

QString participantName(int participant)
{
    return QStringLiteral("Participant %1").arg(participant + 1);
}

QImage quietPicture(int participant, int step)
{
    QImage image = Pictures::solid(kCameraSize, QColor::fromHsv((participant * 80 + step * 17) % 360, 190, 210));
    QPainter(&image).fillRect((step * 40) % kCameraSize.width(), 0, 32, kCameraSize.height(), Qt::white);
    return image;
}

// Few events: one picture per participant every 30 s (alternating), a speaker change every
// 30 s, an audio-status change every minute; one chunk per 30 s, written as it is made.
bool writeQuietDump(const QString& path, int minutes, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    using B = DumpBuilder;
    B builder;
    builder.info().startTimestamp = kStart;
    builder.info().compressed = true;
    bool ok = file.write(builder.toByteArray()) > 0;

    std::array<std::unique_ptr<Pictures::Vp8Encoder>, kParticipants> vp8;
    auto cameraEvent = [&vp8](qint64 at, int i, int step) {
        const QString id = participantId(i);
        const QImage picture = quietPicture(i, step);
        if (i % 2 == 0) {
            return B::videoFrameEvent(at, id, 1, QImage::Format_RGB32, kCameraSize.width(), kCameraSize.height(),
                                      Pictures::toJpeg(picture, 80));
        }
        if (!vp8[i])
            vp8[i] = std::make_unique<Pictures::Vp8Encoder>(kCameraSize);
        bool key = false;
        const QByteArray data = vp8[i]->encode(picture, step == 0, &key);
        return B::videoFrameEvent(at, id, 2, 0, kCameraSize.width(), kCameraSize.height(), data, key);
    };

    const qint64 window = 30'000;
    const qint64 length = qint64(minutes) * 60'000;
    for (qint64 from = 0; ok && from < length; from += window) {
        const int step = int(from / window);
        const qint64 at = kStart + from;
        QList<QByteArray> events;
        if (from == 0) {
            events << B::layoutChangeEvent(at, 0) << B::startAudioEvent(at, 1);
            for (int i = 0; i < kParticipants; ++i) {
                const QString id = participantId(i);
                events << B::newParticipantEvent(at, id, participantName(i))
                       << B::setParticipantPosEvent(at, id, i) << B::setAudioStatusEvent(at, id, 1, 0)
                       << cameraEvent(at + 10, i, 0);
            }
        } else {
            const int who = step % kParticipants;
            events << cameraEvent(at, who, step);
        }
        const int speaker = step % kParticipants;
        events << B::setSpeakerIdEvent(at + 20, participantId(speaker), participantName(speaker));
        if (step % 2 == 1)
            events << B::setAudioStatusEvent(at + 30, participantId(speaker), 1, quint8(step % 4 == 1));
        if (from + window >= length)
            events << B::stopAudioEvent(kStart + length - 1, 1);
        const QByteArray chunk = B::chunk(events.join(), true);
        ok = file.write(chunk) == chunk.size();
    }
    ok = ok && file.flush();
    if (!ok)
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    // Painting text and reading pictures needs a GUI application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes a benchmark meeting into a folder: %1 and %2.").arg(kDumpName, kAudioName));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("minutes"), QStringLiteral("Length of the meeting in minutes."),
                      QStringLiteral("minutes"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("quiet"), QStringLiteral("Few events and long runs of repeated frames.")});
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Where to write the files."));
    parser.process(app);

    QTextStream err(stderr);
    bool minutesOk = false;
    const int minutes = parser.value(QStringLiteral("minutes")).toInt(&minutesOk);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1 || !minutesOk || minutes < 1 || minutes > 600) {
        err << parser.helpText();
        return 2;
    }
    const QDir folder(args.first());
    if (!QDir().mkpath(folder.path())) {
        err << "make_bench_meeting: cannot create " << folder.path() << '\n';
        return 1;
    }

    QString error;
    const QString dump = folder.filePath(kDumpName);
    const bool written = parser.isSet(QStringLiteral("quiet"))
                             ? writeQuietDump(dump, minutes, &error)
                             : SampleMeeting::writeDump(dump, busyMeeting(minutes), &error);
    if (!written || !SampleMeeting::writeToneAudio(folder.filePath(kAudioName), minutes * 60.0, 440, 48000, &error)) {
        err << "make_bench_meeting: " << error << '\n';
        return 1;
    }
    return 0;
}
