/*
 * String list and string hash: each container is one heap block holding its
 * bookkeeping and the bytes of all its strings, so it is freed with one call,
 * copied with one memcpy and stored in a record file as it stands.
 *
 * Address words. The block layout is a file format (list records of the
 * share cache, hash slot order in settings files), and its bookkeeping words
 * are 32 bits wide. On a 64-bit host a 32-bit word cannot hold a pointer, so
 * every "address" word in these blocks holds the byte offset of its target
 * from the start of the block. Offset 0 is the header, never a string, so it
 * doubles as the null address. A stored list record is therefore the block
 * itself, byte for byte; packing and unpacking are plain copies. Use the
 * accessor functions below, never the words, to reach a string.
 *
 * Operations that may need more room take the container by reference and may
 * replace the block: pointers into the old block, strings returned earlier
 * included, are invalid afterwards.
 */
#ifndef SLIB_SZLIST_H
#define SLIB_SZLIST_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sort modes of a list. */
#define SLIB_SZLIST_SORT_NONE   0x00
#define SLIB_SZLIST_SORT_CASE   0x01 /* byte order (strcmp) */
#define SLIB_SZLIST_SORT_NOCASE 0x10 /* case-insensitive UTF-8 order */

/* Flag of PslSLIBSzListOr: build the union in a new list. */
#define SLIB_SZLIST_OR_NEW 0x1000

/* Smallest block either container is given. */
#define SLIB_SZ_MIN_BLOCK 512

/*
 * List block: a 24-byte header of 32-bit words, then `nItem` item words
 * growing upwards; strings are stored downwards from the end. The last byte
 * of the block is always 0 and items that point at it (offEmpty) are holes.
 */
typedef struct _tag_SLIBSZLIST_ {
    uint32_t cbTotal;   /* size of the whole block */
    uint32_t nItem;     /* number of items */
    uint32_t cbFree;    /* cbTotal - 24 - 4 * nItem - bytes of stored strings */
    uint32_t sortMode;  /* SLIB_SZLIST_SORT_* */
    uint32_t offStrTop; /* offset of the lowest string byte in use */
    uint32_t offEmpty;  /* offset of the last byte of the block (always 0) */
    /* followed by nItem offsets */
} SLIBSZLIST, *PSLIBSZLIST;

#define SLIB_SZLIST_HEADER_SIZE 24

PSLIBSZLIST PslSLIBSzListAlloc(int cbSize);
void SLIBSzListFree(PSLIBSZLIST pList);
const char *SLIBSzListGet(const SLIBSZLIST *pList, int idx);
int SLIBSzListPush(PSLIBSZLIST *ppList, const char *sz);
int SLIBSzListInsert(PSLIBSZLIST *ppList, int idx, const char *sz);
const char *SzSLIBSzListRemove(PSLIBSZLIST pList, int idx);
int SLIBSzListRemoveAll(PSLIBSZLIST pList);
int SLIBSzListSet(PSLIBSZLIST *ppList, int idx, const char *sz);
int SLIBSzListFind(const SLIBSZLIST *pList, const char *sz);
int SLIBSzListCaseFind(const SLIBSZLIST *pList, const char *sz);
int SLIBSzListSortItems(PSLIBSZLIST pList, int mode);
PSLIBSZLIST PslSLIBSzListOr(PSLIBSZLIST *ppList, const SLIBSZLIST *pOther, int flags);

/* Raw access to item i's offset word, for code that stores or checks blocks. */
static inline uint32_t *SLIBSzListItemWords(PSLIBSZLIST pList)
{
    return (uint32_t *)(pList + 1);
}

/*
 * Hash block: five 32-bit header words, nSlot pairs of (key, value)
 * offsets, then the string area of cbArea bytes. A slot is empty when both
 * offsets are 0, live when the key offset is non-zero, removed when only the
 * value offset is non-zero. Block size is 20 + 8 * nSlot + cbArea.
 */
typedef struct _tag_SLIBSZHASH_ {
    uint32_t cbArea;   /* size of the string area */
    uint32_t cbFree;   /* bytes of the string area not yet used */
    uint32_t nSlot;    /* number of slots */
    uint32_t nItem;    /* number of live keys */
    uint32_t offNext;  /* offset of the first unused byte of the string area */
    /* followed by nSlot slots, then the string area */
} SLIBSZHASH, *PSLIBSZHASH;

typedef struct _tag_SLIBSZHASH_SLOT_ {
    uint32_t offKey;
    uint32_t offValue;
} SLIBSZHASH_SLOT;

#define SLIB_SZHASH_HEADER_SIZE 20
#define SLIB_SZHASH_INITIAL_SLOTS 31

PSLIBSZHASH SLIBSzHashAlloc(int cbSize);
void SLIBSzHashFree(PSLIBSZHASH pHash);
int SLIBSzHashSetValue(PSLIBSZHASH *ppHash, const char *szKey, const char *szValue);
const char *SzSLIBSzHashGetValue(const SLIBSZHASH *pHash, const char *szKey);
const char *SzSLIBSzHashRemoveKey(PSLIBSZHASH pHash, const char *szKey);
int SLIBSzHashEnumKey(const SLIBSZHASH *pHash, PSLIBSZLIST *ppList);
int SLIBSzHashRemoveAll(PSLIBSZHASH pHash);
int SLIBSzHashToFile(FILE *fp, const char *szSection, const SLIBSZHASH *pHash, const char *szFormat);

/* The hash function of the slot layout: home slot of key among nSlot slots. */
uint32_t SLIBSzHashHome(const char *szKey, uint32_t nSlot);

static inline SLIBSZHASH_SLOT *SLIBSzHashSlots(PSLIBSZHASH pHash)
{
    return (SLIBSZHASH_SLOT *)((char *)pHash + SLIB_SZHASH_HEADER_SIZE);
}

#ifdef __cplusplus
}
#endif

#endif
