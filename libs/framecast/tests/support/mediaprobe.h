#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>

// What a test learns about a media file through libavformat / libavcodec:
//
//   MediaProbe probe;
//   QVERIFY2(probe.open(path), qPrintable(probe.errorString()));
//   const MediaProbe::Stream* v = probe.firstStream("video");
//   QCOMPARE(v->codecName, "h264");
//   const auto frames = probe.decodeVideoFrames();          // every picture, RGB32, with its time
//   QVERIFY(MediaProbe::colourNear(MediaProbe::averageColour(frames[0].image, rect), Qt::red));
class MediaProbe
{
public:
    struct Stream
    {
        int index = -1;
        QString codecName;              // "h264", "aac", "mp3", ...
        QString mediaType;              // "video", "audio", "data", ...
        int width = 0;
        int height = 0;
        int timeBaseNum = 0;
        int timeBaseDen = 1;
        double averageFrameRate = 0;    // avg_frame_rate, 0 when unknown
        double realFrameRate = 0;       // r_frame_rate, 0 when unknown
        qint64 duration = 0;            // in the stream's time base, 0 when unknown
        double durationSeconds = 0;
        qint64 startTime = 0;           // in the stream's time base, 0 when unknown
        int packetCount = 0;            // packets actually read from the file
        int sampleRate = 0;
        int channels = 0;
    };

    struct Frame
    {
        QImage image;                   // Format_RGB32
        double seconds = 0;             // presentation time
        qint64 pts = 0;                 // in the stream's time base
    };

    // Opens the file, reads every packet once to count them, and lists the streams.
    bool open(const QString& path);
    QString errorString() const { return m_error; }
    QString formatName() const { return m_formatName; }
    double durationSeconds() const { return m_durationSeconds; }
    const QList<Stream>& streams() const { return m_streams; }
    const Stream* firstStream(const QString& mediaType) const;

    // Decodes every picture of a video stream (the first one when streamIndex is -1), in
    // presentation order, handing each to the visitor; the visitor returns false to stop.
    // Pictures are scaled to scaleTo when it is valid. Returns false on a decoding failure.
    bool forEachVideoFrame(const std::function<bool(const Frame&)>& visitor, int streamIndex = -1,
                           QSize scaleTo = {});
    // The same, collected. Mind the memory: a minute of 1920x1080 is about 10 GB unscaled.
    QList<Frame> decodeVideoFrames(int streamIndex = -1, QSize scaleTo = {});

    struct AudioSummary
    {
        QString codecName;
        int sampleRate = 0;             // of the decoded samples
        int channels = 0;
        qint64 samples = 0;             // decoded samples per channel, all frames together
        double rms = 0;                 // of every decoded sample, full scale 1.0
    };
    // Decodes every sample of an audio stream (the first one when streamIndex is -1) of the
    // opened file. Returns false when there is no such stream or decoding fails.
    bool decodeAudio(AudioSummary* summary, int streamIndex = -1);

    // Average colour of a rectangle of a picture (clipped to the picture).
    static QColor averageColour(const QImage& image, const QRect& rect);
    // True when every channel of a and b differs by at most tolerance.
    static bool colourNear(const QColor& a, const QColor& b, int tolerance = 24);

private:
    QString m_path;
    QString m_error;
    QString m_formatName;
    double m_durationSeconds = 0;
    QList<Stream> m_streams;
};
