#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

// Synthetic meetings for tests, the sample folder and benchmarks.
//
// A meeting is generated window by window (one chunk per window) and streamed to the file,
// so a 30-minute meeting never sits in memory whole. The script, as fractions of the
// length: grid at the start, screen share with the strip on top from 25 %, with the strip
// at the side from 50 % (a few VP8 screen frames there), active-speaker layout from 62 %,
// grid again from 90 %. Camera pictures all along (even participants JPEG, odd ones VP8,
// a key frame every 5 s), audio frames once a second, speaker changes every 7 s, mute
// changes, partial screen updates and cursor moves while sharing, a pause at 2/3 of the
// length, a late joiner, a camera switched off for a while and a participant who leaves.
struct SampleMeetingOptions
{
    int durationSeconds = 60;           // meeting time; the recorder's clock adds the pause
    int participants = 4;               // at the start; one more joins late
    double cameraFramesPerSecond = 5;   // per participant
    QSize cameraSize = QSize(320, 180);
    QSize screenSize = QSize(1280, 720);
    double screenUpdatesPerSecond = 2;  // partial updates while sharing
    double cursorMovesPerSecond = 5;    // while sharing
    int speakerChangeSeconds = 7;
    int pauseSeconds = 5;               // 0: no pause
    int chunkMilliseconds = 1000;       // events of one window go into one chunk
    bool compressed = true;
    qint64 startTimestamp = 1'700'000'000'000LL;
    quint8 audioSourceType = 1;
};

namespace SampleMeeting {

// File names of the sample folder; the audio file pairs with the first dump only.
inline const QString kFirstDumpName = QStringLiteral("rec-MEET0112.kzmeet");
inline const QString kSecondDumpName = QStringLiteral("rec-MEET0212.kzmeet");
inline const QString kAudioName = QStringLiteral("audio_onlyMEET0112.m4a");

// Writes one meeting dump. False (with a reason) when the file cannot be written.
bool writeDump(const QString& path, const SampleMeetingOptions& options, QString* error = nullptr);

// The same meeting as bytes (for short meetings in tests).
QByteArray dumpBytes(const SampleMeetingOptions& options);

// Writes a mono sine tone, AAC-encoded, into a file whose container follows the extension
// (".m4a", ".mp4", ".mov", ".mkv"...), through FFmpeg's libraries.
bool writeToneAudio(const QString& path, double seconds, int frequency = 440, int sampleRate = 48000,
                    QString* error = nullptr);

// The sample folder: two dumps of about a minute (the second one a little shorter, with one
// participant less, uncompressed chunks and audio source type 2) and a tone that pairs with
// the first.
bool writeSampleFolder(const QString& folder, QString* error = nullptr,
                       const SampleMeetingOptions& first = {});

} // namespace SampleMeeting
