// The process-wide error state: last code, errno, where it was recorded, and
// the call stack at that moment.
//
// A failure is recorded far more often than its backtrace is read (callers
// print it only on their way out, fuzzers and retry loops never), so a set
// keeps only the raw return addresses; they are turned into text the first
// time a print asks for them. The addresses keep their meaning until then as
// long as the code they point into stays loaded, which in the appliance's
// programs it does for the whole run.
#include <execinfo.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "owner/owner.h"
#include "slib_module.h"

namespace {

struct ErrState {
    unsigned int code = 0;
    int errnum = 0;
    const char *file = nullptr;
    int line = 0;
    void *frames[SLIB_ERR_MAX_FRAMES] = {};
    int frameCount = 0;
    // The frames as text, once a print asked for them. backtrace_symbols
    // returns one malloc'd block holding the array and the strings.
    owner::UniqueMalloc<char *[]> symbols;
};

ErrState &State()
{
    static ErrState state;
    return state;
}

// Neither recording nor printing a failure may leave errno different from
// what the caller's failed call set.
using slib::ErrnoKept;

void Record(unsigned int code, const char *file, int line)
{
    const ErrnoKept kept;
    ErrState &st = State();
    st.code = code;
    st.errnum = kept.value();
    st.file = file;
    st.line = line;
    st.symbols.reset();
    st.frameCount = backtrace(st.frames, SLIB_ERR_MAX_FRAMES);
}

// The recorded frames as text, rendered on first use; null when there are
// none or they cannot be rendered (a later print tries again).
char **Symbols(ErrState &st)
{
    if (!st.symbols && st.frameCount > 0) {
        st.symbols.reset(backtrace_symbols(st.frames, st.frameCount));
    }
    return st.symbols.get();
}

}  // namespace

extern "C" {

void SLIBErrSet(unsigned int code, const char *file, int line)
{
    Record(code, file, line);
}

void SLIBErrSetCode(unsigned int code)
{
    Record(code, nullptr, 0);
}

unsigned int SLIBErrGet(void)
{
    return State().code;
}

int SLIBErrErrnoGet(void)
{
    return State().errnum;
}

const char *SLIBErrFileGet(void)
{
    return State().file;
}

int SLIBErrLineGet(void)
{
    return State().line;
}

void SLIBErrBacktracePrint(void)
{
    const ErrnoKept kept;
    ErrState &st = State();
    char **symbols = Symbols(st);
    if (symbols == nullptr) {
        return;
    }
    for (int i = 0; i < st.frameCount; ++i) {
        std::printf("%s\n", symbols[i]);
    }
}

void SLIBErrBacktraceToConsole(void)
{
    const ErrnoKept kept;
    ErrState &st = State();
    char **symbols = Symbols(st);
    if (symbols == nullptr) {
        return;
    }
    if (const owner::UniqueFile console{std::fopen("/dev/console", "w")}) {
        for (int i = 0; i < st.frameCount; ++i) {
            std::fprintf(console.get(), "%s\n", symbols[i]);
        }
    }
    for (int i = 0; i < st.frameCount; ++i) {
        syslog(LOG_ERR, "%s\n", symbols[i]);
    }
}

void SLIBErrBacktraceFree(void)
{
    // The frames go with their text: after a free the prints print nothing
    // until the next failure is recorded.
    ErrState &st = State();
    st.symbols.reset();
    st.frameCount = 0;
}

}  // extern "C"
