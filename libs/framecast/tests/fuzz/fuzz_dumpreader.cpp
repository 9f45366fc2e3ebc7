// libFuzzer target: one input is one meeting dump. It runs the driver's header check on it
// and then the reader's whole loop on the fuzzing thread: chunks, event decoding (JPEG, PNG,
// VP8), the participant model and the compositor. Console lines are captured and dropped.
#include "consolelog.h"
#include "converter.h"
#include "recreator.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// The reader's loop, run on the calling thread instead of a thread of its own.
class InlineReader : public Recreator
{
public:
    using Recreator::Recreator;
    void readWholeDump() { recreate(); }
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

bool writeInput(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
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
    context->app = std::make_unique<QApplication>(qtArgc, qtArgv);
    context->dir = std::make_unique<QTemporaryDir>();
    context->dumpPath = context->dir->filePath(QStringLiteral("rec_fuzz.kzmeet"));
    context->converter = std::make_unique<Converter>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!writeInput(context->dumpPath, data, size))
        return 0;
    ConsoleLog::startCapture();
    // The reader runs on every input, also on those the check refuses: its own checks must
    // hold by themselves.
    context->converter->verifyFirstHeader(context->dumpPath);
    {
        InlineReader reader(context->dumpPath, Recreator::RecreateOptions{});
        qint64 pictures = 0;
        QObject::connect(
            &reader, &Recreator::videoFrame, &reader,
            [&pictures](const QImage& picture, qint64, int repeat) {
                // Touch the picture the encoder would read.
                if (!picture.isNull() && repeat > 0)
                    pictures += picture.constBits()[picture.sizeInBytes() - 1];
            },
            Qt::DirectConnection);
        reader.readWholeDump();
    }
    ConsoleLog::stopCapture();
    return 0;
}
