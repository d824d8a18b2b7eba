// The process-wide error state: last code, where it was recorded, and the
// call stack at that moment.
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "slib_module.h"

namespace {

struct FreeDeleter {
    void operator()(char **p) const noexcept { std::free(p); }
};

struct ErrState {
    unsigned int code = 0;
    const char *file = nullptr;
    int line = 0;
    void *frames[SLIB_ERR_MAX_FRAMES] = {};
    int frameCount = 0;
    // backtrace_symbols returns one malloc'd block holding the array and the strings.
    std::unique_ptr<char *[], FreeDeleter> symbols;
};

ErrState &State()
{
    static ErrState state;
    return state;
}

void Record(unsigned int code, const char *file, int line)
{
    ErrState &st = State();
    st.code = code;
    st.file = file;
    st.line = line;
    st.symbols.reset();
    st.frameCount = backtrace(st.frames, SLIB_ERR_MAX_FRAMES);
    if (st.frameCount > 0) {
        st.symbols.reset(backtrace_symbols(st.frames, st.frameCount));
    }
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
    const ErrState &st = State();
    if (!st.symbols) {
        return;
    }
    for (int i = 0; i < st.frameCount; ++i) {
        std::printf("%s\n", st.symbols[i]);
    }
}

void SLIBErrBacktraceToConsole(void)
{
    const ErrState &st = State();
    if (!st.symbols) {
        return;
    }
    if (FILE *console = std::fopen("/dev/console", "w")) {
        for (int i = 0; i < st.frameCount; ++i) {
            std::fprintf(console, "%s\n", st.symbols[i]);
        }
        std::fclose(console);
    }
    for (int i = 0; i < st.frameCount; ++i) {
        syslog(LOG_ERR, "%s\n", st.symbols[i]);
    }
}

void SLIBErrBacktraceFree(void)
{
    State().symbols.reset();
}

}  // extern "C"
