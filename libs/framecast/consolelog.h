#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

// Console output of one source module of the converter.
//
// Every module owns one ConsoleLog (made on first use) with the source path that its
// located messages carry, e.g. "../../../libs/framecast/recreator.cpp". Standard-output
// lines begin "INFO:"; standard-error lines are "ERROR:" lines or "path:line message".
// Each line is flushed at once.
class ConsoleLog
{
public:
    enum class Channel { Out, Err };
    struct Line
    {
        Channel channel;
        QString text;
    };

    explicit ConsoleLog(QString sourcePath);
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;

    // "INFO:" + text on standard output.
    void info(const QString& text);
    // "ERROR:" + text on standard error.
    void error(const QString& text);
    // "<source path>:<line> <message>" on standard error.
    void located(int line, const QString& message);
    // "<source path><line><message>", nothing between them, on standard error.
    void joined(int line, const QString& message);
    // A line exactly as given.
    void write(Channel channel, const QString& text);

    QString sourcePath() const { return m_sourcePath; }

    // Tests: while capturing, every module's lines are collected here instead of being printed.
    static void startCapture();
    static QList<Line> stopCapture();

private:
    QTextStream& stream(Channel channel);

    QString m_sourcePath;
    QTextStream m_out{stdout};
    QTextStream m_err{stderr};
};
