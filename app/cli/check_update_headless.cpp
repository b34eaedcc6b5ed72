#include "app/cli/check_update_headless.h"

#include <QCoreApplication>
#include <memory>

#include "app/cli/memory_view.h"
#include "app/cli/stderr_prompter.h"
#include "app/engine/update_flow.h"
#include "core/version.h"
#include "update/cls_auto_update.h"

namespace tl {

int RunCheckUpdateHeadless() {
    return RunCheckUpdateHeadless(VersionText(), stderr);
}

int RunCheckUpdateHeadless(const QString& programVersion, std::FILE* boxes) {
    // The network waits need an event loop; a caller without an application gets one here.
    std::unique_ptr<QCoreApplication> app;
    static int argc = 1;
    static char name[] = "TernlinkDiagN2";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    clsAutoUpdate autoUpdate;
    autoUpdate.LoadSettings();
    autoUpdate.SetProgramVersion(programVersion);
    MemoryResultsView view;
    StderrPrompter prompter(boxes);
    // Every question is answered No, so no browser is ever asked to open.
    UpdateFlow flow(view, prompter, autoUpdate, [](const QString&) { return false; });
    flow.mnuCheckForUpdate_Click();
    if (!flow.LastFailure().isEmpty()) return 3;
    return flow.LastUpdatePresent() ? 1 : 0;
}

}  // namespace tl
