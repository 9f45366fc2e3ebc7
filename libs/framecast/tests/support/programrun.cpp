/*
 * Starts a program with a prepared environment, waits for it up to a time limit, and collects its
 * exit state, output and peak memory.
 */
#include "programrun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>

QStringList ProgramRun::outLines() const
{
    // Output "a\nb\n" gives "a" and "b"; empty output gives a list with one empty string.
    QString text = out;
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

ProgramRun ProgramRun::run(const QString& program, const QStringList& args, const Options& options)
{
    // The temporary folder lives until run() returns, so it exists for the whole child run and is
    // removed afterwards.
    QTemporaryDir freshConfig;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), options.configHome.isEmpty() ? freshConfig.path() : options.configHome);
    // Removed first, so that a value inherited from the caller cannot turn the hook on.
    env.remove(QStringLiteral("FRAMECAST_TEST_AUTOMATION"));
    if (!options.automation.isEmpty())
        env.insert(QStringLiteral("FRAMECAST_TEST_AUTOMATION"), options.automation);
    for (const QString& variable : options.environment) {
        const qsizetype equals = variable.indexOf(QLatin1Char('='));
        // Entries without '=' or with an empty name are skipped. The value may itself contain '=',
        // and these entries override the variables set above.
        if (equals > 0)
            env.insert(variable.left(equals), variable.mid(equals + 1));
    }

    QProcess process;
    process.setProcessEnvironment(env);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (const rlim_t limit = options.fileSizeLimit; limit > 0) {
        // The modifier runs in the child before the program starts, so the limit binds only the
        // child.
        process.setChildProcessModifier([limit] {
            const rlimit fileSize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            ::signal(SIGXFSZ, SIG_IGN);   // a write past the limit fails instead of killing
        });
    }
    process.start(program, args);

    ProgramRun result;
    // A program that fails to start also makes waitForFinished return false, so it is reported as
    // crashed.
    if (!process.waitForFinished(options.hangGuardMs)) {
        process.kill();
        process.waitForFinished();
        result.crashed = true;
    }
    result.crashed = result.crashed || process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    rusage children{};
    if (::getrusage(RUSAGE_CHILDREN, &children) == 0)
        result.peakMemoryKb = children.ru_maxrss;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
