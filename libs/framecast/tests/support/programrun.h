#pragma once

#include <QString>
#include <QStringList>

#include <sys/resource.h>

// Runs a program of the suite as a separate process, headless (Qt's offscreen platform),
// with the client's settings read from a folder of the caller's and the program's test hook
// FRAMECAST_TEST_AUTOMATION set to `automation`, and collects what it wrote.
struct ProgramRun
{
    struct Options
    {
        QString workingDirectory;   // empty: the caller's
        QString configHome;         // XDG_CONFIG_HOME; empty: a fresh temporary folder
        QString automation;         // value of FRAMECAST_TEST_AUTOMATION; empty: the hook stays off
        rlim_t fileSizeLimit = 0;   // > 0: no file may grow beyond that many bytes (a full disk)
        int hangGuardMs = 300000;   // killed after this long: only a guard against a hang
        QStringList environment;    // "NAME=value": set in the program's environment besides the above
    };

    int exitCode = -1;
    bool crashed = false;   // killed by the hang guard or ended by a signal
    QString out;
    QString err;
    // Peak resident memory in kB of the finished program, read from the system's record of
    // this process's children (a guard against gigabytes, not a measure). Strictly it is the
    // largest peak of any child waited for so far, and a child's peak includes what this
    // process held when it started the child: compare it with one bound for every run, and
    // keep the caller small when it starts the program.
    long peakMemoryKb = 0;

    // Standard output split into lines, without the line end of the last one.
    QStringList outLines() const;

    static ProgramRun run(const QString& program, const QStringList& args, const Options& options);
};
