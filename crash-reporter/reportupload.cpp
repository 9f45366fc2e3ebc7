#include "reportupload.h"

#include "reportserver.h"

#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>

#include <sys/stat.h>
#include <unistd.h>

#include <sys/socket.h>

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

namespace {

QByteArray newBoundary()
{
    QByteArray random(24, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    return "boundary_.oOo._" + random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The line of `bytes` from `start` to the line feed at `end` holds nothing but
// that line feed and, at most, a carriage return before it.
bool isEmptyLine(const QByteArray& bytes, qsizetype start, qsizetype end)
{
    return end == start || (end == start + 1 && bytes.at(start) == '\r');
}

// The error the network layer gives an answer of 400 or more.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: return status < 500 ? QNetworkReply::UnknownContentError : QNetworkReply::UnknownServerError;
    }
}

enum class ConnectionState { Open, EndedByPeer, Reset, Unknown };

ConnectionState connectionState(int descriptor)
{
#ifdef __linux__
    tcp_info info {};
    socklen_t length = sizeof info;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return ConnectionState::Unknown;
    switch (info.tcpi_state) {
    case TCP_ESTABLISHED: return ConnectionState::Open;
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK: return ConnectionState::EndedByPeer;
    case TCP_CLOSE: return ConnectionState::Reset;
    default: return ConnectionState::Unknown;
    }
#else
    Q_UNUSED(descriptor);
    return ConnectionState::Unknown;
#endif
}

// The request target in origin form: the path, "/" when it is empty, and the
// query when there is one; never the fragment.
QByteArray originForm(const QUrl& url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

// A header line that begins with a space or a tab is an obsolete folding: it
// continues the header line before it and is never a header of its own.
bool isContinuationLine(const QByteArray& line)
{
    return line.startsWith(' ') || line.startsWith('\t');
}

// Whether the header line whose name ends at `colon` is called `name`, in any case.
bool isHeaderCalled(QByteArrayView line, qsizetype colon, QByteArrayView name)
{
    return colon > 0 && line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0;
}

// Joins a continuation line to a header's value, as one space between the two.
void appendContinuation(QByteArray* value, const QByteArray& continuation)
{
    const QByteArrayView piece = QByteArrayView(continuation).trimmed();
    if (piece.isEmpty())
        return;
    if (!value->isEmpty())
        *value += ' ';
    *value += piece;
}

// The value of the last header called `name` among the lines of a head that
// follow its status line, with its continuation lines joined to it; empty when
// there is none. Continuation lines right after the status line continue no
// header and are passed over. Each line is looked at once and nothing else is
// kept, whatever the number and the names of the lines.
QByteArray lastHeaderValue(const QList<QByteArray>& lines, QByteArrayView name)
{
    QByteArray value;
    bool inNamedHeader = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (isContinuationLine(line)) {
            if (inNamedHeader)
                appendContinuation(&value, line);
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        inNamedHeader = isHeaderCalled(line, colon, name);
        if (inNamedHeader)
            value = QByteArrayView(line).sliced(colon + 1).trimmed().toByteArray();
    }
    return value;
}

} // namespace

ReportForm::ReportForm(const QByteArray& document, const QString& dumpId, std::unique_ptr<QFile> dumpFile,
                       std::unique_ptr<QFile> zipFile)
    : m_boundary(newBoundary())
{
    appendPart("Content-Disposition: form-data; name=\"info\"\r\n", document, nullptr);
    appendPart("Content-Type: application/octet-stream\r\nContent-Disposition: form-data; name=\"data\"; filename=\""
                   + dumpId.toUtf8() + ".dmp\"\r\n",
               QByteArray(), std::move(dumpFile));
    if (zipFile)
        appendPart("Content-Type: application/octet-stream\r\n"
                   "Content-Disposition: form-data; name=\"zip\"; filename=\"logs.zip\"\r\n",
                   QByteArray(), std::move(zipFile));
    m_segments.push_back({"--" + m_boundary + "--\r\n", nullptr, {}});
    for (const Segment& segment : m_segments)
        m_size += segment.size();
}

ReportForm::~ReportForm() = default;

void ReportForm::appendPart(const QByteArray& headers, const QByteArray& body, std::unique_ptr<QFile> file)
{
    m_segments.push_back({"--" + m_boundary + "\r\n" + headers + "\r\n" + (file ? QByteArray() : body), nullptr, {}});
    if (file) {
        Segment segment;
        segment.file = file.get();
        // A file whose state can't be read counts as empty; its first read then fails.
        stateOf(segment.file, &segment.opened);
        m_segments.push_back(segment);
        m_files.push_back(std::move(file));
    }
    m_segments.push_back({"\r\n", nullptr, {}});
    ++m_partCount;
}

bool ReportForm::stateOf(QFile* file, FileState* state)
{
    struct stat status {};
    if (::fstat(file->handle(), &status) != 0)
        return false;
#ifdef __APPLE__
    const timespec& modified = status.st_mtimespec;
#else
    const timespec& modified = status.st_mtim;
#endif
    *state = {qint64(status.st_size), qint64(modified.tv_sec), qint64(modified.tv_nsec)};
    return true;
}

QByteArray ReportForm::contentType() const
{
    return "multipart/form-data; boundary=\"" + m_boundary + "\"";
}

bool ReportForm::unchanged(const Segment& segment, QString* failure)
{
    FileState now;
    if (stateOf(segment.file, &now) && now == segment.opened)
        return true;
    *failure = QStringLiteral("%1 changed while the report was being sent")
                   .arg(shortenedAddress(segment.file->fileName()));
    return false;
}

bool ReportForm::rewind(QString* failure)
{
    m_segment = 0;
    m_offset = 0;
    for (const Segment& segment : m_segments) {
        if (segment.file && !unchanged(segment, failure))
            return false;
    }
    return true;
}

QByteArray ReportForm::readNext(qint64 maximum, QString* failure)
{
    while (!atEnd() && m_offset == m_segments[m_segment].size()) {
        ++m_segment;
        m_offset = 0;
    }
    if (atEnd())
        return {};
    const Segment& segment = m_segments[m_segment];
    const qint64 wanted = qMin(maximum, segment.size() - m_offset);
    QByteArray bytes;
    if (!segment.file) {
        bytes = segment.bytes.mid(m_offset, wanted);
    } else {
        if (!unchanged(segment, failure))
            return {};
        if (segment.file->seek(m_offset))
            bytes = segment.file->read(wanted);
        if (bytes.size() != wanted) {
            *failure = QStringLiteral("%1 could not be read: %2")
                           .arg(shortenedAddress(segment.file->fileName()), segment.file->errorString());
            return {};
        }
    }
    m_offset += bytes.size();
    return bytes;
}

ReportUpload::ReportUpload(const QUrl& target, std::shared_ptr<ReportForm> form, QObject* parent)
    : QNetworkReply(parent)
    , m_form(std::move(form))
{
    setUrl(target);
    setOperation(QNetworkAccessManager::PostOperation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // A file that changed since the first hop fails this one before it connects.
    m_form->rewind(&m_formFailure);

    const bool tls = target.scheme() == QLatin1String("https");
    if (tls)
        m_socket = new QSslSocket(this);
    else
        m_socket = new QTcpSocket(this);
    // Qt's own buffer for what the server sends stays small: nothing beyond
    // the answer's head is wanted.
    m_socket->setReadBufferSize(kFormChunkBytes);
    connect(m_socket, &QAbstractSocket::readyRead, this, &ReportUpload::readAnswer);
    connect(m_socket, &QAbstractSocket::bytesWritten, this, &ReportUpload::sendMore);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &ReportUpload::socketFailed);
    connect(m_socket, &QAbstractSocket::disconnected, this,
            [this] { socketFailed(QAbstractSocket::RemoteHostClosedError); });

    if (tls) {
        auto* socket = static_cast<QSslSocket*>(m_socket);
        connect(socket, &QSslSocket::encrypted, this, &ReportUpload::sendHead);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &ReportUpload::sendMore);
    } else {
        connect(m_socket, &QAbstractSocket::connected, this, &ReportUpload::sendHead);
    }
    // From the event loop: whoever made the upload is listening by then, even
    // to a failure that the socket reports at once.
    QMetaObject::invokeMethod(this, &ReportUpload::connectToServer, Qt::QueuedConnection);
}

