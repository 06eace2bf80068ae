// Times opening a file in the viewer and its memory above the idle window, as a user sees it:
// from the Open to the picture shown. Also the longest the event loop went without running,
// which tells whether the window repaints while the file decodes.
//   viewer_measure FILE.jls   (QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <sys/resource.h>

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

// Processor time of the whole process so far (every thread), in milliseconds.
double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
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
    // Settings of its own: the user's recent files and window place stay as they are.
    QStandardPaths::setTestModeEnabled(true);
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
    const double cpuBefore = CpuMs();
    clock.start();
    tick.start();
    if (!form.OpenFile(QString::fromLocal8Bit(argv[1])))
        return 1;
    // Waits in the event loop as the application does, not in a polling loop.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!form.Opening())
            loop.quit();
    });
    check.start(5);
    loop.exec();
    form.repaint();
    const qint64 elapsed = clock.elapsed();
    const double cpu = CpuMs() - cpuBefore;
    tick.stop();
    const long peak = StatusKB("VmHWM:");
    const TklJlsParameters& r = form.Samples().Record;
    const double raw = static_cast<double>(r.Width) * r.Height * r.Components * (r.Custom.MAXVAL > 255 ? 2 : 1);
    std::printf("%s: %dx%d, %d components: shown after %lld ms (%.0f ms of processor time)\n", argv[1], r.Width,
                r.Height, r.Components, static_cast<long long>(elapsed), cpu);
    std::printf("idle RSS %ld kB, peak %ld kB, above idle %.1f MB = %.2f x the raw image (%.1f MB)\n", idle, peak,
                static_cast<double>(peak - idle) / 1000.0 * 1.024, static_cast<double>(peak - idle) * 1024.0 / raw,
                raw / 1e6);
    std::printf("longest event-loop gap while opening: %lld ms\n", static_cast<long long>(longestGap));
    return 0;
}
