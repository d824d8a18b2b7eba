/*
 * Event log ring files, the log configuration, plain text logs, the date.
 *
 * Each event log class keeps its records in a ring file under /var/log/
 * whose name and size limit come from /etc/vemolog.conf (written with its
 * defaults when missing). Writers in different processes take turns on an
 * exclusive advisory lock of the log file itself, tried 11 times a second
 * apart; an event whose file stays locked longer is dropped (-1, logged),
 * never written without the lock.
 */
#ifndef SLIB_LOG_H
#define SLIB_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_VEMOLOG_CONF "/etc/vemolog.conf"

/* Event log classes. */
#define VEMOLOG_CLASS_SYS     1
#define VEMOLOG_CLASS_SYS2    2 /* same file as class 1 */
#define VEMOLOG_CLASS_CONN    3
#define VEMOLOG_CLASS_MAN     4 /* refused */
#define VEMOLOG_CLASS_BKP     5
#define VEMOLOG_CLASS_COPY    6
#define VEMOLOG_CLASS_NETBKP  7
#define VEMOLOG_CLASS_SUR     8

/* Ring file layout: big-endian header ("VEMO", 4 unused bytes, head, tail)
 * and records (length, level, time, program name length, user name length,
 * event code, four text lengths, then the six texts); a 2-byte zero where a
 * record would start sends a reader back to offset 16. */
#define VEMOLOG_MAGIC "VEMO"
#define VEMOLOG_HEADER_SIZE 16
#define VEMOLOG_RECORD_HEADER_SIZE 24

/* Appends one event; a null text is stored empty, an empty one as a space.
 * 0 or -1. A record longer than 65535 bytes or than the class's limit
 * allows is refused. */
int VEMOLogSet(int logClass, int level, uint32_t eventCode, const char *szText1, const char *szText2,
               const char *szText3, const char *szText4);
/* Drops the oldest records of the class's file until it fits sizeLimit
 * bytes. 0 (also when the file is missing or fits already) or -1. */
int VEMOLogChangeSize(int sizeLimit, int logClass);
/* Writes all count bytes at fd's offset: count, or -1 (logged). */
int VEMOLogWriteByte(int fd, const void *pBytes, int count);
/* Writes the default /etc/vemolog.conf. 0 or -1. */
int VEMOLogSetLogConf(void);

/* Appends szText and a newline to a text file, synced. 0 or -1. */
int SLIBErrorLogSet(const char *szPath, const char *szText);
/* Empties a text file: the result of closing it, 0 when there is none. */
int SLIBErrorLogClear(const char *szPath);

/* Year (four digits), month 1-12, day, hour, minute, second of local time. */
typedef struct _tag_SLIBTIMEDATE_ {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
} SLIBTIMEDATE;

int SLIBTimeDateGet(SLIBTIMEDATE *pOut);

#ifdef __cplusplus
}
#endif

#endif
