// Runs a piece of code in a child process whose "/dev/log" is a datagram
// socket of the test's own, and hands back what the code sent to the system
// log. The child lives in a private mount namespace with a fresh tmpfs on
// /dev, so this machine's /dev is never touched.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct SyslogMessage {
    int priority;         // facility | level, as the sender encoded it
    std::string text;     // the message after the header (tag, pid stripped)
};

struct CaptureResult {
    bool ran = false;                  // false when the namespace could not be made
    int exitCode = -1;                 // the child's exit status
    std::string stdoutText;            // what the child wrote to standard output
    std::vector<SyslogMessage> messages;
};

// fn's return value becomes the child's exit status.
CaptureResult CaptureSyslog(const std::function<int()> &fn);

}  // namespace testsupport
