#include "consolelog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

#include <utility>

namespace {

struct Capture
{
    QMutex mutex;  // guards the capture and every stream's writing
    bool active = false;
    QList<ConsoleLog::Line> lines;
};

Capture& capture()
{
    static Capture instance;
    return instance;
}

} // namespace

ConsoleLog::ConsoleLog(QString sourcePath)
    : m_sourcePath(std::move(sourcePath))
{
}

void ConsoleLog::info(const QString& text)
{
    write(Channel::Out, QStringLiteral("INFO:") + text);
}

void ConsoleLog::error(const QString& text)
{
    write(Channel::Err, QStringLiteral("ERROR:") + text);
}

void ConsoleLog::located(int line, const QString& message)
{
    write(Channel::Err, QStringLiteral("%1:%2 %3").arg(m_sourcePath, QString::number(line), message));
}

void ConsoleLog::joined(int line, const QString& message)
{
    write(Channel::Err, m_sourcePath + QString::number(line) + message);
}

// One lock for every module's lines: a module may write from several threads (the writer's
// own thread and the reader's, which hands it pictures), and lines must never interleave.
void ConsoleLog::write(Channel channel, const QString& text)
{
    Capture& c = capture();
    QMutexLocker lock(&c.mutex);
    if (c.active) {
        c.lines.append({channel, text});
        return;
    }
    QTextStream& s = stream(channel);
    s << text << '\n';
    s.flush();
}

QTextStream& ConsoleLog::stream(Channel channel)
{
    return channel == Channel::Out ? m_out : m_err;
}

void ConsoleLog::startCapture()
{
    Capture& c = capture();
    QMutexLocker lock(&c.mutex);
    c.active = true;
    c.lines.clear();
}

QList<ConsoleLog::Line> ConsoleLog::stopCapture()
{
    Capture& c = capture();
    QMutexLocker lock(&c.mutex);
    c.active = false;
    return std::exchange(c.lines, {});
}
