#include "core/safe_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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

QString UserName(uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}

QString GroupName(gid_t gid) {
    group gr{};
    group* found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

// Follows the links from path to what they name, as the kernel follows links in sticky
// world-writable folders (/tmp): a link is followed only when it belongs to the user running the
// program or to the owner of the folder holding it. Another user's link there could otherwise
// point this program at any file it may write. The kernel's own protection does not apply,
// since the program resolves the link itself and renames over the file it names.
bool FollowTrustedLinks(const QByteArray& path, QByteArray* target, QString* refused) {
    QByteArray at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {};
        if (::lstat(at.constData(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            *target = at;
            return true;
        }
        const int slash = at.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? "/" : at.left(slash);
        struct stat dir {};
        if (::stat(folder.constData(), &dir) != 0) {
            *refused = SystemText(errno);
            return false;
        }
        if (link.st_uid != ::geteuid() && link.st_uid != dir.st_uid) {
            const QString which =
                at == path ? QStringLiteral("a link")
                           : QStringLiteral("leads to the link %1,").arg(QFile::decodeName(at));
            *refused = QStringLiteral(
                           "%1 owned by %2, who is neither the user running this program nor "
                           "the owner of the folder holding it; not followed, nothing written")
                           .arg(which, UserName(link.st_uid));
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::readlink(at.constData(), buffer, sizeof buffer);
        if (n < 0 || n == static_cast<ssize_t>(sizeof buffer)) {
            *refused = SystemText(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        const QByteArray to(buffer, static_cast<qsizetype>(n));
        at = to.startsWith('/') ? to : (slash < 0 ? to : at.left(slash + 1) + to);
    }
    *refused = SystemText(ELOOP);
    return false;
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
    if (::lstat(given.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // A link to a regular file: the file it names is replaced, the link stays. Only links
            // that the user or the folder's owner made are followed.
            QString refused;
            if (!FollowTrustedLinks(given, &target, &refused)) return Fail(reason, path, refused);
            struct stat to {};
            if (::stat(target.constData(), &to) != 0)
                return Fail(reason, path, QStringLiteral("a link to nothing that can be written"));
            if (!S_ISREG(to.st_mode))
                return Fail(reason, path,
                            QStringLiteral("a link to %1, which is never replaced")
                                .arg(KindOf(to.st_mode)));
            st = to;
        } else if (!S_ISREG(st.st_mode)) {
            return Fail(reason, path,
                        QStringLiteral("%1, which is never replaced").arg(KindOf(st.st_mode)));
        }
        existed = true;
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
    // The replacement keeps the file's owner, group and mode: owner and group first, since a
    // change of owner clears the set-id bits. A file whose owner or group this user cannot give
    // the replacement is not replaced behind the owner's back.
    QString keep;
    if (ok && existed && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        keep = QStringLiteral(
                   "belongs to %1 (group %2), and a replacement written by %3 cannot keep that "
                   "(%4); not replaced")
                   .arg(UserName(st.st_uid), GroupName(st.st_gid), UserName(::geteuid()),
                        SystemText(errno));
        ok = false;
    }
    if (ok && existed && ::fchmod(fd, st.st_mode & 07777) != 0) {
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
        return Fail(reason, path, keep.isEmpty() ? SystemText(error) : keep);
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
