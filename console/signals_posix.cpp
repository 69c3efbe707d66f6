#include "console/signals_posix.h"

#include <cerrno>

namespace {

sigset_t inputWaitMask;
sigset_t endingLetIn;
void (*continueHandler)(int) = nullptr;

// Whether a signal's default action ends the process. Every signal the
// platform has is looked at; these are the ones that stop, continue or are
// discarded by default.
bool EndsTheProcessByDefault(int signalNumber) {
    switch (signalNumber) {
    case SIGKILL:  // cannot be caught
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
#if !defined(__linux__)
    case SIGIO:  // discarded by default on the BSDs and macOS
#endif
#if defined(SIGINFO) && !defined(__linux__)
    case SIGINFO:
#endif
#if defined(SIGTHR)
    case SIGTHR:
#endif
#if defined(SIGLIBRT)
    case SIGLIBRT:
#endif
        return false;
    default:
        return true;
    }
}

// The signals a fault in the game's own code raises: they cannot be held.
bool Synchronous(int signalNumber) {
    switch (signalNumber) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

// One past the highest signal number.
int SignalLimit() {
#if defined(NSIG)
    return NSIG;
#else
    return SIGRTMAX + 1;
#endif
}

bool Install(int signalNumber, void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    return sigaction(signalNumber, &action, nullptr) == 0;
}

bool IgnoredAtStart(int signalNumber) {
    struct sigaction found{};
    return sigaction(signalNumber, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

// A signal ignored by whoever started the game stays ignored (nohup, trap
// '' PIPE: with SIGPIPE ignored, a reader gone is a write error like any
// other), but for the keys a player types at the terminal that controls
// the game: a shell script starts its background jobs with SIGINT and
// SIGQUIT ignored, and the game may still be the one in the foreground.
bool Handled(int signalNumber, bool controllingTerminal) {
    if (!IgnoredAtStart(signalNumber)) {
        return true;
    }
    return (signalNumber == SIGINT || signalNumber == SIGQUIT) && controllingTerminal;
}

// A fault may come from an overflowing stack: the handlers have their own.
void InstallAlternateStack() {
    alignas(16) static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
}

}  // namespace

void InstallSignalHandlers(const SignalHandlers& handlers, bool jobControl, bool controllingTerminal) {
    InstallAlternateStack();
    continueHandler = handlers.onContinue;
    sigset_t handled;
    sigemptyset(&handled);
    sigfillset(&endingLetIn);
    for (int signalNumber = 1; signalNumber < SignalLimit(); ++signalNumber) {
        if (EndsTheProcessByDefault(signalNumber) && Handled(signalNumber, controllingTerminal) &&
            Install(signalNumber, handlers.onEnd)) {
            sigaddset(&handled, signalNumber);
            sigdelset(&endingLetIn, signalNumber);
        }
    }
    if (jobControl) {
        // Ignored at start: there is no job control to come back from a stop.
        if (!IgnoredAtStart(SIGTSTP) && Install(SIGTSTP, handlers.onSuspend)) {
            sigaddset(&handled, SIGTSTP);
        }
        Install(SIGCONT, handlers.onContinue);
        Install(SIGWINCH, handlers.onResize);
        // Job control works only when its signals arrive.
        sigaddset(&handled, SIGCONT);
        sigaddset(&handled, SIGTTOU);
        sigaddset(&handled, SIGTTIN);
    }
    // Signals blocked by whoever started the game would leave Ctrl+C dead.
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
    // Resizes arrive only in the waits for input, after the look at what
    // they change (continues, which may have to stop the game at once,
    // arrive whenever they come).
    sigset_t resizes;
    sigemptyset(&resizes);
    sigaddset(&resizes, SIGWINCH);
    sigprocmask(SIG_BLOCK, &resizes, &inputWaitMask);
    sigdelset(&inputWaitMask, SIGWINCH);
    sigdelset(&inputWaitMask, SIGCONT);
}

const sigset_t& InputWaitMask() {
    return inputWaitMask;
}

const sigset_t& EndingSignalsLetIn() {
    return endingLetIn;
}

void ActAsByDefault(int signalNumber) {
    struct sigaction found{};
    sigaction(signalNumber, nullptr, &found);
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    // Still here: it stopped the process, which has been continued.
    sigprocmask(SIG_BLOCK, &only, nullptr);
    sigaction(signalNumber, &found, nullptr);
}

bool EndingSignalPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return false;
    }
    for (int signalNumber = 1; signalNumber < SignalLimit(); ++signalNumber) {
        if (sigismember(&pending, signalNumber) == 1 && sigismember(&endingLetIn, signalNumber) == 0) {
            return true;
        }
    }
    return false;
}

bool ContinuePending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

void DropPendingContinue() {
    if (ContinuePending() && continueHandler != nullptr) {
        signal(SIGCONT, SIG_IGN);
        Install(SIGCONT, continueHandler);
    }
}

HeldSignals::HeldSignals() {
    sigset_t hold;
    sigfillset(&hold);
    sigdelset(&hold, SIGTTOU);
    sigdelset(&hold, SIGTTIN);
    for (int signalNumber = 1; signalNumber < SignalLimit(); ++signalNumber) {
        if (Synchronous(signalNumber)) {
            sigdelset(&hold, signalNumber);
        }
    }
    sigprocmask(SIG_BLOCK, &hold, &previous);
}

HeldSignals::~HeldSignals() {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

ContinuesLetIn::ContinuesLetIn() {
    sigset_t continuesOnly;
    sigemptyset(&continuesOnly);
    sigaddset(&continuesOnly, SIGCONT);
    sigprocmask(SIG_UNBLOCK, &continuesOnly, &previous);
}

ContinuesLetIn::~ContinuesLetIn() {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}
