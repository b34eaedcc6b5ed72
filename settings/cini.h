#pragma once

#include <QString>

namespace tl {

// Access to one key of one INI file: say where the file lives (Command, then FileName), which
// Section and Item, then read or assign Data. The file is created empty when missing.
//
// Location commands: 1 = the program's data folder (AppPaths::DataDir), 2 = the system folder,
// 3 = the folder already set in FilePath; any other value leaves the location unsettled.
//
// Every write replaces the file whole (temporary file beside it, then rename), so a crash during
// a write leaves the old file as it was; only a regular file is ever read or replaced, and one
// larger than any settings file is refused. Files are read and written as UTF-8.
class cINI {
  public:
    // No settings file of ours comes near this; a larger one is refused, not searched.
    static constexpr qint64 kMaxBytes = 1024 * 1024;

    void SetCommand(qint32 command);
    qint16 Command() const { return command_; }
    void SetFileName(const QString& name);
    QString FileName() const { return fileName_; }
    void SetFilePath(const QString& path);
    QString FilePath() const { return filePath_; }
    void SetFullPath(const QString& path);
    QString FullPath() const { return fullPath_; }
    void SetSection(const QString& s) { section_ = s; }
    QString Section() const { return section_; }
    void SetItem(const QString& s) { item_ = s; }
    QString Item() const { return item_; }

    QString Data() const;
    void SetData(const QString& value);

    bool Exists() const;
    bool Delete();

    // Reads a key into a 50-character buffer: at most 49 characters come back.
    static QString INIRead(const QString& iniPath, const QString& section, const QString& item);
    // Writes a key; an empty value writes nothing. Returns -1 (True) when written, 0 otherwise.
    static qint16 INIWrite(const QString& iniPath, const QString& section, const QString& item,
                           const QString& data);

    QString DataRetrieve(const QString& iniItem, const QString& defaultValue = QString());
    // Writes ItemData as Data does; true when it was written.
    bool DataSave(const QString& iniItem, const QString& itemData);

    // Splits a full path at its last separator ("\", and "/" on this platform) into folder and
    // name; with none, a drive prefix "X:" is the folder.
    static void SplitPath(const QString& path, QString* folder, QString* name);

    // Called by every write after the new text is in the temporary file and before it replaces
    // the old file; lets a test stop the program at that point.
    static void SetBeforeCommitHook(void (*hook)());
    // Why the last read or write of a file failed (the file and the cause); empty after a write
    // that succeeded.
    static QString LastError();

  private:
    void Settle();
    static QString Join(const QString& folder, const QString& name);
    static bool CreateIfMissing(const QString& path);

    qint16 command_ = 0;
    QString fileName_;
    QString filePath_;
    QString fullPath_;
    QString section_;
    QString item_;
};

}  // namespace tl
