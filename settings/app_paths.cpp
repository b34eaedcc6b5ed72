#include "settings/app_paths.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tl {

namespace {
QString gDataDir;
QString gDeviceRoot;
QString gComDir;

const QString kFolderName = QStringLiteral("TernlinkDiagN2");

QString gSettingsNote;

// The user's home folder: $HOME when it names a folder, else the one the user database gives.
// Empty when neither does; *why then, or when $HOME was passed over, says so in plain words.
QString HomeFolder(QString* why) {
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home) && QFileInfo(home).isDir() && QDir::cleanPath(home) != "/")
        return QDir::cleanPath(home);
    const QString said = home.isEmpty()
                             ? QStringLiteral("HOME is not set")
                             : QStringLiteral("HOME names %1, which is not a folder").arg(home);
    const passwd* pw = ::getpwuid(::geteuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("this user");
    const QString own = pw ? QString::fromLocal8Bit(pw->pw_dir) : QString();
    if (QDir::isAbsolutePath(own) && QFileInfo(own).isDir() && QDir::cleanPath(own) != "/") {
        *why = QStringLiteral("%1; the home folder of user %2 (%3) is used instead")
                   .arg(said, user, QDir::cleanPath(own));
        return QDir::cleanPath(own);
    }
    *why = QStringLiteral("%1, and user %2 has no home folder").arg(said, user);
    return QString();
}

// A per-user base folder: $XDG_CONFIG_HOME or $XDG_CACHE_HOME when set to a full path, else
// .config or .cache in the home folder. Without any home folder, a private folder made for this
// run stands in, and the note says that nothing will be kept.
QString UserBase(QStandardPaths::StandardLocation base) {
    const bool config = base == QStandardPaths::GenericConfigLocation;
    const QString xdg = qEnvironmentVariable(config ? "XDG_CONFIG_HOME" : "XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(xdg)) return QDir::cleanPath(xdg);
    QString why;
    const QString home = HomeFolder(&why);
    if (!home.isEmpty()) {
        const QString dir =
            QDir(home).filePath(config ? QStringLiteral(".config") : QStringLiteral(".cache"));
        if (!why.isEmpty() && config)
            gSettingsNote = QStringLiteral("%1: settings are kept in %2.")
                                .arg(why, QDir(dir).filePath(kFolderName));
        return dir;
    }
    static const QString runOnly = [] {
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/TernlinkDiagN2-XXXXXX";
        return ::mkdtemp(pattern.data()) ? QFile::decodeName(pattern) : QString();
    }();
    gSettingsNote = runOnly.isEmpty()
                        ? QStringLiteral(
                              "%1: settings cannot be kept, and no folder could be made for this "
                              "run either. Give --data-dir DIR, or set HOME.")
                              .arg(why)
                        : QStringLiteral(
                              "%1: settings cannot be kept between runs; this run keeps them in "
                              "%2. Give --data-dir DIR, or set HOME, to keep them.")
                              .arg(why, runOnly);
    return runOnly;
}

// The program's folder under a per-user base folder, made if missing. A folder that cannot be
// made is still answered: writing there then fails and is reported where the file is written.
QString UserFolder(QStandardPaths::StandardLocation base) {
    const QString dir = QDir(UserBase(base)).filePath(kFolderName);
    QDir().mkpath(dir);
    return dir;
}
// Only a known program folder can be a portable copy: before the application object exists the
// folder would be the working directory, which is anybody's.
bool OwnFolderIsPortable() {
    return QCoreApplication::instance() &&
           AppPaths::PortableCopy(QCoreApplication::applicationDirPath());
}
}  // namespace

QString AppPaths::ApplicationDir() {
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString(".");
}

bool AppPaths::PortableCopy(const QString& dir) {
    const QDir folder(dir);
    const bool holdsSettings =
        QFileInfo::exists(folder.filePath(QStringLiteral("Serial.ini"))) ||
        QFileInfo::exists(folder.filePath(QStringLiteral("TernlinkDiagN2.ini")));
    return holdsSettings && QFileInfo(dir).isWritable();
}

QString AppPaths::DataDir() {
    if (!gDataDir.isEmpty()) return gDataDir;
    if (OwnFolderIsPortable()) return ApplicationDir();
    return UserFolder(QStandardPaths::GenericConfigLocation);
}

QString AppPaths::CacheDir() {
    if (!gDataDir.isEmpty()) return gDataDir;
    if (OwnFolderIsPortable()) return ApplicationDir();
    return UserFolder(QStandardPaths::GenericCacheLocation);
}

QString AppPaths::StateDir() {
    if (!gDataDir.isEmpty()) return gDataDir;
    if (OwnFolderIsPortable()) return ApplicationDir();
    // Qt 6.4 has no name for the state folder: the XDG rule, by hand.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base)) {
        QString why;
        const QString home = HomeFolder(&why);
        // Without a home folder the state stays where this run keeps its settings.
        if (home.isEmpty()) return DataDir();
        base = QDir(home).filePath(QStringLiteral(".local/state"));
    }
    const QString dir = QDir(QDir::cleanPath(base)).filePath(kFolderName);
    QDir().mkpath(dir);
    return dir;
}

QString AppPaths::SettingsNote() {
    DataDir();
    return gDataDir.isEmpty() && !OwnFolderIsPortable() ? gSettingsNote : QString();
}

void AppPaths::SetDataDir(const QString& dir) {
    gDataDir = dir;
}

QString AppPaths::DocumentsDir() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

QString AppPaths::DeviceRoot() {
    return gDeviceRoot.isEmpty() ? QStringLiteral("/") : gDeviceRoot;
}
void AppPaths::SetDeviceRoot(const QString& dir) {
    gDeviceRoot = dir;
}

QString AppPaths::ComDir() {
    return gComDir;
}
void AppPaths::SetComDir(const QString& dir) {
    gComDir = dir;
}

}  // namespace tl
