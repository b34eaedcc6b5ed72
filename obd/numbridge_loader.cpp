#include "obd/numbridge_loader.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace tl {

namespace {
Q_LOGGING_CATEGORY(lcNumbridge, "ternlink.obd")
}  // namespace

NumbridgeLoader& NumbridgeLoader::Shared() {
    // The candidates are taken at the first use, once the program knows its own folder.
    static NumbridgeLoader loader({});
    return loader;
}

NumbridgeLoader::NumbridgeLoader(QStringList candidates) : candidates_(std::move(candidates)) {}

QStringList NumbridgeLoader::DefaultCandidates() {
    QStringList list;
    if (QCoreApplication::instance()) {
        const QString own = QCoreApplication::applicationDirPath();
        // Beside the program (the build tree, a portable copy), then the installation's private
        // library folder, found from the program's own place so an unpacked tree works as well.
        list << own + QStringLiteral("/libnumbridge.so")
             << own + QStringLiteral("/../lib/ternlinkdiagn2/libnumbridge.so");
    }
    list << QStringLiteral("numbridge");
    return list;
}

void NumbridgeLoader::Bind() {
    if (tried_) return;
    tried_ = true;
    if (candidates_.isEmpty()) candidates_ = DefaultCandidates();
    QStringList reasons;
    for (const QString& candidate : candidates_) {
        library_.setFileName(candidate);
        if (!library_.load()) {
            reasons << library_.errorString();
            continue;
        }
        auto fn = reinterpret_cast<ConvertToIEEE_fn>(library_.resolve("ConvertToIEEE"));
        if (!fn) {
            reasons << QStringLiteral("%1 has no function ConvertToIEEE").arg(library_.fileName());
            library_.unload();
            continue;
        }
        convertToIEEE_ = fn;
        loaded_ = library_.fileName();
        return;
    }
    error_ = QStringLiteral("Cannot load the numbridge library (tried %1): %2")
                 .arg(candidates_.join(QStringLiteral(", ")), reasons.join(QStringLiteral("; ")));
    qCWarning(lcNumbridge).noquote() << error_;
}

bool NumbridgeLoader::Available() {
    Bind();
    return convertToIEEE_ != nullptr;
}

std::optional<float> NumbridgeLoader::ConvertToIEEE(qint32 bits) {
    if (!Available()) return std::nullopt;
    return convertToIEEE_(bits);
}

}  // namespace tl
