// libFuzzer target: one input is one meeting dump. It runs the driver's header check on it
// and then the reader's whole loop on a thread of its own, as the converter does: chunks,
// event decoding (JPEG, PNG, VP8), the participant model, the compositor and the duration
// overlay. Console lines are captured and dropped. scripts/fuzz runs it under a memory limit,
// so a dump that makes the reader hold pictures or pieces by the gigabyte is a finding.
#include "consolelog.h"
#include "fuzzcontext.h"
#include "recreator.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// A time stamp far ahead makes hours of frames, and with the overlay millions of pieces:
// the encoder's side stops the reader after this many pictures, as a user pressing Stop would.
constexpr int kMaxHandOvers = 200;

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
    if (!context->writeInput(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    ConsoleLog::startCapture();
    // The reader runs on every input, also on those the check refuses: its own checks must
    // hold by themselves.
    context->converter->verifyFirstHeader(context->dumpPath);
    {
        const QSharedPointer<Recreator> reader =
            Recreator::Create(context->dumpPath, Recreator::RecreateOptions{true});
        Recreator* running = reader.data();
        qint64 pictures = 0;
        int handOvers = 0;
        QObject::connect(
            running, &Recreator::videoFrame, running,
            [&pictures, &handOvers, running](const QImage& picture, qint64, int repeat) {
                // Touch the picture the encoder would read.
                if (!picture.isNull() && repeat > 0)
                    pictures += picture.constBits()[picture.sizeInBytes() - 1];
                if (++handOvers == kMaxHandOvers)
                    running->cancel();
            },
            Qt::DirectConnection);
        reader->start();
        reader->wait();
    }
    ConsoleLog::stopCapture();
    return 0;
}
