#pragma once

#include <QString>
#include <memory>

#include "sim/demo_session.h"

namespace tl {

struct CommandLine;

// Applies the hardware options of the command line: --com-dir and --device-root set the program's
// paths; --demo starts a DemoSession (with the adapters of --scenario, or the built-in demo) into
// demo. False with *error (for a usage message) when the scenario cannot be read, the demo does
// not start, or --demo comes with --device-root (the demo brings its own root). Needs a
// QCoreApplication.
bool ApplyHardwareOptions(const CommandLine& cmd, std::unique_ptr<DemoSession>& demo,
                          QString* error);

}  // namespace tl
