// Fuzzing harness for icons read from resource modules: mutated icon group directories (the entry chosen for a
// size) and icon pictures (PNG and 32- or 24-bit DIBs with their masks).
// Run by hand under the sanitizers: icon_image_fuzz [--seconds N] [--seed N].
#include "bench/fuzz/mutation_loop.h"
#include "platform/ui/gdi.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

int main(int argc, char** argv)
{
    using kovo_fuzz::Bytes;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    QImage small(32, 16, QImage::Format_ARGB32);
    small.fill(qRgba(10, 20, 30, 128));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    Bytes dib(40, 0);
    dib[0] = 40;
    dib[4] = 4;
    dib[8] = 4;
    dib[12] = 1;
    dib[14] = 32;
    dib.resize(40 + 4 * 2 * 4 + 4 * 2, 0x55);
    const std::vector<Bytes> seeds = {
        Bytes(png.begin(), png.end()),
        dib,
        // A group of two: 32x16 and 32x32, ids 7 and 8 (the first byte says which reader gets the input).
        {'G', 0, 0, 1, 0, 2, 0, 32, 16, 0, 0, 1, 0, 32, 0, 0x10, 0, 0, 0, 7, 0, 32, 32, 0, 0, 1, 0, 32, 0, 0x10, 0, 0, 0, 8, 0},
    };
    kovo_fuzz::RunMutationLoop("icon_image_fuzz", seeds, kovo_fuzz::ParseLoopOptions(argc, argv), [](const Bytes& input) {
        if (!input.empty() && input[0] == 'G') {
            ui::ChooseIconInGroup(input.data() + 1, input.size() - 1, 32, 16);
            ui::ChooseIconInGroup(input.data() + 1, input.size() - 1, 0, 0);
            return;
        }
        const QImage image = ui::DecodeIconImage(input.data(), input.size());
        if (!image.isNull() && (image.width() > 256 || image.height() > 256)) std::abort();
    });
    return 0;
}
