#pragma once

namespace tl {

struct CommandLine;

// One run without a window (--run): the run log on standard output with LF line ends, the tree
// after it with --tree, the report file with --report, message boxes on standard error.
// Exit status: 0 nothing to look at, 1 something to look at, the run was stopped before its end
// (SIGTERM), or an output or the earlier results could not be written or read; 2 no adapter found.
int RunHeadless(const CommandLine& cmd);

}  // namespace tl
