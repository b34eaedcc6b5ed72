/*
 * Runs the setup check, writes each finding's text to out as one UTF-8 line, flushes, and returns
 * the report's own exit status.
 */
#include "app/cli/check_setup_headless.h"

#include "devices/setup_check.h"

namespace tl {

int RunCheckSetupHeadless(std::FILE* out) {
    const SetupReport report = CheckSetup();
    for (const SetupFinding& f : report.findings)
        std::fprintf(out, "%s\n", f.text.toUtf8().constData());
    std::fflush(out);
    return report.ExitStatus();
}

}  // namespace tl
