#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real HTTP server on 127.0.0.1 (tests/report_server.py) that parses the
// multipart form with Python's email parser and answers as its mode says.
class TestReportServer
{
public:
    enum class Mode { Ok, Error, Stall };

    TestReportServer() = default;
    ~TestReportServer();
    TestReportServer(const TestReportServer&) = delete;
    TestReportServer& operator=(const TestReportServer&) = delete;

    // With a certificate and key (PEM files) the server speaks https.
    bool start(Mode mode, const QString& certificate = QString(), const QString& key = QString());
    // Parses each request, then answers `status` (a redirect) with `location`;
    // an empty location sends none.
    bool startRedirecting(int status, const QString& location);
    // Parses each request, then answers `status` with no body.
    bool startAnswering(int status);
    // Answers `status` before reading the form, then closes the connection
    // without reading it.
    bool startAnsweringBeforeTheForm(int status);
    // Parses each request, then sends `status` (with `location` when not
    // empty) and a body of `bytes`; -1: a body without end.
    bool startAnsweringWithBody(int status, qint64 bytes, const QString& location = QString());
    // Parses each request, then sends the interim statuses and `finalStatus`.
    bool startAnsweringAfterInterim(const QList<int>& interim, int finalStatus);
    // Answers `status` before reading the form, then keeps the connection
    // without reading until the client closes it.
    bool startHoldingAfterAnswer(int status);
    // Parses each request, then sends a status line and header lines without end.
    bool startTricklingHeaders();
    // Parses each request, then sends `answer` as it is: whole, or
    // `bytesPerSend` bytes at a time when that is over 0.
    bool startAnsweringRaw(const QByteArray& answer, int bytesPerSend = 0);
    // Reads the form but its last `unreadBytes`, answers 200 once they have
    // arrived, ends its side of the connection and closes it `seconds` later
    // (with bytes unread the system then resets the connection).
    bool startClosingAfterAnswer(qint64 unreadBytes, double seconds);
    // As startRedirecting, waiting `seconds` between parsing and answering.
    bool startRedirectingAfter(double seconds, int status, const QString& location);
    QString address() const; // "http://127.0.0.1:<port>" or "https://..."
    quint16 port() const { return m_port; }

    // Lines read so far; pumps the process output.
    int connectionsAccepted();
    int requestsStarted();
    int requestsDone();
    int formsParsed();
    // When the client closed each watched connection, in ms since the epoch.
    QList<qint64> closedAt();
    // The parsed facts of the n-th (1-based) finished request.
    QJsonObject manifest(int number) const;
    static QByteArray partBody(const QJsonObject& part);
    QString errors() const { return m_errors; }

private:
    bool startScript(const QString& mode, const QString& certificate, const QString& key);
    void readOutput();

    QProcess m_process;
    QTemporaryDir m_outDir;
    quint16 m_port = 0;
    bool m_tls = false;
    int m_connections = 0;
    int m_started = 0;
    int m_parsed = 0;
    QList<qint64> m_closedAt;
    QStringList m_manifests;
    QByteArray m_pending;
    QString m_errors;
};
