#include "update/cls_auto_update.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include "core/version.h"
#include "settings/app_paths.h"
#include "update/version_file.h"

namespace tl {

Q_LOGGING_CATEGORY(lcUpdate, "ternlink.update", QtWarningMsg)

clsAutoUpdate::clsAutoUpdate() : programVersion_(VersionText()), interfaces_(SystemInterfaces) {}

void clsAutoUpdate::LoadSettings(const QString& dataDir) {
    SetSettings(ReadUpdateSettings(dataDir.isEmpty() ? AppPaths::DataDir() : dataDir));
}

void clsAutoUpdate::SetSettings(const UpdateSettings& s) {
    settings_ = s;
    while (settings_.server.endsWith(QLatin1Char('/'))) settings_.server.chop(1);
}

QString clsAutoUpdate::VersionFileAddress() const {
    return settings_.server + QStringLiteral("/secure/securefiles/ternlinkdiagn2.ver");
}

QString clsAutoUpdate::DownloadPageAddress() const {
    return settings_.server + QStringLiteral("/ternlinkdiagn2");
}

QString clsAutoUpdate::WebsiteRoot() const {
    return settings_.server + QStringLiteral("/");
}

QString clsAutoUpdate::LocalVersionFilePath(const QString& extension) {
    // Only the file name is lower case: the folder is the file system's business.
    return AppPaths::CacheDir() + QLatin1Char('/') + ExecutableName().trimmed().toLower() +
           extension.toLower();
}

void clsAutoUpdate::SetInterfaceSource(std::function<QList<NetInterfaceState>()> source) {
    interfaces_ = source ? std::move(source) : SystemInterfaces;
}

bool clsAutoUpdate::InternetConnectionAvailable(qint32* connectionInfo, QString* connectionName) {
    (void)connectionInfo;
    return HasLanConnection(interfaces_(), connectionName);
}

bool clsAutoUpdate::InternetAccessAvailable(const QString& ipAddress) {
    IcmpEchoReply reply;
    return PingAddress(ipAddress, QByteArray(kPingPayload), reply) == kIpSuccess;
}

bool clsAutoUpdate::InternetAccessAvailableLong() {
    return FetchUrl(WebsiteRoot(), downloadTimeoutMs_, maxVersionFileBytes_, true).ok;
}

bool clsAutoUpdate::UpdatePresent(const QString& versionFileUrl, const QString& localVersionFile,
                                  bool ignoreNetworkCheck) {
    if (versionFileUrl.isEmpty() || localVersionFile.isEmpty()) return false;
    localFileName_ = localVersionFile;
    versionUrlFileName_ = versionFileUrl;
    if (!RetrieveVersionFile(ignoreNetworkCheck)) return false;
    // A file that names no version says nothing about an update.
    if (extractedAppVersion_.isEmpty()) return false;
    return extractedAppVersion_ != updateAppFileVersion_ &&
           extractedAppFileName_ == updateAppFileName_;
}

bool clsAutoUpdate::RetrieveVersionFile(bool ignoreInternetConnectionCheck) {
    if (localFileName_.isEmpty() || versionUrlFileName_.isEmpty()) return false;
    if (QFileInfo::exists(localFileName_) && !QFile::remove(localFileName_)) {
        // A stale copy that cannot go away would be read as if it had just come.
        qCDebug(lcUpdate) << "cannot remove" << localFileName_;
        return false;
    }
    if (!ignoreInternetConnectionCheck) {
        const bool connected = InternetConnectionAvailable();
        // No probe leaves the machine while it has no network at all.
        const bool access = connected && InternetAccessAvailable(settings_.pingAddress);
        if (!connected || !access) return false;
    }
    if (!DownloadUrlToFile(versionUrlFileName_, localFileName_)) return false;
    if (!QFileInfo::exists(localFileName_)) return false;
    ExtractFileNameAndVersion();
    return true;
}

QString clsAutoUpdate::ExtractFileNameAndVersion() {
    if (localFileName_.isEmpty()) return QString();
    QFile file(localFileName_);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    extractedAppFileName_.clear();
    extractedAppVersion_.clear();
    const VersionLine line = ParseVersionLine(file.read(maxVersionFileBytes_));
    extractedAppFileName_ = line.name;
    extractedAppVersion_ = line.version;
    if (extractedAppVersion_.isEmpty()) return extractedAppFileName_;
    return extractedAppFileName_ + QLatin1Char(',') + extractedAppVersion_;
}

bool clsAutoUpdate::CreateLocalVersionFile() {
    updateAppFileName_ = ExecutableName().trimmed().toLower();
    updateAppFileVersion_ = programVersion_;
    localFileName_ = LocalVersionFilePath(QStringLiteral(".tl"));
    const bool tl = CreateFileNameAndVersionFile();
    localFileName_ = LocalVersionFilePath(QStringLiteral(".ver"));
    const bool ver = CreateFileNameAndVersionFile();
    return tl && ver;
}

bool clsAutoUpdate::CreateFileNameAndVersionFile() {
    if (localFileName_.isEmpty() || updateAppFileName_.isEmpty() || updateAppFileVersion_.isEmpty())
        return false;
    QSaveFile file(localFileName_);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write((updateAppFileName_ + QLatin1Char(',') + updateAppFileVersion_).toUtf8() + "\r\n");
    return file.commit();
}

bool clsAutoUpdate::DownloadUrlToFile(const QString& sUrl, const QString& sLocalFile) {
    if (sUrl.isEmpty() || sLocalFile.isEmpty()) return false;
    const FetchResult got = FetchUrl(sUrl, downloadTimeoutMs_, maxVersionFileBytes_);
    if (!got.ok) return false;
    // Written whole under a temporary name and renamed, or not at all.
    QSaveFile file(sLocalFile);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(got.body) != got.body.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qCDebug(lcUpdate) << "cannot write" << sLocalFile << file.errorString();
        return false;
    }
    return true;
}

}  // namespace tl
