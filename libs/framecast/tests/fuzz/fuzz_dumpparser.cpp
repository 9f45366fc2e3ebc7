// libFuzzer target of the parsing layers: one input is one meeting dump. It runs the
// driver's header check, then the reader's walk over the chunks (decompression included)
// and the decoding of every event, without the canvas: each event is dropped once decoded,
// nothing is applied or drawn. Fast enough to cover the parsing far more often than the
// whole-loop target (fuzz_dumpreader) can. Console lines are captured and dropped.
#include "consolelog.h"
#include "converter.h"
#include "recreator.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class ParsingReader : public Recreator
{
public:
    using Recreator::Recreator;

    void parse(QIODevice& dump)
    {
        bool compressed = false;
        if (readDumpHeader(dump, compressed))
            readChunks(dump, compressed);
    }

protected:
    bool queueEvent(const Event&, qint64, qint64) override { return true; }
};

struct FuzzContext
{
    std::unique_ptr<QApplication> app;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Converter> converter;
    QString dumpPath;
};

FuzzContext* context = nullptr;

void dropQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

bool writeInput(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
        && file.write(bytes) == bytes.size();
}

// The input file is written for every input: in memory when the system has a folder there.
std::unique_ptr<QTemporaryDir> inputFolder()
{
    const QString memory = QStringLiteral("/dev/shm");
    if (QFileInfo(memory).isDir() && QFileInfo(memory).isWritable())
        return std::make_unique<QTemporaryDir>(memory + QStringLiteral("/fuzz_dumpparser-XXXXXX"));
    return std::make_unique<QTemporaryDir>();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(dropQtMessages);
    static int qtArgc = 1;
    static char* qtArgv[] = {(*argv)[0], nullptr};
    Q_UNUSED(argc);
    context = new FuzzContext;
    context->app = std::make_unique<QApplication>(qtArgc, qtArgv);   // the driver has a dialog
    context->dir = inputFolder();
    context->dumpPath = context->dir->filePath(QStringLiteral("rec_fuzz.kzmeet"));
    context->converter = std::make_unique<Converter>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!writeInput(context->dumpPath, bytes))
        return 0;
    ConsoleLog::startCapture();
    // The reader parses every input, also those the check refuses: its own checks must hold
    // by themselves.
    context->converter->verifyFirstHeader(context->dumpPath);
    {
        QBuffer dump;
        dump.setData(bytes);
        dump.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        ParsingReader reader(context->dumpPath, Recreator::RecreateOptions{});
        reader.parse(dump);
    }
    ConsoleLog::stopCapture();
    return 0;
}
