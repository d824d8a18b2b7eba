/* File-sharing password hashes and the reversible scrambling of stored values. */
#ifndef SLIB_CRYPT_H
#define SLIB_CRYPT_H

#ifdef __cplusplus
extern "C" {
#endif

int VEMOSmbLMHash(const char *szPassword, unsigned char *pOut, int cbOut);
int VEMOSmbNTHash(const char *szPassword, unsigned char *pOut, int cbOut);
int VEMOStrCrypt(const char *szText, char *pOut, int cbOut);

#ifdef __cplusplus
}
#endif

#endif
