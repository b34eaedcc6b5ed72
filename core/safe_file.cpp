#include "core/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

namespace tl {

namespace {

void (*gBeforeReplaceHook)() = nullptr;

QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    if (S_ISFIFO(mode)) return QStringLiteral("a pipe (FIFO)");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

// What stands at path when it is not a regular file: "a device", "a link to a folder", ...
QString KindAt(const QByteArray& path, const struct stat& followed) {
    struct stat own {};
    if (::lstat(path.constData(), &own) == 0 && S_ISLNK(own.st_mode))
        return QStringLiteral("a link to ") + KindOf(followed.st_mode);
    return KindOf(followed.st_mode);
}

bool Fail(QString* reason, const QString& path, const QString& cause) {
    if (reason) *reason = path + QStringLiteral(": ") + cause;
    return false;
}

bool WriteAll(int fd, const QByteArray& bytes, int* error) {
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        if (n == 0) {
            *error = ENOSPC;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

void SetBeforeReplaceHook(void (*hook)()) {
    gBeforeReplaceHook = hook;
}

bool WriteFileWhole(const QString& path, const QByteArray& bytes, QString* reason) {
    if (path.isEmpty()) return Fail(reason, path, QStringLiteral("no file name"));
    const QByteArray given = QFile::encodeName(path);
    QByteArray target = given;
    struct stat st {};
    bool existed = false;
    mode_t mode = 0;
    if (::lstat(given.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // A link to a regular file: the file it names is replaced, the link stays.
            struct stat to {};
            if (::stat(given.constData(), &to) != 0)
                return Fail(reason, path, QStringLiteral("a link to nothing that can be written"));
            if (!S_ISREG(to.st_mode))
                return Fail(reason, path,
                            QStringLiteral("a link to %1, which is never replaced")
                                .arg(KindOf(to.st_mode)));
            target = QFile::encodeName(QFileInfo(path).canonicalFilePath());
            if (target.isEmpty()) return Fail(reason, path, SystemText(errno));
            st = to;
        } else if (!S_ISREG(st.st_mode)) {
            return Fail(reason, path,
                        QStringLiteral("%1, which is never replaced").arg(KindOf(st.st_mode)));
        }
        existed = true;
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return Fail(reason, path, SystemText(errno));
    }

    // A name of our own beside the target, so the rename stays on one file system.
    int fd = -1;
    QByteArray temp;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = target + ".tl-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Fail(reason, path, SystemText(errno));
    int error = 0;
    bool ok = WriteAll(fd, bytes, &error);
    if (ok && existed && ::fchmod(fd, mode) != 0) {
        error = errno;
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && gBeforeReplaceHook) gBeforeReplaceHook();
    if (ok && ::rename(temp.constData(), target.constData()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.constData());
        return Fail(reason, path, SystemText(error));
    }
    return true;
}

ReadOutcome ReadFileBounded(const QString& path, qint64 maxBytes, QByteArray* bytes,
                            QString* reason) {
    bytes->clear();
    auto refuse = [&](const QString& cause) {
        Fail(reason, path, cause);
        return ReadOutcome::Refused;
    };
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // Looked at before it is opened: opening a serial device raises its modem lines, and opening
    // a FIFO waits for a writer.
    if (path.isEmpty() || ::stat(name.constData(), &st) != 0) {
        if (path.isEmpty() || errno == ENOENT || errno == ENOTDIR) {
            if (reason) *reason = path + QStringLiteral(": no such file");
            return ReadOutcome::Missing;
        }
        return refuse(SystemText(errno));
    }
    if (!S_ISREG(st.st_mode)) return refuse(KindAt(name, st) + QStringLiteral(", not read"));
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return refuse(SystemText(errno));
    auto closeAnd = [fd](ReadOutcome outcome) {
        ::close(fd);
        return outcome;
    };
    // It may have been swapped for something else between the look and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return closeAnd(refuse(QStringLiteral("not a regular file, not read")));
    const QString tooLarge =
        QStringLiteral("larger than %1 bytes, not read (no such file is that large)").arg(maxBytes);
    if (st.st_size > maxBytes) return closeAnd(refuse(tooLarge));
    QByteArray data;
    data.resize(static_cast<qsizetype>(st.st_size) + 1);
    qint64 have = 0;
    // A file that grows while it is read is still read only up to the bound.
    while (true) {
        if (have == data.size()) {
            if (have > maxBytes) return closeAnd(refuse(tooLarge));
            data.resize(qMin<qint64>(maxBytes + 1, have * 2 + 4096));
        }
        const ssize_t n = ::read(fd, data.data() + have, static_cast<size_t>(data.size() - have));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            return closeAnd(refuse(SystemText(error)));
        }
        if (n == 0) break;
        have += n;
        if (have > maxBytes) return closeAnd(refuse(tooLarge));
    }
    data.truncate(have);
    *bytes = data;
    return closeAnd(ReadOutcome::Read);
}

}  // namespace tl
