#include "mainwindow.h"

#include "clientlauncher.h"
#include "dumpid.h"
#include "functions.h"
#include "mainwindowui.h"
#include "regularfile.h"
#include "reportupload.h"
#include "reportserver.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>

#include <JlCompress.h>

namespace {

const QString kAppInfoSeparator = QStringLiteral(" | ");
constexpr int kAppInfoFields = 5;

// A value of the client's settings store, from its top level, as text.
QString settingsString(const char* key, const QVariant& defaultValue)
{
    return GetSettingsValue(QString::fromLatin1(key), defaultValue, QString()).toString();
}

// Name, version, build, revision and type, as the client joined them.
QStringList readAppInfo()
{
    return settingsString("app_info", QString()).split(kAppInfoSeparator);
}

void showError(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, QStringLiteral("Error"), text, QMessageBox::Ok, QMessageBox::NoButton);
}

// Starts the client again when both "InstallDir" and "binary_name" are set.
void restartClient()
{
    const QString installDir = settingsString("InstallDir", QString());
    const QString binaryName = settingsString("binary_name", QString());
    if (!installDir.isEmpty() && !binaryName.isEmpty())
        startClientApplication(installDir, binaryName);
}

} // namespace

QPoint centredPosition(const QSize& screen, const QSize& window)
{
    return QPoint((screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2);
}

QStringList clientLogNames()
{
    return {QStringLiteral("/quorix.log"),    QStringLiteral("/jabber.log"),  QStringLiteral("/sip.log"),
            QStringLiteral("/meeting.log"),   QStringLiteral("/meeting.1.log"), QStringLiteral("/video.log_0"),
            QStringLiteral("/video.log_1"),   QStringLiteral("/chat.log"),    QStringLiteral("/stats.log"),
            QStringLiteral("/busylight.log"), QStringLiteral("/sms.log")};
}

MainWindow::MainWindow(QString dumpId, QWidget* parent)
    : QMainWindow(parent)
    , ui(new MainWindowUi)
{
    ui->setupUi(this);

    minidumpsDir = settingsString("quorix_config_path", QVariant()) + QStringLiteral("/minidumps");
    this->dumpId = dumpId;
    dumpFilePath = minidumpsDir + QLatin1Char('/') + dumpId + QStringLiteral(".dmp");

    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowMinimizeButtonHint
                   & ~Qt::WindowMaximizeButtonHint);

    ui->progressBar->setMinimum(0);
    ui->progressBar->setMaximum(0);
    ui->progressBar->setValue(0);

    // The upload itself speaks HTTP (ReportUpload), so that it reads no more
    // of an answer than decides the report. Any reply of the manager still
    // reaches finished(), which lets every reply but the upload's own be.
    networkManager = new QNetworkAccessManager(this);
    connect(networkManager, &QNetworkAccessManager::finished, this, &MainWindow::finished);
    connect(ui->btnSend, &QPushButton::clicked, this, &MainWindow::sendCrashReport);
    connect(ui->btnClose, &QPushButton::clicked, this, &MainWindow::cancelClicked);

    ui->txtEmail->setText(settingsString("last_user_email", QString()));

    ui->progressBar->hide();

    QString applicationName = readAppInfo().constFirst();
    if (applicationName.isEmpty())
        applicationName = QStringLiteral("Application");

    setMinimumWidth(400);

    ui->lblNotes->setText(
        QStringLiteral("%1 has crashed. Send us crash report, and we will try to resolve this issue.")
            .arg(applicationName));

    connect(ui->txtComment, &QPlainTextEdit::textChanged, this, &MainWindow::commentChanged);
}

MainWindow::~MainWindow()
{
    // The children outlive this part of the object: keep their last signals
    // (a reply torn down by the network manager, the comment box's document)
    // from reaching a half-destroyed window.
    disconnect(networkManager, nullptr, this, nullptr);
    disconnect(ui->txtComment, nullptr, this, nullptr);
    delete ui;
}

void MainWindow::showEvent(QShowEvent* /*event*/)
{
    UpdateGUI(false);
    move(centredPosition(screen()->geometry().size(), size()));
    raise();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The connection of an upload in flight ends with the window, not when
    // the program gets round to freeing it.
    if (currentReply) {
        cancelled = true;
        currentReply->abort();
    }
    if (ui->chkRestart->isChecked())
        restartClient();
    QMainWindow::closeEvent(event);
}

