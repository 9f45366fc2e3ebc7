#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QFile>
#include <QNetworkReply>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

class ReportForm;

// Bytes of the server's answer read before its final status line and headers
// are complete (interim answers included). Past this the answer is refused.
inline constexpr qint64 kMaxAnswerHeadBytes = 256 * 1024;
// How long after a 2xx, with the whole form handed over, the connection is
// watched for a reset before the 2xx is taken at its word; the server ending
// its side cleanly does not shorten the watch.
inline constexpr int kSettleMs = 500;
// Bytes of the form handed to the connection at a time.
inline constexpr qint64 kFormChunkBytes = 64 * 1024;

// The multipart form of one report: the information document, the minidump
// and, when there is one, the zip file. The two files are opened once and stay
// open for the whole upload, so that every hop sends the same bytes: a file
// removed or replaced on disk changes nothing, and one written over in place
// makes the next read fail instead of sending something else.
class ReportForm
{
public:
    ReportForm(const QByteArray& document, const QString& dumpId, std::unique_ptr<QFile> dumpFile,
               std::unique_ptr<QFile> zipFile);
    ~ReportForm();
    ReportForm(const ReportForm&) = delete;
    ReportForm& operator=(const ReportForm&) = delete;

    // "multipart/form-data; boundary=..." for the request.
    QByteArray contentType() const;
    qint64 size() const { return m_size; }
    int partCount() const { return m_partCount; }

    // Starts the form again from its first byte. False with `failure` set when
    // a file has changed since it was opened.
    bool rewind(QString* failure);
    bool atEnd() const { return m_segment >= m_segments.size(); }
    // The next bytes of the form, at most `maximum`. Empty with `failure` set
    // when a file has changed since it was opened or can't be read.
    QByteArray readNext(qint64 maximum, QString* failure);

private:
    struct FileState
    {
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        bool operator==(const FileState&) const = default;
    };
    struct Segment
    {
        QByteArray bytes; // used when file is null
        QFile* file = nullptr;
        FileState opened;
        qint64 size() const { return file ? opened.size : bytes.size(); }
    };

    static bool stateOf(QFile* file, FileState* state);
    static bool unchanged(const Segment& segment, QString* failure);
    void appendPart(const QByteArray& headers, const QByteArray& body, std::unique_ptr<QFile> file);

    QByteArray m_boundary;
    std::vector<std::unique_ptr<QFile>> m_files;
    std::vector<Segment> m_segments;
    size_t m_segment = 0;
    qint64 m_offset = 0;
    qint64 m_size = 0;
    int m_partCount = 0;
};

// One POST of a report form over HTTP/1.1, spoken here over a plain or TLS
// socket (certificate and host name checked by the system's trust store), so
// that the answer is read only as far as it decides the report: interim 1xx
// answers are passed over, the final status line and headers are read, and
// then the connection is closed without reading any body. It reports as a
// QNetworkReply: HttpStatusCodeAttribute, HttpReasonPhraseAttribute,
// RedirectionTargetAttribute, Location as its one raw header (the only header
// read; a line that begins with a space or a tab continues the header before
// it), and an error with the network layer's usual texts for a failed
// connection or a status of 400 or more. It holds no body: nothing can be read
// from it.
class ReportUpload : public QNetworkReply
{
    Q_OBJECT

public:
    // Posts `form`, from its first byte, to `target` (http or https).
    ReportUpload(const QUrl& target, std::shared_ptr<ReportForm> form, QObject* parent);
    ~ReportUpload() override;

    // Closes the connection at once and reports finished with OperationCanceledError.
    void abort() override;
    // The final answer came while part of the form had not yet been handed to
    // the connection.
    bool answeredBeforeTheWholeForm() const { return m_answeredEarly; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    void connectToServer();
    void sendHead();
    void sendMore();
    // Bytes of the request handed to the socket that have not yet gone to the system.
    qint64 bytesQueued() const;
    void readAnswer();
    // Takes each head that the bytes read so far complete, passing over empty
    // lines before a status line. True once the final answer has been taken.
    bool takeCompleteHeads();
    // True once the final answer has been taken.
    bool takeAnswerHead(const QByteArray& head);
    void socketFailed(QAbstractSocket::SocketError socketError);
    // After a 2xx: a server that resets the connection within kSettleMs has
    // dropped the unread rest of the form; one that does not has taken it.
    void settle();
    void checkSettled();
    void fail(NetworkError code, const QString& text);
    void finish();
    // Reset: the server sees the connection end at once, even with part of
    // the form still queued for it.
    void closeConnection(bool reset = false);

    std::shared_ptr<ReportForm> m_form;
    QString m_formFailure;
    QAbstractSocket* m_socket = nullptr;
    // The answer from the start of the head being read.
    QByteArray m_answer;
    // Bytes of m_answer already searched for line ends, and where its last,
    // still incomplete line begins.
    qsizetype m_scanned = 0;
    qsizetype m_lineStart = 0;
    qint64 m_answerBytes = 0;
    bool m_headSent = false;
    bool m_answeredEarly = false;
    // While settling: a second descriptor of the connection, which shows its
    // state after the socket has let go of its own.
    int m_settleDescriptor = -1;
    QTimer m_settleTimer;
    QElapsedTimer m_settleClock;
};
