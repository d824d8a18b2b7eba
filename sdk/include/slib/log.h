/* Event log ring files, the log configuration, plain text logs, the date. */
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

/* Ring file layout: big-endian header and records. */
#define VEMOLOG_MAGIC "VEMO"
#define VEMOLOG_HEADER_SIZE 16
#define VEMOLOG_RECORD_HEADER_SIZE 24

int VEMOLogSet(int logClass, int level, uint32_t eventCode, const char *szText1, const char *szText2,
               const char *szText3, const char *szText4);
int VEMOLogChangeSize(int sizeLimit, int logClass);
int VEMOLogWriteByte(int fd, const void *pBytes, int count);
int VEMOLogSetLogConf(void);

int SLIBErrorLogSet(const char *szPath, const char *szText);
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
