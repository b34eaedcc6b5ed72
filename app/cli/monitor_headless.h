#pragma once

namespace tl {

struct CommandLine;

// The bus monitor without a window (--monitor): a line a minute while it listens, then the run
// log, the tree with --tree, a table per monitored port, and the outputs as with --run. Exit
// status as a run's: 0 nothing to look at, 1 something to look at or an output could not be
// written, 2 no adapter found.
int RunMonitorHeadless(const CommandLine& cmd);

}  // namespace tl
