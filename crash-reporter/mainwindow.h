#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class MainWindowUi;
class QCloseEvent;
class QFile;
class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;
class QShowEvent;
class QUrl;

// Longest comment the form takes, in UTF-16 code units.
inline constexpr int kMaxCommentLength = 350;
// Bytes kept from the end of each client log.
inline constexpr qint64 kLogCopyLimit = 102400;

// Top-left corner that centres a window of `window` size on a screen of
// `screen` size, counted from the desktop origin (truncating division).
QPoint centredPosition(const QSize& screen, const QSize& window);

// The client's logs, in the order they are copied and zipped.
QStringList clientLogNames();

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QString dumpId, QWidget* parent = nullptr);
    ~MainWindow() override;

    // false: the form layout; true: the sending layout.
    void UpdateGUI(bool sending);

    // Copies the last kLogCopyLimit bytes of `source` to `destination` and lists
    // the copy in zipFiles. False when a file can't be opened or written.
    bool limitLogFileData(QString source, QString destination);

    // Copies the client's logs into the logs folder, replaces "logs.zip" and
    // returns it open for reading, or null when there is nothing to attach.
    std::unique_ptr<QFile> copyLogsAndZip();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void finished(QNetworkReply* reply);
    void sendCrashReport();
    void cancelClicked();
    void commentChanged();

private:
    QVariantMap reportDocument(const QStringList& appInfo) const;
    // Follows a redirect of the upload `reply` only to an address that passes
    // the rule for the configured one; otherwise stops the upload.
    void checkRedirect(QNetworkReply* reply, const QUrl& target);

    MainWindowUi* ui = nullptr;
    QString dumpFilePath;
    QString dumpId;
    QString minidumpsDir;
    QHttpMultiPart* multiPart = nullptr;
    QNetworkAccessManager* networkManager = nullptr;
    QNetworkReply* currentReply = nullptr;
    bool cancelled = false;
    // The warning for a redirect that stopped the current upload; empty otherwise.
    QString redirectRefused;
    QStringList zipFiles;
};
