#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

class ConverterDialog;
class M3UPlaylist;
class QLockFile;
class Recreator;
class Writer;

// One unit of work: a dump, its audio file (may be empty) and the output path without
// extension; the finished video is `video` + ".mov".
struct ConversionJob
{
    QString dump;
    QString audio;
    QString video;
};

// The conversion driver: runs the jobs of one invocation on the GUI thread, one reader and
// one encoder thread per job, and ends the run itself (exit status 0 when every job
// succeeded, the user stopped, or declined a held lock before any dump failed; 1 when a dump
// failed or a folder run has no folder).
class Converter : public QObject
{
    Q_OBJECT
public:
    // The parsed command line.
    struct ConverterData
    {
        QString directoryLocation;
        QString dumpLocation;
        QString videoLocation;
        QString audioLocation;
        bool drawTimestamp = false;
        bool deleteDumpFile = false;
    };

    explicit Converter(QObject* parent = nullptr);
    ~Converter() override;

    void start(Converter::ConverterData data);

    // Lists the recordings of a folder, pairs them with their audio files and sets the
    // total size of the run.
    QList<ConversionJob> scanRecordings(const QString& folder);
    // Whether an "audio_only*" file name belongs to a "rec*.kzmeet" file name.
    static bool filesMatch(const QString& dumpName, const QString& audioName);

    void onDone();
    void onProgress(double percent);
    // Progress of the whole run, 0 to 100 rounded down: the current job's dump is at
    // `percent`, the dumps before it (doneBytes) are done. totalBytes must be above 0.
    static double overallProgress(double percent, qint64 doneBytes, qint64 currentBytes, qint64 totalBytes);
    // The run's duration for the summary line as "hh:mm:ss"; empty from 24 hours on and
    // for a negative duration.
    static QString elapsedText(qint64 elapsedMs);
    void pauseConversion();
    void resumeConversion();
    // Same as Stop without marking the run as stopped.
    void stopConversion();

    // True when the dump's file header and stream-information block may be converted.
    bool verifyFirstHeader(const QString& dumpPath);

    // The client's settings store: a fresh settings object on every call, fallbacks off.
    static QVariant GetQuorixSettingsValue(QString key, QVariant defaultValue);
    // The client's icon as the icon of the application and, when it could be read, of the dialog.
    void setAppIcon();
    static QString getQuorixExePath();

    // The progress dialog (owned by the converter).
    ConverterDialog* progressDialog() const { return dialog.data(); }

public slots:
    void onWriterFinished();
    void onRecreatorFinished();
    void onSomethingFinished();
    void onError(const QString& reason);
    void closeDialog();
    void onStopClicked();

private:
    int startConversion(QString dump, QString video, QString audio);
    int createWriter(const QString& tmpVideoPath, const QString& audioPath);
    int createRecreator(const QString& dumpPath);
    int takeLock(const QString& dump);
    int takeOverHeldLock(const QSharedPointer<QLockFile>& lockFile, const QString& name, const QString& title);
    static bool checkFolder(const QString& folder);
    void writePlaylist(const QString& playlistPath);
    void connectDialog();
    void wireJob();
    bool publishVideo();
    void discardTemporaryVideo();
    void writeSummary();
    void onDialogClosed();
    void requestExit(int status);
    int runExitStatus() const;
    void releasePair();
    void cancelPair();
    void failCurrentJob();
    int askQuestion(const QString& title, const QString& text);
    void showWarning(const QString& title, const QString& text);

    QSharedPointer<ConverterDialog> dialog;
    ConverterData data;
    bool errorOccurred = false;
    bool stopRequested = false;
    QList<ConversionJob> jobs;
    qint64 doneBytes = 0;
    qint64 currentBytes = 0;
    qint64 totalBytes = 0;
    QSharedPointer<M3UPlaylist> playlist;
    QString playlistFileName;
    QSharedPointer<Recreator> recreator;
    QSharedPointer<Writer> writer;
    // The current encoder's thread has ended; it is kept until the reader has ended too.
    bool writerFinished = false;
    QString currentDump;
    QString currentAudio;
    QString currentVideo;
    // The temporary video the current job has written and not yet published; empty when
    // there is none (a job refused before its encoder opened a file leaves nothing to remove).
    QString temporaryVideo;
    QSharedPointer<QLockFile> lock;
    QStringList failedDumps;
    qint64 startTime = 0;

    // Exit handling: the first requested status wins; a declined lock is no failure.
    bool exitRequested = false;
    int exitStatus = 0;
};
