#pragma once

#include <QLibrary>
#include <QString>
#include <QStringList>
#include <optional>

#include "numbridge/numbridge.h"

namespace tl {

// Binds ConvertToIEEE from the numbridge library at its first use and keeps the library loaded
// for the life of the program. The program's own folder is searched first, then the installed
// program's private library folder, then the system's usual library search. A library that cannot
// be loaded is reported once (category ternlink.obd) and every call then fails; nothing crashes.
class NumbridgeLoader {
  public:
    // The loader the program uses.
    static NumbridgeLoader& Shared();

    // Loads from the given candidates, in order: file paths or plain library names; none given,
    // from DefaultCandidates().
    explicit NumbridgeLoader(QStringList candidates);
    NumbridgeLoader(const NumbridgeLoader&) = delete;
    NumbridgeLoader& operator=(const NumbridgeLoader&) = delete;

    // The single whose bits are `bits`, or nothing when the library cannot be used.
    std::optional<float> ConvertToIEEE(qint32 bits);

    // Whether the library is (or can now be) bound; binds it on first call.
    bool Available();
    // Why the library could not be loaded: the files tried and the loader's reasons. Empty while
    // it is loaded or not yet tried.
    QString LoadError() const { return error_; }
    // The file the library was loaded from, once it is.
    QString LoadedFile() const { return loaded_; }

    // The candidates the program uses: <program folder>/libnumbridge.so,
    // <program folder>/../lib/ternlinkdiagn2/libnumbridge.so, then "numbridge".
    static QStringList DefaultCandidates();

  private:
    void Bind();

    QStringList candidates_;
    bool tried_ = false;
    QLibrary library_;
    ConvertToIEEE_fn convertToIEEE_ = nullptr;
    QString error_;
    QString loaded_;
};

}  // namespace tl
