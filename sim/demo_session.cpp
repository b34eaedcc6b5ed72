#include "sim/demo_session.h"

#include <QDir>

#include "app/engine/command_line.h"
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
    if (!session->adapters_.Start(session->dir_.path(), scenario, error)) return nullptr;
    session->previousRoot_ = AppPaths::DeviceRoot();
    AppPaths::SetDeviceRoot(session->dir_.path());
    return session;
}

DemoSession::~DemoSession() {
    if (!previousRoot_.isEmpty()) AppPaths::SetDeviceRoot(previousRoot_);
    adapters_.Stop();
}

bool ApplyHardwareOptions(const CommandLine& cmd, std::unique_ptr<DemoSession>& demo,
                          QString* error) {
    if (cmd.demo && !cmd.deviceRoot.isEmpty()) {
        if (error) *error = QStringLiteral("--demo and --device-root exclude each other");
        return false;
    }
    if (!cmd.comDir.isEmpty()) AppPaths::SetComDir(cmd.comDir);
    if (!cmd.deviceRoot.isEmpty()) AppPaths::SetDeviceRoot(cmd.deviceRoot);
    if (!cmd.demo) return true;
    Scenario scenario = Scenario::Demo();
    if (!cmd.scenarioFile.isEmpty() && !Scenario::FromFile(cmd.scenarioFile, scenario, error))
        return false;
    demo = DemoSession::Start(scenario, error);
    return demo != nullptr;
}

}  // namespace tl