void ReportUpload::connectToServer()
{
    if (isFinished() || !m_socket)
        return;
    if (!m_formFailure.isEmpty()) {
        closeConnection();
        fail(UnknownContentError, m_formFailure);
        return;
    }
    const bool tls = url().scheme() == QLatin1String("https");
    const quint16 port = quint16(url().port(tls ? 443 : 80));
    if (tls) {
        // Certificate errors are not ignored: the handshake fails with them.
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(url().host(), port);
    } else {
        m_socket->connectToHost(url().host(), port);
    }
}

ReportUpload::~ReportUpload()
{
    closeConnection(!isFinished());
}

qint64 ReportUpload::readData(char* /*data*/, qint64 /*maxSize*/)
{
    return -1;
}

void ReportUpload::abort()
{
    if (isFinished())
        return;
    closeConnection(true);
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void ReportUpload::sendHead()
{
    QByteArray host = url().host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url().port() != -1)
        host += ':' + QByteArray::number(url().port());
    const QByteArray head = "POST " + originForm(url()) + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: "
        + m_form->contentType() + "\r\nMIME-Version: 1.0\r\nContent-Length: " + QByteArray::number(m_form->size())
        + "\r\nConnection: close\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
    m_socket->write(head);
    m_headSent = true;
    sendMore();
}

