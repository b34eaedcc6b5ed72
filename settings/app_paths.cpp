#include "settings/app_paths.h"

#include <QCoreApplication>

namespace tl {

namespace {
QString gDataDir;
QString gDeviceRoot;
QString gComDir;
}  // namespace

QString AppPaths::ApplicationDir() {
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString(".");
}

QString AppPaths::DataDir() {
    return gDataDir.isEmpty() ? ApplicationDir() : gDataDir;
}
void AppPaths::SetDataDir(const QString& dir) {
    gDataDir = dir;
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
