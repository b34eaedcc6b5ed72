#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/process_usage.h"

// ternlink-sim serving a scenario under a temporary root for as long as the object lives, in its
// own process, so a benchmark's figures are the listening program's alone.
class Sim {
  public:
    explicit Sim(const QString& scenarioJson) {
        QFile scenario(dir_.filePath("scenario.json"));
        if (!scenario.open(QIODevice::WriteOnly)) return;
        scenario.write(scenarioJson.toUtf8());
        scenario.close();
        process_.start(QCoreApplication::applicationDirPath() + "/ternlink-sim",
                       {"--root", Root(), "--scenario", scenario.fileName()});
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(10000)) break;
        ready_ = process_.readLine().startsWith("ready");
        if (!ready_)
            std::fprintf(stderr, "ternlink-sim did not start: %s\n",
                         process_.readAllStandardError().constData());
    }
    ~Sim() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) std::fprintf(stderr, "ternlink-sim did not end\n");
    }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    bool Ready() const { return ready_; }
    QString Root() const { return dir_.filePath("root"); }
    qint64 Pid() const { return process_.processId(); }

  private:
    QTemporaryDir dir_;
    QProcess process_;
    bool ready_ = false;
};

// A plain blocking reader of a port for ms milliseconds, the yardstick of the listening figures:
// poll until bytes come or the time is up, read them, count them into *bytes.
inline Usage BlockingReader(const QString& device, qint64 ms, qint64* bytes) {
    *bytes = 0;
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("blocking reader: open");
        return {};
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    const Usage start = Now();
    QElapsedTimer wall;
    wall.start();
    char buffer[4096];
    for (qint64 left = ms; left > 0; left = ms - wall.elapsed()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        *bytes += n;
    }
    const Usage r = Since(start, wall);
    ::close(fd);
    return r;
}
