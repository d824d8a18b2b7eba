// Starting a program and waiting for it: the one place of the code base
// that forks, execs and waits. The library's SLIBCExec and the updater's
// command functions are built on it; what differs between them (the
// child's descriptors, its session, directory and environment, the shell's
// signal handling) is chosen per call.
#ifndef SLIB_PROCESS_H
#define SLIB_PROCESS_H

#include <cstddef>
#include <string>

namespace slib {

// Where the started program's standard descriptors lead. Wherever
// "/dev/null" is to be used but cannot be opened, the program keeps the
// caller's descriptor: a closed 1 or 2 would be taken by the next file the
// program opens, and its output would land there.
enum class ProgramStdio {
    // Input, output and error on "/dev/null".
    kNull,
    // Output and error on "/dev/null"; input is the caller's.
    kOutputToNull,
    // Output into a pipe whose first line the caller reads; error on
    // "/dev/null"; input is the caller's. The pipe is closed once the line
    // is read: a program that writes on afterwards ends by SIGPIPE.
    kFirstLine,
};

struct ProgramOptions {
    ProgramStdio stdio = ProgramStdio::kNull;
    // kFirstLine: the line is read up to and including its newline, but no
    // more than this many bytes.
    size_t firstLineMax = 0;
    // The child lets go of the caller's lock-file streams, so that it holds
    // no configuration locks (SLIBFileLockCloseAll).
    bool closeLockFiles = false;
    // The child leads a session of its own.
    bool newSession = false;
    // The child works in "/"; if it cannot, it exits with cannotExecStatus.
    bool rootDirectory = false;
    // The program gets no environment at all; otherwise the caller's (a
    // shell needs PATH).
    bool emptyEnvironment = false;
    // Signals as system() handles them: while the program runs the caller
    // ignores SIGINT and SIGQUIT and holds SIGCHLD back; the program gets
    // them as the caller had them.
    bool shellSignals = false;
    // The caller's stdio buffers are written out before the fork, so that
    // what it printed comes before anything the program does.
    bool flushStdio = false;
    // Exit status of the child when the program cannot replace it.
    int cannotExecStatus = 127;
};

struct ProgramResult {
    enum class Outcome {
        kWaited,      // the program ran and ended: waitStatus
        kNotStarted,  // no child: the pipe or the fork failed (error)
        kNotWaited,   // a child was started but waiting for it failed (error; ECHILD when someone else collected it)
    };
    Outcome outcome = Outcome::kNotStarted;
    int waitStatus = 0;  // as waitpid gives it
    int error = 0;       // errno of the failure
    // kFirstLine: what was read, newline included when there was one. Also
    // set when the wait failed.
    std::string firstLine;
};

// Runs the program at `path` (no search of PATH) with `argv`, a list of any
// length ended by a null pointer, and waits for it. A signal handled while
// waiting does not end the wait, and a SIGCHLD that the caller ignores (or
// marks SA_NOCLDWAIT) is kept from reaping the child for the length of the
// call, then put back. Other descriptors of the caller that are not
// close-on-exec stay open in the program.
ProgramResult RunProgram(const char *path, const char *const argv[], const ProgramOptions &options);

}  // namespace slib

#endif
