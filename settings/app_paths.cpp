#include "settings/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tl {

namespace {
QString gDataDir;
QString gDeviceRoot;
QString gComDir;

const QString kFolderName = QStringLiteral("TernlinkDiagN2");

// The program's folder under a per-user base folder, made if missing. A folder that cannot be
// made is still answered: writing there then fails and is reported where the file is written.
QString UserFolder(QStandardPaths::StandardLocation base) {
    const QString dir = QDir(QStandardPaths::writableLocation(base)).filePath(kFolderName);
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
    if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
    const QString dir = QDir(base).filePath(kFolderName);
    QDir().mkpath(dir);
    return dir;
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
