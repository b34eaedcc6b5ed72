/*
 * Runs one update check. RetrieveVersionFile removes the old local copy and, unless told not to,
 * checks for a LAN interface and a ping answer. It then downloads the version file within what is
 * left of kUpdateCheckBudgetMs and parses its first line into the extracted name and version.
 * UpdatePresent compares these with updateAppFileName_ and updateAppFileVersion_, which
 * CreateLocalVersionFile or the setters must fill first. Every step shares failure_, and
 * UpdatePresent writes its own text only when no deeper step already did, so a false result with
 * an empty failure_ means "no update".
 */
#include "update/cls_auto_update.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include "core/safe_file.h"
#include "core/version.h"
#include "settings/app_paths.h"
#include "update/version_file.h"

namespace tl {

Q_LOGGING_CATEGORY(lcUpdate, "ternlink.update", QtWarningMsg)

clsAutoUpdate::clsAutoUpdate() : programVersion_(VersionText()), interfaces_(SystemInterfaces) {}

void clsAutoUpdate::LoadSettings(const QString& dataDir) {
    QString problem;
    // The problem is taken before SetSettings and stored after it, because SetSettings clears
    // settingsProblem_; in the other order a read error would be lost.
    SetSettings(ReadUpdateSettings(dataDir.isEmpty() ? AppPaths::DataDir() : dataDir, &problem));
    settingsProblem_ = problem;
}

void clsAutoUpdate::SetSettings(const UpdateSettings& s) {
    settings_ = s;
    settingsProblem_.clear();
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

// Only hosts are compared, without regard to case, so the built-in host with any scheme, port or
// path counts as the placeholder. A URL with no parsable host gives an empty host and counts too.
bool clsAutoUpdate::IsPlaceholderAddress(const QString& url) {
    const QString host = QUrl(url).host();
    return host.isEmpty() || host.compare(QUrl(QString::fromLatin1(kDefaultUpdateServer)).host(),
                                          Qt::CaseInsensitive) == 0;
}

bool clsAutoUpdate::ServerConfigured() const {
    return !IsPlaceholderAddress(settings_.server);
}

// Example: an executable name " TernLink " with ".VER" gives "<cache>/ternlink.ver".
QString clsAutoUpdate::LocalVersionFilePath(const QString& extension) {
    // Only the file name is lower case: the folder is the file system's business.
    return AppPaths::CacheDir() + QLatin1Char('/') + ExecutableName().trimmed().toLower() +
           extension.toLower();
}

void clsAutoUpdate::SetInterfaceSource(std::function<QList<NetInterfaceState>()> source) {
    // An empty function falls back to the machine's interfaces, so interfaces_ can always be
    // called.
    interfaces_ = source ? std::move(source) : SystemInterfaces;
}

bool clsAutoUpdate::InternetConnectionAvailable(qint32* connectionInfo, QString* connectionName) {
    (void)connectionInfo;
    return HasLanConnection(interfaces_(), connectionName);
}

bool clsAutoUpdate::InternetAccessAvailable(const QString& ipAddress) {
    IcmpEchoReply reply;
    // Only kIpSuccess counts; a bad address, time-out or general failure all give false.
    return PingAddress(ipAddress, QByteArray(kPingPayload), reply) == kIpSuccess;
}

bool clsAutoUpdate::InternetAccessAvailableLong() {
    // With headersOnly, FetchUrl is ok for any status line at all, so even a 404 from the root
    // means the server is reachable.
    return FetchUrl(WebsiteRoot(), downloadTimeoutMs_, maxVersionFileBytes_, true).ok;
}

bool clsAutoUpdate::UpdatePresent(const QString& versionFileUrl, const QString& localVersionFile,
                                  bool ignoreNetworkCheck) {
    // Cleared first so a reason left by an earlier check is never reported for this one.
    failure_.clear();
    if (versionFileUrl.isEmpty() || localVersionFile.isEmpty()) {
        failure_ = QStringLiteral("no version file address or local file");
        return false;
    }
    localFileName_ = localVersionFile;
    versionUrlFileName_ = versionFileUrl;
    if (!RetrieveVersionFile(ignoreNetworkCheck)) {
        if (failure_.isEmpty()) failure_ = QStringLiteral("the version file could not be had");
        return false;
    }
    // A file that names no version says nothing about an update: the server sent something else.
    if (extractedAppVersion_.isEmpty()) {
        if (failure_.isEmpty())
            failure_ = QStringLiteral("the version file from the server is malformed");
        return false;
    }
    // Any difference in the version text counts, older as well as newer, but only when the names
    // match exactly. Local "ternlink,1.2.3" and server "ternlink,1.2.4" give true; a server
    // "other,1.2.4" gives false with failure_ empty.
    return extractedAppVersion_ != updateAppFileVersion_ &&
           extractedAppFileName_ == updateAppFileName_;
}

bool clsAutoUpdate::RetrieveVersionFile(bool ignoreInternetConnectionCheck) {
    // Returns without a reason here; UpdatePresent then supplies its generic one.
    if (localFileName_.isEmpty() || versionUrlFileName_.isEmpty()) return false;
    if (!settingsProblem_.isEmpty()) {
        failure_ = QStringLiteral("the settings cannot be read: ") + settingsProblem_;
        return false;
    }
    // The placeholder never resolves; not even the look-up is made.
    if (IsPlaceholderAddress(versionUrlFileName_)) {
        failure_ = QStringLiteral("no update server is configured");
        return false;
    }
    // Started before the removal and the probes, so their time comes out of the download's share
    // of the budget.
    QElapsedTimer clock;
    clock.start();
    if (QFileInfo::exists(localFileName_) && !QFile::remove(localFileName_)) {
        // A stale copy that cannot go away would be read as if it had just come.
        failure_ = QStringLiteral("the old version file %1 cannot be removed").arg(localFileName_);
        return false;
    }
    if (!ignoreInternetConnectionCheck) {
        const bool connected = InternetConnectionAvailable();
        if (!connected) {
            failure_ = QStringLiteral("no network connection");
            return false;
        }
        // No probe leaves the machine while it has no network at all.
        if (!InternetAccessAvailable(settings_.pingAddress)) {
            failure_ = settings_.pingAddress.isEmpty()
                           ? QStringLiteral("no access to the internet (no PingAddress is set)")
                           : QStringLiteral("no access to the internet (%1 did not answer)")
                                 .arg(settings_.pingAddress);
            return false;
        }
    }
    // Example: the probes took 1200 ms, so left is 8600 and a 10000 ms time-out becomes 8600. Past
    // 9800 ms, left goes negative and is clamped to 0. The caller's setting is put back
    // afterwards.
    const int left = kUpdateCheckBudgetMs - static_cast<int>(clock.elapsed());
    const int saved = downloadTimeoutMs_;
    downloadTimeoutMs_ = qMax(0, qMin(downloadTimeoutMs_, left));
    const bool downloaded = DownloadUrlToFile(versionUrlFileName_, localFileName_);
    downloadTimeoutMs_ = saved;
    if (!downloaded) return false;
    if (!QFileInfo::exists(localFileName_)) return false;
    ExtractFileNameAndVersion();
    return failure_.isEmpty();
}

QString clsAutoUpdate::ExtractFileNameAndVersion() {
    if (localFileName_.isEmpty()) return QString();
    QByteArray bytes;
    QString reason;
    // A missing file returns before the extracted fields are cleared, so earlier values stay; a
    // refused read clears them first.
    const ReadOutcome read = ReadFileBounded(localFileName_, maxVersionFileBytes_, &bytes, &reason);
    if (read == ReadOutcome::Missing) return QString();
    extractedAppFileName_.clear();
    extractedAppVersion_.clear();
    if (read == ReadOutcome::Refused) {
        failure_ = QStringLiteral("the version file cannot be read: ") + reason;
        return QString();
    }
    const VersionLine line = ParseVersionLine(bytes);
    extractedAppFileName_ = line.name;
    extractedAppVersion_ = line.version;
    if (extractedAppVersion_.isEmpty()) return extractedAppFileName_;
    // Example: name "ternlink" and version "1.2.3" give "ternlink,1.2.3".
    return extractedAppFileName_ + QLatin1Char(',') + extractedAppVersion_;
}

bool clsAutoUpdate::CreateLocalVersionFile() {
    // The same line goes to the .tl and the .ver file, and both writes are tried even when the
    // first fails. localFileName_ is left at the .ver path.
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
    QString reason;
    const bool written = WriteFileWhole(
        localFileName_,
        (updateAppFileName_ + QLatin1Char(',') + updateAppFileVersion_).toUtf8() + "\r\n", &reason);
    if (!written) qCDebug(lcUpdate) << reason;
    return written;
}

bool clsAutoUpdate::DownloadUrlToFile(const QString& sUrl, const QString& sLocalFile) {
    if (sUrl.isEmpty() || sLocalFile.isEmpty()) return false;
    // The file is written only for an ok fetch, so a failed download leaves no local copy;
    // RetrieveVersionFile has already removed the old one.
    const FetchResult got = FetchUrl(sUrl, downloadTimeoutMs_, maxVersionFileBytes_);
    if (!got.ok) {
        failure_ = got.error;
        return false;
    }
    QString reason;
    if (!WriteFileWhole(sLocalFile, got.body, &reason)) {
        failure_ = QStringLiteral("the version file cannot be written: ") + reason;
        return false;
    }
    return true;
}

}  // namespace tl
