#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "update/http_fetch.h"
#include "update/net_interfaces.h"
#include "update/update_settings.h"
#include "update/vb_ping.h"

namespace tl {

// The whole network part of one check (probe and download, redirects included). With the
// program's start and end (--check-update) it stays within 10.5 s whatever the server does.
inline constexpr int kUpdateCheckBudgetMs = 9800;

// The update checker: is there a network, can the internet be reached, and does the version
// file on the maker's server name another version of this program. One instance lives for the
// program's run; it shows nothing itself. A False result says "no update" only when
// LastFailure() is empty; otherwise the check could not be made and LastFailure() says why.
class clsAutoUpdate {
  public:
    clsAutoUpdate();

    // --- Fields ---
    QString VersionURLFileName() const { return versionUrlFileName_; }
    void SetVersionURLFileName(const QString& s) { versionUrlFileName_ = s; }
    QString LocalFileName() const { return localFileName_; }
    void SetLocalFileName(const QString& s) { localFileName_ = s; }
    // This program's name as version files write it (lower case, no extension).
    QString UpdateAppFileName() const { return updateAppFileName_; }
    void SetUpdateAppFileName(const QString& s) { updateAppFileName_ = s; }
    // This program's version, major.minor.revision.
    QString UpdateAppFileVersion() const { return updateAppFileVersion_; }
    void SetUpdateAppFileVersion(const QString& s) { updateAppFileVersion_ = s; }
    QString ExtractedAppFileName() const { return extractedAppFileName_; }
    QString ExtractedAppVersion() const { return extractedAppVersion_; }

    // --- Configuration ---
    // Reads [Update] of TernlinkDiagN2.ini in dataDir (the data folder when not given).
    void LoadSettings(const QString& dataDir = QString());
    void SetSettings(const UpdateSettings& s);
    const UpdateSettings& Settings() const { return settings_; }
    // The server's addresses: version file, download page, web site root.
    QString VersionFileAddress() const;
    QString DownloadPageAddress() const;
    QString WebsiteRoot() const;
    // False while the server is the built-in placeholder (or nothing): then no check is made and
    // nothing is looked up or sent.
    bool ServerConfigured() const;
    static bool IsPlaceholderAddress(const QString& url);
    // Where the version files lie: the cache folder + "/" + lower-case name + ".ver" / ".tl".
    static QString LocalVersionFilePath(const QString& extension);

    // The version this program calls its own (the build's unless a test says otherwise).
    QString ProgramVersion() const { return programVersion_; }
    void SetProgramVersion(const QString& v) { programVersion_ = v; }
    // The network interfaces the connection check looks at (the machine's unless replaced).
    void SetInterfaceSource(std::function<QList<NetInterfaceState>()> source);
    void SetDownloadTimeoutMs(int ms) { downloadTimeoutMs_ = ms; }
    int DownloadTimeoutMs() const { return downloadTimeoutMs_; }
    void SetMaxVersionFileBytes(qint64 n) { maxVersionFileBytes_ = n; }

    // --- Connectivity ---
    // True when an interface is up and running, not the loopback, with an address.
    // connectionName receives its name; connectionInfo is left as it is.
    bool InternetConnectionAvailable(qint32* connectionInfo = nullptr,
                                     QString* connectionName = nullptr);
    // One echo to the dotted IPv4 address, 500 ms at most. Empty or not dotted IPv4: False
    // without sending anything.
    bool InternetAccessAvailable(const QString& ipAddress);
    // The web variant: does the configured server's root page answer at all.
    bool InternetAccessAvailableLong();

    // --- Version file ---
    bool UpdatePresent(const QString& versionFileUrl, const QString& localVersionFile,
                       bool ignoreNetworkCheck = false);
    // Why the last UpdatePresent could not answer (no network, time-out, refused, too large,
    // malformed, not writable, no server configured); empty when it did answer.
    QString LastFailure() const { return failure_; }
    bool RetrieveVersionFile(bool ignoreInternetConnectionCheck = false);
    // Reads LocalFileName's first line into the extracted fields; returns "name,version"
    // (just the name when there is no version), empty when there is no file.
    QString ExtractFileNameAndVersion();
    bool CreateLocalVersionFile();
    bool CreateFileNameAndVersionFile();
    // Fetches sUrl anew (never from a cache) and writes it whole to sLocalFile, or writes
    // nothing: within the download time-out, at most the version file cap, a 2xx answer.
    bool DownloadUrlToFile(const QString& sUrl, const QString& sLocalFile);

  private:
    QString versionUrlFileName_;
    QString localFileName_;
    QString updateAppFileName_;
    QString updateAppFileVersion_;
    QString extractedAppFileName_;
    QString extractedAppVersion_;
    QString failure_;

    UpdateSettings settings_;
    QString settingsProblem_;  // why TernlinkDiagN2.ini could not be read
    QString programVersion_;
    std::function<QList<NetInterfaceState>()> interfaces_;
    int downloadTimeoutMs_ = kDownloadTimeoutMs;
    qint64 maxVersionFileBytes_ = kVersionFileMaxBytes;
};

}  // namespace tl