void MainWindow::UpdateGUI(bool sending)
{
    ui->lblMessage->setText(sending ? QStringLiteral("Sending crash report, please wait...")
                                    : QStringLiteral("Your email address (optional):"));
    ui->lblNotes->setVisible(!sending);
    ui->progressBar->setVisible(sending);
    ui->btnSend->setVisible(!sending);
    ui->txtEmail->setVisible(!sending);
    ui->btnClose->setText(sending ? tr("Cancel") : tr("Close"));
    ui->txtComment->setVisible(!sending);
    ui->lblComment->setVisible(!sending);
    ui->lblMessage->setAlignment(sending ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    if (sending) {
        resize(width(), 100);
        updateGeometry();
        adjustSize();
    } else {
        updateGeometry();
        resize(width(), 230);
    }
}

void MainWindow::cancelClicked()
{
    if (currentReply) {
        // Mark the cancel first: the reply may report finished from inside
        // abort(), and finished() must see it then. The reply is not touched
        // after abort(), as finished() may already have let it go.
        cancelled = true;
        currentReply->abort();
        return;
    }
    close();
}

void MainWindow::commentChanged()
{
    const QString text = ui->txtComment->document()->toPlainText();
    if (text.size() <= kMaxCommentLength)
        return;
    ui->txtComment->setPlainText(text.left(kMaxCommentLength));
    QTextCursor cursor = ui->txtComment->textCursor();
    cursor.setPosition(kMaxCommentLength);
    ui->txtComment->setTextCursor(cursor);
}

bool MainWindow::limitLogFileData(QString source, QString destination)
{
    // Only regular files, on both sides: anything else is skipped like a
    // missing log.
    const std::unique_ptr<QFile> sourceFile = openRegularFile(source, QIODevice::ReadOnly);
    if (!sourceFile)
        return false;
    // Only the tail is read: a client log may be large.
    const qint64 size = sourceFile->size();
    if (size > kLogCopyLimit)
        sourceFile->seek(size - kLogCopyLimit);
    const QByteArray tail = sourceFile->read(kLogCopyLimit);
    sourceFile->close();

    const std::unique_ptr<QFile> destinationFile = openRegularFile(destination, QIODevice::WriteOnly);
    if (!destinationFile)
        return false;
    const bool written = destinationFile->write(tail) == tail.size() && destinationFile->flush();
    destinationFile->close();
    if (!written || destinationFile->error() != QFileDevice::NoError)
        return false;

    zipFiles.append(destination);
    return true;
}

std::unique_ptr<QFile> MainWindow::copyLogsAndZip()
{
    zipFiles.clear();
    const QString logsDir = minidumpsDir + QStringLiteral("/logs");
    QDir().mkdir(logsDir);

    const QString configDir = settingsString("quorix_config_path", QVariant());
    for (const QString& name : clientLogNames())
        limitLogFileData(configDir + name, logsDir + name);

    const QString zipPath = logsDir + QStringLiteral("/logs.zip");
    QFile::remove(zipPath);
    if (zipFiles.isEmpty())
        return nullptr;
    if (!JlCompress::compressFiles(zipPath, zipFiles))
        return nullptr;
    return openRegularFile(zipPath, QIODevice::ReadOnly);
}

QVariantMap MainWindow::reportDocument(const QStringList& appInfo) const
{
    QVariantMap document;
    document.insert(QStringLiteral("name"), appInfo.at(0));
    document.insert(QStringLiteral("version"), appInfo.at(1));
    document.insert(QStringLiteral("build"), appInfo.at(2));
    document.insert(QStringLiteral("revision"), appInfo.at(3));
    document.insert(QStringLiteral("type"), appInfo.at(4));
    document.insert(QStringLiteral("mail"), ui->txtEmail->text());
    document.insert(QStringLiteral("korvane_license"), settingsString("korvane_license", QVariant()));
    document.insert(QStringLiteral("korvane_version"), settingsString("korvane_version", QVariant()));
    document.insert(QStringLiteral("kvproxy_api_version"), settingsString("kvproxy_api_version", QVariant()));

    const int edition = GetSettingsValue(QStringLiteral("edition"), 100, QString()).toInt();
    if (edition != 100)
        document.insert(QStringLiteral("edition"), QString::number(edition));

    const QByteArray comment = ui->txtComment->toPlainText().toLatin1().toBase64();
    document.insert(QStringLiteral("comment"), QString::fromLatin1(comment));

    QVariantMap os;
    os.insert(QStringLiteral("name"), QStringLiteral("OSX"));
    document.insert(QStringLiteral("os"), os);
    return document;
}

void MainWindow::sendCrashReport()
{
    cancelled = false;

    const QStringList appInfo = readAppInfo();
    if (appInfo.size() < kAppInfoFields) {
        showError(this, QStringLiteral("Missing application information."));
        return;
    }

    QString refusal;
    const QUrl endpoint = reportEndpoint(reportServerAddress(), &refusal);
    if (!endpoint.isValid()) {
        showError(this, refusal);
        return;
    }

    std::unique_ptr<QFile> zipFile = copyLogsAndZip();

    std::unique_ptr<QFile> dumpFile;
    if (isAcceptedDumpId(dumpId))
        dumpFile = openRegularFile(dumpFilePath, QIODevice::ReadOnly);
    if (!dumpFile) {
        showError(this, QStringLiteral("Could not open crash report file."));
        return;
    }

    UpdateGUI(true);

    // json_serialize writes pure ASCII, so its bytes are already the Latin-1 body.
    reportForm = std::make_shared<ReportForm>(json_serialize(reportDocument(appInfo)), dumpId, std::move(dumpFile),
                                              std::move(zipFile));
    redirectHops = 0;
    postReport(endpoint);
}

void MainWindow::postReport(const QUrl& target)
{
    auto* upload = new ReportUpload(target, reportForm, networkManager);
    connect(upload, &QNetworkReply::finished, this, [this, upload] { finished(upload); });
    currentReply = upload;
}

void MainWindow::finished(QNetworkReply* reply)
{
    if (reply != currentReply)
        return;

    if (cancelled)
        UpdateGUI(false);
    else
        takeAnswer(reply);

    // A followed redirect has made a new reply the current one; otherwise the
    // upload is over and its files are let go.
    reply->deleteLater();
    if (currentReply == reply) {
        currentReply = nullptr;
        reportForm.reset();
    }
}

void MainWindow::takeAnswer(QNetworkReply* reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        showFailure(reply->errorString());
        return;
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status < 300) {
        if (static_cast<ReportUpload*>(reply)->answeredBeforeTheWholeForm())
            showFailure(QStringLiteral("Server answered before the whole report was sent"));
        else
            showSent();
        return;
    }

    // The network layer gives the Location of 301, 302, 303, 305, 307 and 308.
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || location.isEmpty()) {
        showFailure(QStringLiteral("Server answered with status %1").arg(status));
        return;
    }

    const QUrl target = reply->url().resolved(location);
    // An address that the configured one could not be gets the warning,
    // whatever the redirect: nothing has gone there.
    const QString refusal = redirectRefusal(target);
    if (!refusal.isEmpty()) {
        showError(this, refusal);
        UpdateGUI(false);
        return;
    }
    if (status == 307 || status == 308) {
        followRedirect(target);
        return;
    }
    // 301, 302 and 303 ask for a GET without the form: the report would reach
    // nobody who keeps it.
    showFailure(QStringLiteral("Server redirected the report with status %1 to %2; it was not sent there")
                    .arg(status)
                    .arg(shortenedAddress(target.toDisplayString())));
}

void MainWindow::followRedirect(const QUrl& target)
{
    if (redirectHops == kMaxRedirectHops) {
        showFailure(QStringLiteral("Too many redirects (more than %1)").arg(kMaxRedirectHops));
        return;
    }
    ++redirectHops;
    postReport(target);
}

void MainWindow::showSent()
{
    ui->btnClose->setEnabled(true);
    ui->btnClose->setText(tr("Close"));
    ui->progressBar->hide();
    ui->lblMessage->setText(QStringLiteral("Crash report sent successfully."));
}

void MainWindow::showFailure(const QString& reason)
{
    MsgBoxInformation(QStringLiteral("Failed to send crash report: %1").arg(reason), QMessageBox::Ok,
                      QStringLiteral("Crash report"), nullptr, QMessageBox::NoButton);
    UpdateGUI(false);
}
