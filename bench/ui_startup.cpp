// Start to first shown main window, and the peak memory of the process, on the offscreen
// platform. Budgets: 0.5 s and 100 MB.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "app/ui/frm_top.h"
#include "settings/app_paths.h"

namespace {

// Seconds since the process started, from the kernel's own record.
double SecondsSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly)) return -1;
    const QByteArray s = stat.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();  // field 22 of the whole line
    const double up = uptime.readAll().split(' ').value(0).toDouble();
    return up - startTicks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir data;
    tl::AppPaths::SetDataDir(data.path());
    tl::WindowOptions options;
    options.updateCheck = false;
    tl::frmTop w(options);
    w.show();
    QApplication::processEvents();
    const double shown = SecondsSinceProcessStart();
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("start to first shown window: %.3f s (budget 0.5 s)\n", shown);
    std::printf("peak memory: %.1f MB (budget 100 MB)\n", u.ru_maxrss / 1024.0);
    return 0;
}
