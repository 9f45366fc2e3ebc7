#pragma once

// What both fuzz targets set up once: a headless application (the driver has a dialog), the
// driver for its header check, and the file each input is written to before it is read.

#include "converter.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

struct FuzzContext
{
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Converter> converter;
    QString dumpPath;

    // Console lines are captured by the targets; Qt's own messages are dropped here.
    static FuzzContext* create(char* programName)
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        static int qtArgc = 1;
        static char* qtArgv[] = {programName, nullptr};
        auto* context = new FuzzContext;
        context->app = std::make_unique<QApplication>(qtArgc, qtArgv);
        context->dir = inputFolder();
        context->dumpPath = context->dir->filePath(QStringLiteral("rec_fuzz.kzmeet"));
        context->converter = std::make_unique<Converter>();
        return context;
    }

    bool writeInput(const QByteArray& bytes) const
    {
        QFile file(dumpPath);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
            && file.write(bytes) == bytes.size();
    }

private:
    // The input file is written for every input: in memory when the system has a folder there.
    static std::unique_ptr<QTemporaryDir> inputFolder()
    {
        const QString memory = QStringLiteral("/dev/shm");
        if (QFileInfo(memory).isDir() && QFileInfo(memory).isWritable())
            return std::make_unique<QTemporaryDir>(memory + QStringLiteral("/fuzz_dump-XXXXXX"));
        return std::make_unique<QTemporaryDir>();
    }
};
