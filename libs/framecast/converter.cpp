#include "converter.h"

#include "consolelog.h"
#include "converterdialog.h"
#include "m3uplaylist.h"
#include "recreator.h"
#include "writer.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTime>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/stat.h>

namespace {

ConsoleLog& log()
{
    static ConsoleLog l(QStringLiteral("../../../libs/framecast/converter.cpp"));
    return l;
}

const QString kVideoExtension = QStringLiteral("mov");
const QString kTemporarySuffix = QStringLiteral(".tmp");
const QString kLockSuffix = QStringLiteral(".lock");
constexpr int kLockWaitMs = 1000;
constexpr int kCanvasWidth = 1920;
constexpr int kCanvasHeight = 1080;

// Test automation, off unless FRAMECAST_TEST_AUTOMATION is set (read once). Its value is a
// comma-separated list of words:
//   yes / no       the answer to the "another converter" question (default no)
//   stop           press Stop at the first progress report
//   pause-stop     press Pause at the first progress report and Stop a moment later
// While it is on, message boxes are not shown but written to standard error as
// "AUTOMATION:box <title>|<text>", the error page is written as "AUTOMATION:error-page
// <message>" and then cancelled, and showing the dialog writes "AUTOMATION:dialog-shown".
// Line breaks in the texts are written as "\n".
struct Automation
{
    bool enabled = false;
    bool answerYes = false;
    bool stopOnProgress = false;
    bool pauseThenStop = false;

    static const Automation& get()
    {
        static const Automation instance = [] {
            Automation a;
            const QByteArray value = qgetenv("FRAMECAST_TEST_AUTOMATION");
            if (value.isEmpty())
                return a;
            a.enabled = true;
            const QList<QByteArray> words = value.split(',');
            a.answerYes = words.contains("yes");
            a.stopOnProgress = words.contains("stop");
            a.pauseThenStop = words.contains("pause-stop");
            return a;
        }();
        return instance;
    }

