#pragma once

#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>

namespace tl {

// SIGTERM and SIGINT only write a byte in their handler; onSignal then runs in the event loop,
// once for every signal (a second one asks to end at once), where it may end waits, close windows
// and quit, so destructors clean up (ports closed, an isolated bus connected again, the virtual
// adapters' temporary root removed). Returns the
// notifier that must live as long as the handling is wanted, or nullptr when the pipe cannot be
// made (the default handling stays then).
//
// When the event loop cannot take the signal (the program is stuck in a system call that does
// not return) within kForcedEndMs, or a second signal comes and the event loop has not ended the
// program shortly after, the program ends anyway: the folders given to RemoveOnForcedEnd are
// removed and the signal then ends the process.
std::unique_ptr<QSocketNotifier> CatchEndSignals(const std::function<void()>& onSignal);

inline constexpr int kForcedEndMs = 700;

// A folder that must not outlive the program even when it is ended by force (a temporary device
// root); ForgetOnForcedEnd once it is removed the ordinary way.
void RemoveOnForcedEnd(const QString& dir);
void ForgetOnForcedEnd(const QString& dir);

}  // namespace tl