void ReportUpload::sendMore()
{
    // At most one chunk waits in the socket at a time: the rest stays in the files.
    while (m_headSent && !isFinished() && !m_form->atEnd() && bytesQueued() < kFormChunkBytes) {
        QString failure;
        const QByteArray chunk = m_form->readNext(kFormChunkBytes, &failure);
        if (!failure.isEmpty()) {
            closeConnection(true);
            fail(UnknownContentError, failure);
            return;
        }
        m_socket->write(chunk);
    }
}

qint64 ReportUpload::bytesQueued() const
{
    qint64 queued = m_socket->bytesToWrite();
    // TLS keeps what it has encrypted in a second queue.
    if (auto* socket = qobject_cast<QSslSocket*>(m_socket))
        queued += socket->encryptedBytesToWrite();
    return queued;
}

void ReportUpload::readAnswer()
{
    while (!isFinished() && m_socket->bytesAvailable() > 0) {
        const qint64 room = kMaxAnswerHeadBytes - m_answerBytes;
        if (room <= 0) {
            closeConnection();
            fail(ProtocolFailure, QStringLiteral("Server's answer has headers over %1 KiB")
                                      .arg(kMaxAnswerHeadBytes / 1024));
            return;
        }
        const QByteArray bytes = m_socket->read(qMin(room, m_socket->bytesAvailable()));
        m_answerBytes += bytes.size();
        m_answer += bytes;
        if (takeCompleteHeads())
            return;
    }
}

bool ReportUpload::takeCompleteHeads()
{
    // Only the bytes that came since the last call are searched for line ends.
    qsizetype headStart = 0;
    for (qsizetype end = m_answer.indexOf('\n', m_scanned); end >= 0; end = m_answer.indexOf('\n', m_scanned)) {
        const qsizetype lineStart = m_lineStart;
        m_scanned = m_lineStart = end + 1;
        if (!isEmptyLine(m_answer, lineStart, end))
            continue;
        if (lineStart == headStart) {
            // An empty line before a status line is passed over.
            headStart = m_lineStart;
            continue;
        }
        const QByteArray head = m_answer.mid(headStart, m_lineStart - headStart);
        headStart = m_lineStart;
        if (takeAnswerHead(head))
            return true;
    }
    m_scanned = m_answer.size();
    // What is left is the start of the next head.
    m_answer.remove(0, headStart);
    m_scanned -= headStart;
    m_lineStart -= headStart;
    return false;
}

bool ReportUpload::takeAnswerHead(const QByteArray& head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // "HTTP/1.1 200 OK"
    const QByteArray& statusLine = lines.constFirst();
    const int firstSpace = int(statusLine.indexOf(' '));
    bool numeric = false;
    const int status = firstSpace > 0 ? statusLine.mid(firstSpace + 1, 3).toInt(&numeric) : 0;
    if (!statusLine.startsWith("HTTP/1.") || !numeric || status < 100 || status > 999
        || (statusLine.size() > firstSpace + 4 && statusLine.at(firstSpace + 4) != ' ')) {
        closeConnection();
        fail(ProtocolFailure, QStringLiteral("Data corrupted"));
        return true;
    }
    // Interim answers (100 Continue, 102 Processing, 103 Early Hints, ...)
    // come before the final one; 101 switches protocols and ends the exchange.
    if (status < 200 && status != 101)
        return false;

    m_answeredEarly = !m_form->atEnd() || bytesQueued() > 0 || !m_headSent;
    const QString reason = QString::fromLatin1(statusLine.mid(firstSpace + 4).trimmed());
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, reason.toLatin1());
    // Of the headers only Location is read, and only it is kept: storing a
    // raw header searches every one stored before it.
    const QByteArray location = lastHeaderValue(lines, "Location");
    if (!location.isEmpty())
        setRawHeader("Location", location);
    if (isRedirectStatus(status) && !location.isEmpty())
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));

    if (status >= 200 && status < 300 && !m_answeredEarly) {
        settle();
        return true;
    }
    // Nothing after the head is wanted: the connection ends here.
    closeConnection(m_answeredEarly);
    if (status >= 400) {
        fail(errorOfStatus(status), QStringLiteral("Error transferring %1 - server replied: %2")
                                        .arg(shortenedAddress(url().toString()), reason));
        return true;
    }
    finish();
    return true;
}

