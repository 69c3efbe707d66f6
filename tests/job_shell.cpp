// A small job-control parent for the tests: what a shell does with a job,
// one step at a time on the test's command, and nothing else. Unlike a real
// shell it never sets the terminal's modes itself (unless told to), so that
// what the test sees of the terminal is the program's doing alone.
//
//   job_shell COMMAND_FD REPLY_FD [OPTIONS] -- PROGRAM [ARGUMENTS...]
//
// Options, applied to the program before it starts:
//   --ignore-tstp     SIGTSTP ignored (a parent without job control)
//   --block-signals   SIGINT, SIGQUIT, SIGTERM, SIGTSTP blocked in its mask
//   --nonblocking     the terminal's shared file description non-blocking
//   --output=PATH     standard output opened on PATH (another terminal)
//   --wrapper         started by a wrapper that waits for it (sh -c), so
//                     that it is not job_shell's own child
//
// Commands, one a line on COMMAND_FD; each is answered with one line on
// REPLY_FD. Signals go to the job's whole process group, as a shell sends
// them:
//   fg                the job's group gets the terminal and SIGCONT
//   bg                SIGCONT only; the terminal stays where it is
//   take              the shell's own group gets the terminal back
//   kill N            signal N to the job
//   burst N           N times SIGTSTP then SIGCONT, back to back
//   pair A B          signal A, then at once signal B
//   settings          the terminal set as a player's stty would: canonical,
//                     echo, extended input, and an erase character of its own
//   editing           the terminal set as a line editor sets it at a
//                     shell's prompt: no canonical input, no echo
//   restore           the terminal set back as job_shell found it
//   wait              waits for the program to stop, continue or end:
//                     "stopped N", "continued", "exited N", "signaled N"
//   poll              the same without waiting: "none" when nothing changed
//   pid               the program's process id

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct Options {
    bool ignoreTstp;
    bool blockSignals;
    bool nonblocking;
    bool wrapper;
    std::string output;
};

[[noreturn]] void StartProgram(const Options& options, char** program, int commandFd, int replyFd) {
    close(commandFd);
    close(replyFd);
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    signal(SIGTTOU, SIG_DFL);
    signal(SIGTTIN, SIG_DFL);
    signal(SIGTSTP, options.ignoreTstp ? SIG_IGN : SIG_DFL);
    if (!options.output.empty()) {
        const int fd = open(options.output.c_str(), O_WRONLY | O_NOCTTY);
        if (fd < 0) {
            _exit(126);
        }
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    if (options.blockSignals) {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGTSTP}) {
            sigaddset(&blocked, signalNumber);
        }
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
    }
    if (options.wrapper) {
        // Not exec'd by the shell: a command follows it.
        std::vector<char*> wrapped = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                                      const_cast<char*>("\"$@\"; exit $?"), const_cast<char*>("sh")};
        for (char** argument = program; *argument != nullptr; ++argument) {
            wrapped.push_back(*argument);
        }
        wrapped.push_back(nullptr);
        execvp("sh", wrapped.data());
    } else {
        execvp(program[0], program);
    }
    _exit(127);
}

bool ReadLine(int fd, std::string& line) {
    line.clear();
    char byte = 0;
    while (read(fd, &byte, 1) == 1) {
        if (byte == '\n') {
            return true;
        }
        line += byte;
    }
    return false;
}

void Reply(int fd, const std::string& text) {
    const std::string line = text + "\n";
    const ssize_t written = write(fd, line.data(), line.size());
    (void)written;
}

std::string Wait(pid_t program, int flags = 0) {
    int status = 0;
    const pid_t changed = waitpid(program, &status, WUNTRACED | WCONTINUED | flags);
    if (changed == 0) {
        return "none";
    }
    if (changed != program) {
        return "error";
    }
    if (WIFSTOPPED(status)) {
        return "stopped " + std::to_string(WSTOPSIG(status));
    }
    if (WIFCONTINUED(status)) {
        return "continued";
    }
    if (WIFEXITED(status)) {
        return "exited " + std::to_string(WEXITSTATUS(status));
    }
    return "signaled " + std::to_string(WTERMSIG(status));
}

termios foundSettings{};

std::string Run(const std::string& command, pid_t program) {
    const pid_t job = -program;  // the job's process group
    if (command == "fg") {
        tcsetpgrp(STDIN_FILENO, program);
        kill(job, SIGCONT);
    } else if (command == "bg") {
        kill(job, SIGCONT);
    } else if (command == "take") {
        tcsetpgrp(STDIN_FILENO, getpgrp());
    } else if (command.rfind("kill ", 0) == 0) {
        kill(job, std::atoi(command.c_str() + 5));
    } else if (command.rfind("pair ", 0) == 0) {
        const char* second = std::strchr(command.c_str() + 5, ' ');
        kill(job, std::atoi(command.c_str() + 5));
        kill(job, second != nullptr ? std::atoi(second) : 0);
    } else if (command.rfind("burst ", 0) == 0) {
        for (int round = std::atoi(command.c_str() + 6); round > 0; --round) {
            kill(job, SIGTSTP);
            kill(job, SIGCONT);
        }
    } else if (command == "settings") {
        // The player's stty, on the shell's own mode.
        termios settings = foundSettings;
        settings.c_lflag |= ICANON | ECHO | IEXTEN;
        settings.c_cc[VERASE] = 0x08;
        tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    } else if (command == "editing") {
        termios settings = foundSettings;
        settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    } else if (command == "restore") {
        tcsetattr(STDIN_FILENO, TCSANOW, &foundSettings);
    } else if (command == "wait") {
        return Wait(program);
    } else if (command == "poll") {
        return Wait(program, WNOHANG);
    } else if (command == "pid") {
        return std::to_string(program);
    } else {
        return "unknown";
    }
    return "ok";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: job_shell COMMAND_FD REPLY_FD [OPTIONS] -- PROGRAM...\n");
        return 2;
    }
    const int commandFd = std::atoi(argv[1]);
    const int replyFd = std::atoi(argv[2]);
    Options options{};
    int index = 3;
    for (; index < argc && std::strcmp(argv[index], "--") != 0; ++index) {
        const std::string option = argv[index];
        options.ignoreTstp |= option == "--ignore-tstp";
        options.blockSignals |= option == "--block-signals";
        options.nonblocking |= option == "--nonblocking";
        options.wrapper |= option == "--wrapper";
        if (option.rfind("--output=", 0) == 0) {
            options.output = option.substr(9);
        }
    }
    if (index + 1 >= argc) {
        return 2;
    }

    // As a shell does: its own group, the terminal's job signals ignored.
    setpgid(0, 0);
    tcgetattr(STDIN_FILENO, &foundSettings);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    if (options.nonblocking) {
        fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    }

    const pid_t program = fork();
    if (program == 0) {
        StartProgram(options, argv + index + 1, commandFd, replyFd);
    }
    setpgid(program, program);
    tcsetpgrp(STDIN_FILENO, program);

    std::string command;
    while (ReadLine(commandFd, command)) {
        Reply(replyFd, Run(command, program));
    }
    kill(-program, SIGKILL);
    return 0;
}
