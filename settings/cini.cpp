#include "settings/cini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <limits>

#include "core/safe_file.h"
#include "settings/app_paths.h"
#include "settings/private_profile.h"

namespace tl {

namespace {

// The read buffer holds 50 characters with its terminating NUL.
constexpr qsizetype kReadBufferChars = 50;

constexpr qint64 kMaxIniBytes = cINI::kMaxBytes;

QString gLastError;

bool IsSeparator(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// The folder for a location command, or an empty text when the command has none.
QString CommandFolder(qint16 command) {
    if (command == 1) return AppPaths::DataDir();
    // The system folder of the original platform has no counterpart here; the per-user
    // configuration folder (~/.config) is the place for settings shared between programs.
    if (command == 2)
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QString();
}

}  // namespace

void cINI::SetBeforeCommitHook(void (*hook)()) {
    SetBeforeReplaceHook(hook);
}

QString cINI::LastError() {
    return gLastError;
}

void cINI::SetCommand(qint32 command) {
    // A value that does not fit the 16-bit command is no location command at all, rather than
    // one that wraps round to a valid number.
    if (command < std::numeric_limits<qint16>::min() ||
        command > std::numeric_limits<qint16>::max()) {
        command_ = 0;
        return;
    }
    command_ = static_cast<qint16>(command);
}

void cINI::SetFileName(const QString& name) {
    fileName_ = name;
    Settle();
}

void cINI::SetFilePath(const QString& path) {
    filePath_ = path;
    if (fileName_.isEmpty()) {
        fullPath_.clear();
        return;
    }
    // A new folder under command 3 always settles the file there, existing or not, so FullPath
    // never keeps pointing at the file in the previous folder.
    if (command_ == 3) Settle();
}

void cINI::SetFullPath(const QString& path) {
    if (path.isEmpty()) {
        fullPath_.clear();
        filePath_.clear();
        fileName_.clear();
        return;
    }
    SplitPath(path, &filePath_, &fileName_);
    fullPath_ = path;
    if (!Exists()) Settle();
}

void cINI::SplitPath(const QString& path, QString* folder, QString* name) {
    qsizetype last = -1;
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsSeparator(path.at(i))) {
            last = i;
            break;
        }
    }
    if (last >= 0) {
        *folder = path.left(last);
        *name = path.mid(last + 1);
    } else if (path.size() >= 2 && path.at(1) == QLatin1Char(':')) {
        *folder = path.left(2);
        *name = path.mid(2);
    } else {
        folder->clear();
        *name = path;
    }
}

QString cINI::Join(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name;
}

bool cINI::CreateIfMissing(const QString& path) {
    if (QFileInfo(path).isFile()) return true;
    QFile file(path);
    // NewOnly: a file that appeared meanwhile is never truncated.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) file.close();
    return QFileInfo(path).isFile();
}

void cINI::Settle() {
    if (fileName_.isEmpty()) {
        fullPath_.clear();
        return;
    }
    if (command_ == 1 || command_ == 2) {
        QString folder = CommandFolder(command_);
        while (folder.size() > 1 && IsSeparator(folder.back())) folder.chop(1);
        if (folder.isEmpty() || !CreateIfMissing(Join(folder, fileName_))) {
            filePath_.clear();
            fullPath_.clear();
            return;
        }
        filePath_ = folder == QLatin1String("/") ? QString() : folder;
        fullPath_ = Join(filePath_, fileName_);
    } else if (command_ == 3) {
        const QString path = Join(filePath_, fileName_);
        fullPath_ = CreateIfMissing(path) ? path : QString();
    }
}

QString cINI::Data() const {
    if (!Exists() || section_.isEmpty() || item_.isEmpty()) return QString();
    return INIRead(fullPath_, section_, item_);
}

void cINI::SetData(const QString& value) {
    if (!Exists() || section_.isEmpty() || item_.isEmpty()) return;
    INIWrite(fullPath_, section_, item_, value);
}

bool cINI::Exists() const {
    return !fullPath_.isEmpty() && QFileInfo(fullPath_).isFile();
}

bool cINI::Delete() {
    if (!Exists()) return false;
    return QFile::remove(fullPath_);
}

QString cINI::INIRead(const QString& iniPath, const QString& section, const QString& item) {
    QByteArray text;
    if (ReadFileBounded(iniPath, kMaxIniBytes, &text, &gLastError) != ReadOutcome::Read)
        return QString();
    const auto value = profile::ReadKey(text, section.toUtf8(), item.toUtf8());
    if (!value) return QString();
    // The text up to the first NUL, and no more than the buffer holds.
    QByteArray bytes = *value;
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) bytes.truncate(nul);
    return QString::fromUtf8(bytes).left(kReadBufferChars - 1);
}

qint16 cINI::INIWrite(const QString& iniPath, const QString& section, const QString& item,
                      const QString& data) {
    gLastError.clear();
    if (data.isEmpty() || iniPath.isEmpty()) return 0;
    QByteArray text;
    // A file that exists but cannot be read is never replaced: its other keys would be lost.
    if (ReadFileBounded(iniPath, kMaxIniBytes, &text, &gLastError) == ReadOutcome::Refused)
        return 0;
    const auto updated = profile::WriteKey(text, section.toUtf8(), item.toUtf8(), data.toUtf8());
    if (!updated) {
        gLastError = iniPath + QStringLiteral(": the value cannot be written as one line");
        return 0;
    }
    if (WriteFileWhole(iniPath, *updated, &gLastError)) {
        gLastError.clear();
        return -1;
    }
    // The empty file made to settle the location holds nothing worth keeping, and an empty
    // settings file left behind would read as "no settings" ever after.
    const QFileInfo info(iniPath);
    if (info.isFile() && !info.isSymLink() && info.size() == 0) QFile::remove(iniPath);
    return 0;
}

QString cINI::DataRetrieve(const QString& iniItem, const QString& defaultValue) {
    item_ = iniItem;
    const QString value = Data();
    return value.isEmpty() ? defaultValue : value;
}

bool cINI::DataSave(const QString& iniItem, const QString& itemData) {
    item_ = iniItem;
    if (!Exists() || section_.isEmpty() || item_.isEmpty()) return false;
    return INIWrite(fullPath_, section_, item_, itemData) != 0;
}

}  // namespace tl