void ReportUpload::settle()
{
    const qintptr descriptor = m_socket->socketDescriptor();
    m_settleDescriptor = descriptor >= 0 ? ::dup(int(descriptor)) : -1;
    if (m_settleDescriptor < 0 || connectionState(m_settleDescriptor) == ConnectionState::Unknown) {
        closeConnection();
        finish();
        return;
    }
    // No more is read: the body is not wanted, and the state of the
    // connection shows without it.
    disconnect(m_socket, &QAbstractSocket::readyRead, this, &ReportUpload::readAnswer);
    m_settleClock.start();
    m_settleTimer.setInterval(10);
    connect(&m_settleTimer, &QTimer::timeout, this, &ReportUpload::checkSettled);
    m_settleTimer.start();
    checkSettled();
}

void ReportUpload::checkSettled()
{
    if (isFinished())
        return;
    const ConnectionState state = connectionState(m_settleDescriptor);
    // A server that has ended its side may still reset the connection over
    // the part of the form it left unread: only a reset ends the watch early.
    if (state != ConnectionState::Reset && !m_settleClock.hasExpired(kSettleMs))
        return;
    closeConnection();
    if (state == ConnectionState::Reset)
        fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
    else
        finish();
}

void ReportUpload::socketFailed(QAbstractSocket::SocketError socketError)
{
    if (m_settleDescriptor >= 0) {
        checkSettled();
        return;
    }
    if (isFinished() || !m_socket)
        return;
    // What arrived before the connection ended may hold the final answer.
    readAnswer();
    if (isFinished())
        return;
    const QString socketText = m_socket->errorString();
    closeConnection();
    switch (socketError) {
    case QAbstractSocket::ConnectionRefusedError:
        fail(ConnectionRefusedError, QStringLiteral("Connection refused"));
        break;
    case QAbstractSocket::HostNotFoundError:
        fail(HostNotFoundError, QStringLiteral("Host %1 not found").arg(url().host()));
        break;
    case QAbstractSocket::RemoteHostClosedError:
        fail(RemoteHostClosedError, QStringLiteral("Connection closed"));
        break;
    case QAbstractSocket::SocketTimeoutError:
        fail(TimeoutError, QStringLiteral("Socket operation timed out"));
        break;
    case QAbstractSocket::SslHandshakeFailedError:
        fail(SslHandshakeFailedError, QStringLiteral("SSL handshake failed: ") + socketText);
        break;
    default:
        fail(UnknownNetworkError, socketText);
        break;
    }
}

void ReportUpload::fail(NetworkError code, const QString& text)
{
    setError(code, text);
    emit errorOccurred(code);
    finish();
}

void ReportUpload::finish()
{
    setFinished(true);
    emit finished();
}

void ReportUpload::closeConnection(bool reset)
{
    m_settleTimer.stop();
    if (m_settleDescriptor >= 0) {
        ::close(m_settleDescriptor);
        m_settleDescriptor = -1;
    }
    if (!m_socket)
        return;
    QAbstractSocket* socket = m_socket;
    m_socket = nullptr;
    // Abort, not close: whatever is still queued either way is dropped and the
    // connection ends now.
    socket->disconnect(this);
    const qintptr descriptor = socket->socketDescriptor();
    if (reset && descriptor >= 0) {
        // Without this the system would go on offering what is queued before
        // it ends the connection, to a server that may never take it.
        const linger immediately{1, 0};
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
    }
    socket->abort();
    socket->deleteLater();
}
