/*
 * Sets the COM folder and device root in AppPaths. With --demo, it builds the built-in scenario or
 * reads one from --scenario, then starts a DemoSession into demo. The paths stay set even when the
 * scenario or the demo fails.
 */
#include "app/cli/hardware_options.h"

#include "app/cli/command_line.h"
#include "settings/app_paths.h"

namespace tl {

bool ApplyHardwareOptions(const CommandLine& cmd, std::unique_ptr<DemoSession>& demo,
                          QString* error) {
    // Checked before any path is set, so the refused combination changes nothing.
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
