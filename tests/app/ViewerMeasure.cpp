// Times opening a file in the viewer and its memory above the idle window, as a user sees it:
// from the Open to the picture shown. Also the longest the event loop went without running,
// which tells whether the window repaints while the file decodes.
//   viewer_measure FILE.jls   (QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "Unit_vcl.h"

namespace {

// A field of /proc/self/status in kB.
long StatusKB(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

void ResetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: viewer_measure FILE.jls\n");
        return 2;
    }
    TForm1 form;
    form.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    form.repaint();
    const long idle = StatusKB("VmRSS:");
    ResetPeak();

    QElapsedTimer clock;
    qint64 longestGap = 0, last = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    clock.start();
    tick.start();
    if (!form.OpenFile(QString::fromLocal8Bit(argv[1])))
        return 1;
    while (form.Opening())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    form.repaint();
    const qint64 elapsed = clock.elapsed();
    tick.stop();
    const long peak = StatusKB("VmHWM:");
    const TklJlsParameters& r = form.Samples().Record;
    const double raw = static_cast<double>(r.Width) * r.Height * r.Components * (r.Custom.MAXVAL > 255 ? 2 : 1);
    std::printf("%s: %dx%d, %d components: shown after %lld ms\n", argv[1], r.Width, r.Height, r.Components,
                static_cast<long long>(elapsed));
    std::printf("idle RSS %ld kB, peak %ld kB, above idle %.1f MB = %.2f x the raw image (%.1f MB)\n", idle, peak,
                (peak - idle) / 1000.0 * 1.024, (peak - idle) * 1024.0 / raw, raw / 1e6);
    std::printf("longest event-loop gap while opening: %lld ms\n", static_cast<long long>(longestGap));
    return 0;
}
