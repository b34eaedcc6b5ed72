#pragma once

#include <QString>

namespace tl {

class DiagEngine;
class MemoryResultsView;
struct CommandLine;

// What the command line says of the engine before it starts, the same for every headless
// command: the demonstration adapters (--demo) and the project's fields.
void ApplyCommandLine(const CommandLine& cmd, DiagEngine& engine);

// One run without a window (--run): the run log on standard output with LF line ends, the tree
// after it with --tree, the report file with --report, message boxes on standard error.
// Exit status: 0 nothing to look at, 1 something to look at, the run was stopped before its end
// (SIGTERM), or an output or the earlier results could not be written or read; 2 no adapter found.
int RunHeadless(const CommandLine& cmd);

// What every headless command hands over when its work is done: the run log on standard output
// (LF line ends, nothing that could steer the terminal), the tree with --tree, and the files asked
// for (--report, --json, --report-pdf). A file or capture that could not be written is said on
// standard error; the result is then 1, else 0.
int HandOver(const CommandLine& cmd, const MemoryResultsView& view, DiagEngine& engine,
             const QString& captureError);

}  // namespace tl
