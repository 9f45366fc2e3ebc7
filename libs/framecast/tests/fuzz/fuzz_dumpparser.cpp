// libFuzzer target of the parsing layers: one input is one meeting dump. It runs the
// driver's header check, then the reader's walk over the chunks (decompression included)
// and the decoding of every event, without the canvas: each event is dropped once decoded,
// nothing is applied or drawn. Fast enough to cover the parsing far more often than the
// whole-loop target (fuzz_dumpreader) can. Console lines are captured and dropped.
#include "consolelog.h"
#include "fuzzcontext.h"
#include "recreator.h"

#include <QBuffer>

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

FuzzContext* context = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    Q_UNUSED(argc);
    context = FuzzContext::create((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!context->writeInput(bytes))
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
