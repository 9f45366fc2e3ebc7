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
class QNetworkAccessManager;
class QNetworkReply;
class QShowEvent;
class QUrl;
class ReportForm;

// Longest comment the form takes, in UTF-16 code units.
inline constexpr int kMaxCommentLength = 350;
// Bytes kept from the end of each client log.
inline constexpr qint64 kLogCopyLimit = 102400;
// Redirects (307 or 308) one upload follows; the next one ends it.
inline constexpr int kMaxRedirectHops = 5;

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
    // Posts the whole form of the current report to `target` and makes its
    // upload the current reply.
    void postReport(const QUrl& target);
    // What the server's answer to the current upload means: sent, a failure
    // the user is told about, or a redirect that posts the report again.
    void takeAnswer(QNetworkReply* reply);
    // Posts the same form afresh to where a 307 or 308 points (an address
    // that passed the rule for the configured one), unless the hops are used up.
    void followRedirect(const QUrl& target);
    void showSent();
    void showFailure(const QString& reason);

    MainWindowUi* ui = nullptr;
    QString dumpFilePath;
    QString dumpId;
    QString minidumpsDir;
    QNetworkAccessManager* networkManager = nullptr;
    QNetworkReply* currentReply = nullptr;
    bool cancelled = false;
    // The form of the current report, with its files open, sent whole at
    // every hop; and the redirects followed so far.
    std::shared_ptr<ReportForm> reportForm;
    int redirectHops = 0;
    QStringList zipFiles;
};
