// Conventions shared by the library's modules: where a failure is recorded
// and how a log line starts. SLIB_MODULE is the module's own file name,
// defined by the build for each source file.
#ifndef SLIB_MODULE_H
#define SLIB_MODULE_H

#include <syslog.h>

#include "slib/err.h"

#ifndef SLIB_MODULE
#error "SLIB_MODULE must name the module (the build defines it per source file)"
#endif

// Records code with this module and line as the failure site.
#define SLIB_ERR_SET(code) SLIBErrSet((code), SLIB_MODULE, __LINE__)

// A library log line: error priority, "module:line " prefix.
#define SLIB_LOG(fmt, ...) \
    syslog(LOG_ERR, "%s:%d " fmt, SLIB_MODULE, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#ifdef __cplusplus
#include <cerrno>

namespace slib {

// Keeps errno through a scope: callers log "errno=%d/%m" right after a
// failure is recorded, and the clean-up after a failure must not change what
// the failed call set.
class ErrnoKept {
public:
    ErrnoKept() : saved_(errno) {}
    ~ErrnoKept() { errno = saved_; }
    ErrnoKept(const ErrnoKept &) = delete;
    ErrnoKept &operator=(const ErrnoKept &) = delete;
    int value() const { return saved_; }

private:
    int saved_;
};

// Keeps the library's recorded failure (code and site) through a scope: a
// clean-up or a notification after a failure must not replace what the
// caller reads.
class ErrKept {
public:
    ErrKept() : code_(SLIBErrGet()), file_(SLIBErrFileGet()), line_(SLIBErrLineGet()) {}
    ~ErrKept()
    {
        if (code_ != 0) SLIBErrSet(code_, file_, line_);
    }
    ErrKept(const ErrKept &) = delete;
    ErrKept &operator=(const ErrKept &) = delete;

private:
    unsigned int code_;
    const char *file_;
    int line_;
};

}  // namespace slib
#endif

#endif