    static void report(const QString& what, const QString& text)
    {
        QString escaped = text;
        escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        const QByteArray line = ("AUTOMATION:" + what + QLatin1Char(' ') + escaped + QLatin1Char('\n')).toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
    }
};

void clickButton(ConverterDialog* dialog, const char* objectName)
{
    if (auto* button = dialog->findChild<QPushButton*>(QLatin1String(objectName)))
        button->click();
}

qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// The playlist line of a job: the video's file name, and the name of its folder (as the path
// is written) followed by " - " and that file name.
struct PlaylistEntry
{
    QString path;
    QString title;
};

PlaylistEntry playlistEntry(const ConversionJob& job)
{
    const QFileInfo video(job.video);
    PlaylistEntry entry;
    entry.path = video.fileName() + QLatin1Char('.') + kVideoExtension;
    entry.title = QFileInfo(video.path()).fileName() + QStringLiteral(" - ") + entry.path;
    return entry;
}

// Moves the finished video over any older video of the final name in one step, so a reader
// of the folder sees either the old or the new file, never none or half of one.
bool replaceFile(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// A path as it can stand in one console line: line breaks are written as escapes.
QString printable(const QString& path)
{
    QString text;
    text.reserve(path.size());
    for (const QChar c : path) {
        switch (c.unicode()) {
        case '\n': text += QLatin1String("\\n"); break;
        case '\r': text += QLatin1String("\\r"); break;
        case '\v': text += QLatin1String("\\v"); break;
        case '\f': text += QLatin1String("\\f"); break;
        case 0x85: text += QLatin1String("\\u0085"); break;
        case 0x2028: text += QLatin1String("\\u2028"); break;
        case 0x2029: text += QLatin1String("\\u2029"); break;
        default: text += c;
        }
    }
    return text;
}

// A name with the links of its folder resolved but not a link of that name itself (what
// removing that name would remove): the canonical folder and the name, or, when the folder
// does not exist, the absolute path tidied up.
QString resolvedName(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + QLatin1Char('/') + info.fileName();
}

// What a path leads to once every link is followed: the canonical path of an existing file,
// else (a file not made yet) its resolved name.
QString resolvedPath(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.canonicalFilePath() : resolvedName(path);
}

bool statFollowingLinks(const QString& path, struct stat* st)
{
    return ::stat(QFile::encodeName(path).constData(), st) == 0;
}

// Whether two paths name one file: the same path once links and "." are resolved, or two
// existing names of one file (hard links).
bool sameFile(const QString& a, const QString& b)
{
    if (resolvedPath(a) == resolvedPath(b))
        return true;
    struct stat sa {};
    struct stat sb {};
    return statFollowingLinks(a, &sa) && statFollowingLinks(b, &sb) && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

// What an existing input file is when it is not a regular file (links followed); empty for a
// regular file and for a path that does not exist (that failure is the reader's to report).
QString irregularFileKind(const QString& path)
{
    struct stat st {};
    if (!statFollowingLinks(path, &st) || S_ISREG(st.st_mode))
        return QString();
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("a device");
    return QStringLiteral("no regular file");
}

// Why a job must not start, as the text of its console line; empty when its paths may be
// used. Checked before anything of the job is opened: a named pipe (dump, audio file, or an
// existing lock file or temporary video) blocks whoever opens it,
// and a dump or audio file that is also the video (or its temporary file) would be
// overwritten by the encoder or replaced when the video is published.
QString refusedJobReason(const ConversionJob& job)
{
    if (QFileInfo(job.video).fileName().isEmpty())
        return QStringLiteral("Video location names a folder, not a file: ") + printable(job.video);
    const PlaylistEntry entry = playlistEntry(job);
    if (!M3UPlayListWriter::isWritableEntry(entry.path, entry.title))
        return QStringLiteral("Video location holds a line break, which the playlist cannot carry: ")
             + printable(job.video);

    struct Input
    {
        QString label;
        QString path;
    };
    QList<Input> inputs{{QStringLiteral("Dump file"), job.dump}};
    if (!job.audio.isEmpty())
        inputs.append({QStringLiteral("Audio file"), job.audio});

    const QString finalPath = job.video + QLatin1Char('.') + kVideoExtension;
    const QString tmpPath = finalPath + kTemporarySuffix;
    // Opened too when they are there already: the lock file (read to see whether it is
    // stale) and the temporary video (written over).
    const QList<Input> openedFiles = inputs
        + QList<Input>{{QStringLiteral("Lock file"), job.dump + kLockSuffix},
                       {QStringLiteral("Temporary video file"), tmpPath}};
    for (const Input& file : openedFiles) {
        const QString kind = irregularFileKind(file.path);
        if (!kind.isEmpty())
            return file.label + QStringLiteral(" is ") + kind + QStringLiteral(", not a regular file: ")
                 + printable(file.path);
    }

    for (const Input& input : std::as_const(inputs)) {
        for (const QString& output : {finalPath, tmpPath}) {
            if (sameFile(input.path, output))
                return input.label + QLatin1Char(' ') + printable(input.path)
                     + QStringLiteral(" is the same file as the video file ") + printable(output);
        }
    }
    return QString();
}

} // namespace

Converter::Converter(QObject* parent)
    : QObject(parent)
    , playlistFileName(QStringLiteral("playback.m3u"))
{
    dialog = QSharedPointer<ConverterDialog>::create(nullptr);
    setAppIcon();
    playlist = QSharedPointer<M3UPlaylist>::create();
}

Converter::~Converter()
{
    // Never destroy a running thread. A cancelled encoder closes its queue when its loop
    // ends, which also releases a reader held back by the full queue.
    if (recreator)
        disconnect(recreator.data(), nullptr, this, nullptr);
    if (writer)
        disconnect(writer.data(), nullptr, this, nullptr);
    if (recreator)
        recreator->cancel();
    if (writer)
        writer->cancel();
    if (recreator)
        recreator->wait();
    if (writer)
        writer->wait();
    recreator.reset();
    writer.reset();
    // A job cut short by the end of the program leaves no partial video.
    discardTemporaryVideo();
    lock.reset();
    playlist.reset();
    dialog.reset();
}

void Converter::start(Converter::ConverterData runData)
{
    log().info(QStringLiteral("Converter version v%1.%2-%3").arg(1).arg(3).arg(QStringLiteral("faabb57")));
    data = runData;

    QString playlistPath;
    if (!data.directoryLocation.isEmpty()) {
        if (!checkFolder(data.directoryLocation)) {
            requestExit(1);
            return;
        }
        playlistPath = data.directoryLocation + QLatin1Char('/') + playlistFileName;
        jobs = scanRecordings(data.directoryLocation);
    } else {
        playlistPath = QFileInfo(data.videoLocation).absolutePath() + QLatin1Char('/') + playlistFileName;
        totalBytes = fileSize(data.dumpLocation);
        jobs = {ConversionJob{data.dumpLocation, data.audioLocation, data.videoLocation}};
    }

    writePlaylist(playlistPath);
    connectDialog();

    startTime = QDateTime::currentMSecsSinceEpoch();
    onDone();

    dialog->setProgress(0);
    if (exitRequested)
        return;
    dialog->show();
    if (Automation::get().enabled)
        Automation::report(QStringLiteral("dialog-shown"), QString());
}

// A folder run needs its folder: one that is missing or is a file fails the run at once,
// before a playlist is made beside it.
bool Converter::checkFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    log().error((info.exists() ? QStringLiteral("Not a directory: ") : QStringLiteral("Directory not found: "))
                + folder);
    return false;
}

void Converter::writePlaylist(const QString& playlistPath)
{
    // A new playlist replaces the file of its name: never a dump or an audio file of the run.
    for (const ConversionJob& job : std::as_const(jobs)) {
        for (const QString& input : {job.dump, job.audio}) {
            if (!input.isEmpty() && resolvedPath(input) == resolvedName(playlistPath)) {
                log().error(printable(input) + QStringLiteral(" is the same file as the playlist ")
                            + printable(playlistPath) + QStringLiteral(", which is not written"));
                return;
            }
        }
    }
    const int status = playlist->createPlaylistFile(playlistPath);
    if (status != 0)
        log().error(QStringLiteral("Failed to create playback file, status %1: %2").arg(status).arg(playlist->errorString()));
    // Every job gets its entry before any job runs, whatever its outcome.
    for (const ConversionJob& job : std::as_const(jobs)) {
        const PlaylistEntry entry = playlistEntry(job);
        playlist->addFile(entry.path, entry.title, 0);
    }
}

void Converter::connectDialog()
{
    connect(dialog.data(), &ConverterDialog::pauseClicked, this, &Converter::pauseConversion);
    connect(dialog.data(), &ConverterDialog::resumeClicked, this, &Converter::resumeConversion);
    connect(dialog.data(), &ConverterDialog::stopClicked, this, &Converter::onStopClicked);
    connect(dialog.data(), &ConverterDialog::closeClicked, this, &Converter::closeDialog);
    connect(dialog.data(), &ConverterDialog::closed, this, &Converter::onDialogClosed);
}

QList<ConversionJob> Converter::scanRecordings(const QString& folder)
{
    const QDir dir(folder);
    const QDir::Filters filters = QDir::Files;
    const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase;
    QStringList dumps = dir.entryList({QStringLiteral("rec*.kzmeet")}, filters, order);
    const QStringList audioFiles = dir.entryList({QStringLiteral("audio_only*")}, filters, order);

    auto pathOf = [&folder](const QString& name) { return folder + QLatin1Char('/') + name; };
    auto videoOf = [&pathOf](const QString& dumpName) {
        const QFileInfo info(pathOf(dumpName));
        return info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    };

    QList<ConversionJob> result;
    qint64 total = 0;
    for (const QString& audioName : audioFiles) {
        for (qsizetype i = 0; i < dumps.size(); ++i) {
            if (!filesMatch(dumps.at(i), audioName))
                continue;
            const QString dumpName = dumps.takeAt(i);
            total += fileSize(pathOf(dumpName));
            result.append({pathOf(dumpName), pathOf(audioName), videoOf(dumpName)});
            break;
        }
    }
    for (const QString& dumpName : std::as_const(dumps)) {
        total += fileSize(pathOf(dumpName));
        result.append({pathOf(dumpName), QString(), videoOf(dumpName)});
    }
    totalBytes = total;
    return result;
}

bool Converter::filesMatch(const QString& dumpName, const QString& audioName)
{
    if (dumpName.isEmpty() || audioName.isEmpty())
        return false;
    const qsizetype i = dumpName.indexOf(QLatin1Char('.'), 4);
    const qsizetype j = audioName.indexOf(QLatin1Char('.'), 9);
    if (i < 0 || j < 0)
        return false;
    const QString a = dumpName.mid(4, std::abs(i - 6));
    const QString b = audioName.mid(10, std::abs(j - 12));
    if (a.isEmpty() || b.isEmpty())
        return false;
    return a == b;
}

void Converter::onDone()
{
    if (stopRequested) {
        closeDialog();
        return;
    }
    lock.reset();   // unlocks and removes the lock file of the job before
    if (jobs.isEmpty()) {
        writeSummary();
        return;
    }

    const ConversionJob job = jobs.takeFirst();
    doneBytes += currentBytes;
    currentBytes = fileSize(job.dump);
    currentDump = job.dump;
    currentAudio = job.audio;
    currentVideo = job.video;
    errorOccurred = false;

    // A job whose paths cannot be used fails before anything of it is opened.
    const QString refusal = refusedJobReason(job);
    if (!refusal.isEmpty()) {
        log().error(refusal);
        onError(refusal);
        return;
    }

    const int rc = startConversion(job.dump, job.video, job.audio);
    if (rc == 0)
        return;
    if (rc == -1)
        jobs.clear();
    releasePair();
    discardTemporaryVideo();
    onError(rc == -3 ? tr("Verify header error") : tr("Internal error occurred"));
}

void Converter::writeSummary()
{
    log().info(QStringLiteral("Converter done in ") + elapsedText(QDateTime::currentMSecsSinceEpoch() - startTime));

    if (failedDumps.isEmpty()) {
        closeDialog();
        return;
    }
    QString message = tr("There was a problem converting the following files: ");
    for (const QString& name : std::as_const(failedDumps))
        message += name + QLatin1Char('\n');
    dialog->showError(message);
    if (Automation::get().enabled) {
        Automation::report(QStringLiteral("error-page"), message);
        QTimer::singleShot(0, this, [this] { clickButton(dialog.data(), "btnClose"); });
    }
}

QString Converter::elapsedText(qint64 elapsedMs)
{
    constexpr qint64 kDayMs = 24LL * 3600 * 1000;
    if (elapsedMs < 0 || elapsedMs >= kDayMs)
        return QString();
    return QTime::fromMSecsSinceStartOfDay(int(elapsedMs)).toString(QStringLiteral("hh:mm:ss"));
}

double Converter::overallProgress(double percent, qint64 doneBytes, qint64 currentBytes, qint64 totalBytes)
{
    return std::floor(((percent / 100.0) * double(currentBytes) + double(doneBytes)) / double(totalBytes) * 100.0);
}

void Converter::onProgress(double percent)
{
    // An empty run has no share to show (and no division by 0).
    if (totalBytes > 0)
        dialog->setProgress(overallProgress(percent, doneBytes, currentBytes, totalBytes));

    const Automation& automation = Automation::get();
    static bool pressed = false;
    if (pressed || !(automation.stopOnProgress || automation.pauseThenStop))
        return;
    pressed = true;
    if (automation.stopOnProgress) {
        clickButton(dialog.data(), "btnStop");
        return;
    }
    clickButton(dialog.data(), "btnPause");
    QTimer::singleShot(500, this, [this] { clickButton(dialog.data(), "btnStop"); });
}

void Converter::pauseConversion()
{
    if (recreator)
        recreator->pause();
    if (writer)
        writer->pause();
}

void Converter::resumeConversion()
{
    if (recreator)
        recreator->resume();
    if (writer)
        writer->resume();
}

void Converter::onStopClicked()
{
    stopRequested = true;
    stopConversion();
}

void Converter::stopConversion()
{
    cancelPair();
}

void Converter::cancelPair()
{
    // The encoder is cancelled together with the reader rather than left to encode every
    // queued repeat (an hour without events is 72 000 frames of one picture): when its loop
    // ends it closes its queue, so a reader waiting for room goes on, sees its own
    // cancellation and ends too. Cancelling also releases both from a pause. The encoder
    // object stays until the reader has finished (onWriterFinished).
    if (!recreator && !writer) {
        onSomethingFinished();
        return;
    }
    if (recreator)
        recreator->cancel();
    if (writer)
        writer->cancel();
}

void Converter::closeDialog()
{
    dialog->closeByConverter();
}

void Converter::onDialogClosed()
{
    requestExit(runExitStatus());
}

int Converter::runExitStatus() const
{
    return failedDumps.isEmpty() ? 0 : 1;
}

void Converter::requestExit(int status)
{
    if (!exitRequested) {
        exitRequested = true;
        exitStatus = status;
    }
    QCoreApplication::exit(exitStatus);
}

// ---- one job ----

int Converter::startConversion(QString dump, QString video, QString audio)
{
    if (takeLock(dump) != 0)
        return -1;

    const QString tmp = video + QLatin1Char('.') + kVideoExtension + kTemporarySuffix;
    int result = 0;
    const bool tmpExisted = QFileInfo::exists(tmp);
    const bool writerMade = createWriter(tmp, audio) == 0;
    // The job has written the temporary video once its encoder is set up; an encoder whose
    // set-up failed after opening it leaves a file that was not there before.
    if (writerMade || (!tmpExisted && QFileInfo::exists(tmp)))
        temporaryVideo = tmp;
    if (!writerMade || createRecreator(dump) != 0)
        result = -2;
    else if (!verifyFirstHeader(dump))
        result = -3;
    if (result != 0) {
        lock.reset();   // unlocks and removes the lock file
        return result;
    }

    wireJob();
    writer->start(QThread::InheritPriority);
    recreator->start(QThread::InheritPriority);
    return 0;
}

int Converter::takeLock(const QString& dump)
{
    auto lockFile = QSharedPointer<QLockFile>::create(dump + kLockSuffix);
    if (lockFile->tryLock(kLockWaitMs)) {
        lock = lockFile;
        return 0;
    }

    const QString name = QFileInfo(dump).fileName();
    const QString title = tr("Recorder converter") + QStringLiteral(" (") + name + QLatin1Char(')');
    if (lockFile->error() != QLockFile::LockFailedError) {
        showWarning(title, tr("Fatal error: Failed to create lock"));
        requestExit(1);
        return -1;
    }

    return takeOverHeldLock(lockFile, name, title);
}

int Converter::takeOverHeldLock(const QSharedPointer<QLockFile>& lockFile, const QString& name,
                                const QString& title)
{
    log().info(QStringLiteral("Looks like another process is using the dump file ") + name);
    const int answer = askQuestion(
        title, tr("Looks like another converter is already working. Are you sure you want to start the "
                  "conversion?\nNote: This might lead to corrupted files or loss of original files."));
    if (answer == QMessageBox::No) {
        // The user leaves the dump to the other converter, and the run ends. Alone that is no
        // failure: the run ends at once with status 0. After a failed dump the summary shows
        // the failed dumps, and closing it ends the run with status 1.
        if (failedDumps.isEmpty())
            requestExit(0);
        return -1;
    }

    // Qt removes the lock file only when its holder is gone.
    lockFile->removeStaleLockFile();
    if (lockFile->tryLock(kLockWaitMs)) {
        lock = lockFile;
        return 0;
    }
    log().info(QStringLiteral("Failed to lock file ") + name);
    if (lockFile->error() == QLockFile::LockFailedError)
        showWarning(title, tr("Failed to lock the file. Please try again later or restart your computer."));
    else
        showWarning(title, tr("Fatal error: Failed to create lock"));
    requestExit(1);
    return -1;
}

int Converter::askQuestion(const QString& title, const QString& text)
{
    if (Automation::get().enabled) {
        Automation::report(QStringLiteral("box"), title + QLatin1Char('|') + text);
        return Automation::get().answerYes ? QMessageBox::Yes : QMessageBox::No;
    }
    return QMessageBox::question(dialog.data(), title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
}

void Converter::showWarning(const QString& title, const QString& text)
{
    if (Automation::get().enabled) {
        Automation::report(QStringLiteral("box"), title + QLatin1Char('|') + text);
        return;
    }
    QMessageBox::warning(dialog.data(), title, text, QMessageBox::Ok);
}

int Converter::createWriter(const QString& tmpVideoPath, const QString& audioPath)
{
    writerFinished = false;
    writer = Writer::Create(kCanvasWidth, kCanvasHeight, tmpVideoPath, audioPath);
    if (!writer)
        return -1;
    connect(writer.data(), &QThread::finished, this, &Converter::onWriterFinished);
    return 0;
}

int Converter::createRecreator(const QString& dumpPath)
{
    Recreator::RecreateOptions options;
    options.drawTimestamp = data.drawTimestamp;
    recreator = Recreator::Create(dumpPath, options);
    if (!recreator)
        return -1;
    connect(recreator.data(), &QThread::finished, this, &Converter::onRecreatorFinished);
    return 0;
}

void Converter::wireJob()
{
    // The encoder's slot runs on the reader's thread and holds it back while the queue is full.
    connect(recreator.data(), &Recreator::videoFrame, writer.data(), &Writer::addVideoFrame, Qt::DirectConnection);
    connect(recreator.data(), &Recreator::progressChanged, this, &Converter::onProgress);
    connect(recreator.data(), &Recreator::error, this, &Converter::onError);
    connect(writer.data(), &Writer::error, this, &Converter::onError);
}

void Converter::releasePair()
{
    // Neither thread was started; releasing the encoder closes its file at once.
    recreator.reset();
    writer.reset();
}

void Converter::onError(const QString& reason)
{
    Q_UNUSED(reason);
    failCurrentJob();
    cancelPair();
}

void Converter::failCurrentJob()
{
    errorOccurred = true;
    failedDumps.append(QFileInfo(currentDump).fileName());
}

void Converter::onRecreatorFinished()
{
    recreator.reset();
    if (writer && writerFinished) {
        // The encoder ended first and was kept for the reader: the reader has left it now.
        writer.reset();
    } else if (writer) {
        // After a failure or a stop nothing of this job is kept: the queued pictures need
        // not be encoded.
        if (errorOccurred || stopRequested)
            writer->cancel();
        else
            writer->setNoMoreComing(true);
    }
    onSomethingFinished();
}

void Converter::onWriterFinished()
{
    // The reader hands its pictures to the encoder on its own thread and may be inside one
    // of the encoder's calls right now: the encoder (with its queue and its conversion pool)
    // is released only once the reader has finished too.
    writerFinished = true;
    if (!recreator)
        writer.reset();
    onSomethingFinished();
}

void Converter::onSomethingFinished()
{
    if (recreator || writer)
        return;
    if (!errorOccurred && !stopRequested) {
        if (publishVideo()) {
            temporaryVideo.clear();
            if (data.deleteDumpFile)
                QFile::remove(currentDump);
        } else {
            // The video is complete but could not take its name: it stays, under the name
            // the failure line gives.
            temporaryVideo.clear();
            failCurrentJob();
        }
    }
    // A failed or stopped job's partial video is of no use. Both threads have ended and the
    // encoder is released, so its file is closed.
    discardTemporaryVideo();
    onDone();
}

// Removes the temporary video the current job has written, once nothing writes it any more.
void Converter::discardTemporaryVideo()
{
    if (temporaryVideo.isEmpty())
        return;
    const QString path = std::exchange(temporaryVideo, QString());
    QFile file(path);
    if (!file.remove() && file.exists())
        log().error(QStringLiteral("Failed to remove ") + printable(path) + QStringLiteral(": ") + file.errorString());
}

bool Converter::publishVideo()
{
    const QString finalPath = currentVideo + QLatin1Char('.') + kVideoExtension;
    const QString tmp = finalPath + kTemporarySuffix;
    if (replaceFile(tmp, finalPath))
        return true;
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    log().error(QStringLiteral("Failed to move ") + tmp + QStringLiteral(" to ") + finalPath + QStringLiteral(": ")
                + reason);
    return false;
}
