/*
 * Builds and tears down the demo session. Start makes the temporary folder, registers it for
 * removal on a forced end, starts the adapters in it, and only then makes it the device root. The
 * destructor undoes these steps in reverse order.
 */
#include "sim/demo_session.h"

#include <QDir>

#include "core/end_signals.h"
#include "settings/app_paths.h"

namespace tl {

std::unique_ptr<DemoSession> DemoSession::Start(const Scenario& scenario, QString* error) {
    std::unique_ptr<DemoSession> session(new DemoSession);
    if (!session->dir_.isValid()) {
        if (error)
            *error =
                QStringLiteral("cannot make a temporary folder: ") + session->dir_.errorString();
        return nullptr;
    }
    // Not left behind even when the program is ended by force.
    RemoveOnForcedEnd(session->dir_.path());
    // If this fails, the device root has not been changed yet and previousRoot_ is still empty, so
    // the destructor leaves the root alone.
    if (!session->adapters_.Start(session->dir_.path(), scenario, error)) return nullptr;
    session->previousRoot_ = AppPaths::DeviceRoot();
    AppPaths::SetDeviceRoot(session->dir_.path());
    return session;
}

DemoSession::~DemoSession() {
    if (!previousRoot_.isEmpty()) AppPaths::SetDeviceRoot(previousRoot_);
    adapters_.Stop();
    ForgetOnForcedEnd(dir_.path());
}

}  // namespace tl
