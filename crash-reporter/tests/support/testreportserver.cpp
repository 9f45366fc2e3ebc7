/*
 * Runs the test server script as a child process. Each start method packs its options into one
 * mode argument, and startScript launches the script with that mode and an output folder, then
 * reads the port from the first line the script prints. The counters later pump the process output
 * and count the event lines the script prints. Finished requests are named by manifest files whose
 * paths arrive on DONE lines.
 */
#include "testreportserver.h"

#include <QFile>
#include <QJsonDocument>

TestReportServer::~TestReportServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        // A server that is still running is killed and then waited for, up to 30 s.
        m_process.kill();
        m_process.waitForFinished(30000);
    }
}

bool TestReportServer::start(Mode mode, const QString& certificate, const QString& key)
{
    // Any mode other than Ok and Error starts the stall mode.
    const char* modeName = mode == Mode::Ok ? "ok" : mode == Mode::Error ? "error" : "stall";
    return startScript(QString::fromLatin1(modeName), certificate, key);
}

bool TestReportServer::startRedirecting(int status, const QString& location)
{
    // For example, status 307 with location "/next" gives the mode "redirect:307:/next".
    return startScript(QStringLiteral("redirect:%1:%2").arg(status).arg(location), QString(), QString());
}

bool TestReportServer::startAnswering(int status)
{
    return startScript(QStringLiteral("status:%1").arg(status), QString(), QString());
}

bool TestReportServer::startAnsweringBeforeTheForm(int status)
{
    return startScript(QStringLiteral("early:%1").arg(status), QString(), QString());
}

bool TestReportServer::startAnsweringWithBody(int status, qint64 bytes, const QString& location)
{
    // The location is appended only when it is set: 200 with 1024 bytes gives "body:200:1024", and
    // with location "/x" it gives "body:200:1024:/x"; -1 passes through as "body:200:-1".
    QString mode = QStringLiteral("body:%1:%2").arg(status).arg(bytes);
    if (!location.isEmpty())
        mode += QLatin1Char(':') + location;
    return startScript(mode, QString(), QString());
}

bool TestReportServer::startAnsweringAfterInterim(const QList<int>& interim, int finalStatus)
{
    QStringList statuses;
    for (int status : interim)
        statuses << QString::number(status);
    // Interim statuses are joined by commas: {100, 103} with a final 200 give
    // "interim:100,103:200".
    return startScript(QStringLiteral("interim:%1:%2").arg(statuses.join(QLatin1Char(','))).arg(finalStatus),
                       QString(), QString());
}

bool TestReportServer::startHoldingAfterAnswer(int status)
{
    return startScript(QStringLiteral("hold:%1").arg(status), QString(), QString());
}

bool TestReportServer::startTricklingHeaders()
{
    return startScript(QStringLiteral("trickle"), QString(), QString());
}

bool TestReportServer::startAnsweringRaw(const QByteArray& answer, int bytesPerSend)
{
    // The answer is written to a file in the output folder and only its path is passed to the
    // script; the method returns false when the file can't be fully written.
    const QString answerFile = m_outDir.filePath(QStringLiteral("answer.bin"));
    QFile file(answerFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(answer) != answer.size())
        return false;
    file.close();
    return startScript(QStringLiteral("raw:%1:%2").arg(bytesPerSend).arg(answerFile), QString(), QString());
}

bool TestReportServer::startClosingAfterAnswer(qint64 unreadBytes, double seconds)
{
    return startScript(QStringLiteral("fin-close:%1:%2").arg(unreadBytes).arg(seconds), QString(), QString());
}

bool TestReportServer::startRedirectingAfter(double seconds, int status, const QString& location)
{
    return startScript(QStringLiteral("redirect-after:%1:%2:%3").arg(seconds).arg(status).arg(location), QString(),
                       QString());
}

bool TestReportServer::startScript(const QString& mode, const QString& certificate, const QString& key)
{
    m_process.setProgram(QStringLiteral(CRASHRELAY_PYTHON3));
    QStringList arguments = {QStringLiteral(CRASHRELAY_TEST_SERVER_SCRIPT), mode, m_outDir.path()};
    // TLS is chosen by the certificate alone; the key is passed along with it.
    m_tls = !certificate.isEmpty();
    if (m_tls)
        arguments << certificate << key;
    m_process.setArguments(arguments);
    // Separate channels keep error output out of the parsing of standard output lines.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(30000))
        return false;
    // Hang guard only: the server prints its port as soon as it listens.
    while (m_port == 0 && m_process.waitForReadyRead(30000)) {
        m_pending += m_process.readAllStandardOutput();
        const int end = m_pending.indexOf('\n');
        // Only the first complete line is checked. For "PORT 43127\n", mid(5, 5) gives "43127" and
        // so port 43127; the rest of the buffer is kept for readOutput. If the first line is not a
        // PORT line, the loop keeps waiting until 30 s pass with no output.
        if (end >= 0 && m_pending.startsWith("PORT ")) {
            m_port = m_pending.mid(5, end - 5).trimmed().toUShort();
            m_pending.remove(0, end + 1);
        }
    }
    // Error output gathered during start-up is kept for errors().
    m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
    // A failed start returns false, as does a script that exits or stays silent for 30 s before
    // printing its PORT line.
    return m_port != 0;
}

QString TestReportServer::address() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
}

void TestReportServer::readOutput()
{
    // Takes only what has already arrived, without waiting; a partial last line stays in m_pending
    // until its newline comes.
    m_pending += m_process.readAllStandardOutput();
    m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
    int end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end).trimmed();
        m_pending.remove(0, end + 1);
        if (line == "CONNECTION")
            ++m_connections;
        else if (line == "REQUEST")
            ++m_started;
        else if (line == "PARSED")
            ++m_parsed;
        else if (line.startsWith("CLOSED "))
            m_closedAt << qint64(line.mid(7).toDouble() * 1000);
        else if (line.startsWith("DONE "))
            m_manifests << QString::fromLocal8Bit(line.mid(5));
    }
}

int TestReportServer::connectionsAccepted()
{
    readOutput();
    return m_connections;
}

int TestReportServer::requestsStarted()
{
    readOutput();
    return m_started;
}

int TestReportServer::requestsDone()
{
    readOutput();
    return int(m_manifests.size());
}

int TestReportServer::formsParsed()
{
    readOutput();
    return m_parsed;
}

QList<qint64> TestReportServer::closedAt()
{
    readOutput();
    return m_closedAt;
}

QJsonObject TestReportServer::manifest(int number) const
{
    // manifest() does not pump output, so it can only find requests that an earlier counter call
    // has already seen. A number outside 1..count, an unreadable file or JSON that is not an
    // object gives an empty object.
    if (number < 1 || number > m_manifests.size())
        return {};
    QFile file(m_manifests.at(number - 1));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QByteArray TestReportServer::partBody(const QJsonObject& part)
{
    // The part's "file" value is the path of its saved body; an empty or unreadable path gives
    // empty bytes.
    QFile file(part.value(QStringLiteral("file")).toString());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
