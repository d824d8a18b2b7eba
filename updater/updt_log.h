// The updater's log lines, one macro per line style. The function name comes
// from the site (__func__); the _AS forms are for the few lines that must
// carry another name than their site's, because the name is part of a text
// the appliance's support scripts and web interface already know (see
// docs/log-texts.md).
#pragma once

#include <syslog.h>

// The source name driver lines carry in the "%s:%d(%s) " style.
#define UPDT_SRC "updater.c"

// "function(line): text"
#define UPDT_LOG(fmt, ...) UPDT_LOG_AS(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define UPDT_LOG_AS(func, fmt, ...) UPDT_LOG_AT(func, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
// For a line written on behalf of a caller, with the caller's line.
#define UPDT_LOG_AT(func, line, fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, func, line __VA_OPT__(, ) __VA_ARGS__)

// "updater.c:line(function) text"
#define UPDT_LOG_SRC(fmt, ...) UPDT_LOG_SRC_AS(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define UPDT_LOG_SRC_AS(func, fmt, ...) \
    syslog(LOG_ERR, "%s:%d(%s) " fmt, UPDT_SRC, __LINE__, func __VA_OPT__(, ) __VA_ARGS__)

// "updater.c:line(function): text"
#define UPDT_LOG_SRC_COLON_AS(func, fmt, ...) \
    syslog(LOG_ERR, "%s:%d(%s): " fmt, UPDT_SRC, __LINE__, func __VA_OPT__(, ) __VA_ARGS__)

// "updater.c:line text", without a function
#define UPDT_LOG_SRC_LINE(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, UPDT_SRC, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "function:line text", the library's style with the function for a module
#define UPDT_LOG_FUNC_LINE(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "function: text"
#define UPDT_LOG_FN(fmt, ...) UPDT_LOG_FN_AS(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define UPDT_LOG_FN_AS(func, fmt, ...) syslog(LOG_ERR, "%s: " fmt, func __VA_OPT__(, ) __VA_ARGS__)

// A line without a prefix.
#define UPDT_LOG_TEXT(fmt, ...) syslog(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
