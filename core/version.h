#pragma once

#include <QString>

namespace tl {

inline constexpr int kVersionMajor = TL_VERSION_MAJOR;
inline constexpr int kVersionMinor = TL_VERSION_MINOR;
inline constexpr int kVersionRevision = TL_VERSION_REVISION;

// major.minor.revision in plain decimal, as captions and version files write it.
inline QString VersionText() {
    return QStringLiteral("%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRevision);
}

// The program's executable name, as message texts and version files use it.
inline QString ExecutableName() {
    return QStringLiteral("TernlinkDiagN2");
}

// The application title that message box titles start with.
inline QString ApplicationTitle() {
    return QStringLiteral("TernlinkDiagN2");
}

// Caption of the results tree's root node.
inline QString RootCaption() {
    return QStringLiteral("Ternlink N2 Diagnostic Utility - Version ") + VersionText();
}

}  // namespace tl
