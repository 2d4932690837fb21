/* The client record: one CLIENTTABLEREC per managed client machine. The same
 * 5990 bytes are a record of roster.dat, the unit of the client database and
 * the structure that callers pass, so every offset below is part of the file
 * format and the calling interface. Byte-packed, little-endian. */
#ifndef ROSTER_RECORD_H_
#define ROSTER_RECORD_H_

#include "roster/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLIENT_NAME_CCH 260 /* UTF-16 units of every wsz field, terminator included */
#define CLIENT_GUID_CB 40
#define VIRUS_LOG_FILE_CB 14
#define AGENT_ENTRY_COUNT 34

/* dwClientType */
#define CT_AV_CLIENT 0x1u
#define CT_UPDATE_MANAGER 0x2u
#define CT_CONSOLE_SERVER 0x4u
#define CT_MERGED_BITS 0x1Fu /* bits 0x1 to 0x10 */

/* dwStatus: bits 0x1 to 0x400 are defined, the rest is left as stored. */
#define CS_UPDATE_MANAGER_FLAG 0x1u /* reported by GetUpdateManagerInfo */
#define CS_DB_WRITE_FLAG_A 0x4u     /* either of these two tells the merge's write */
#define CS_DB_WRITE_FLAG_B 0x8u     /* also triggers the per-OS statistics */
#define CS_DEFINED_BITS 0x7FFu

/* dwAgentFlagsA, dwExtFlags, dwAVFlagsA, dwAVFlagsB: defined bits. */
#define AGENT_FLAGS_A_DEFINED_BITS 0x3u
#define EXT_FLAGS_DEFINED_BITS 0x1u
#define AV_FLAGS_A_DEFINED_BITS 0xFFFu
#define AV_FLAGS_B_DEFINED_BITS 0xFu

/* wAVFlags */
#define AV_FLAG_PRODUCT_PRESENT 0x1u

/* dwfOfflineTask: a 64-bit set of pending offline tasks, bits 0 to 38. */
#define AS_OFFLINE_PENDING_TASK_POLICY_CHANGED 0x8ull
#define AS_OFFLINE_PENDING_TASK_UM_OPT_CHANGED_BY_GUID 0x1000000000ull
#define AS_OFFLINE_PENDING_TASK_UM_SCHEDULER_CHANGED_BY_GUID 0x2000000000ull
#define AS_OFFLINE_PENDING_TASK_UM_ROLLBACK_BY_GUID 0x4000000000ull
#define AS_OFFLINE_PENDING_TASK_DEFINED_BITS 0x7FFFFFFFFFull

#pragma pack(push, 1)

/* A SYSTEMTIME and a reserved word; compared and copied as 18 bytes. */
typedef struct CLIENTTIME {
  SYSTEMTIME st;
  WORD wReserved;
} CLIENTTIME;

/* Five 16-bit words; the word at byte offset 4 is handed out on its own. */
typedef struct CLIENTVERSION {
  WORD wPart[5];
} CLIENTVERSION;

typedef struct AGENTENTRY {
  BYTE ab[40];
} AGENTENTRY;

/* The only part of a record that construction initialises: all 1521 bytes
 * are zero after construction. */
typedef struct CAEXTINFO {
  AGENTENTRY aEntry[AGENT_ENTRY_COUNT];
  BYTE bExtByte;
  DWORD dwExtFlags;
  BYTE abExtReserved[156];
#ifdef __cplusplus
  CAEXTINFO() : aEntry{}, bExtByte(0), dwExtFlags(0), abExtReserved{} {}
#endif
} CAEXTINFO;

typedef struct CAINFO {
  char szClientGUID[CLIENT_GUID_CB];
  WCHAR wszComputerName[CLIENT_NAME_CCH];
  WCHAR wszDomainName[CLIENT_NAME_CCH];
  WCHAR wszUserName[CLIENT_NAME_CCH];
  DWORD dwIPAddress;
  BYTE abAgentBlockA[16];
  DWORD dwClientType;
  DWORD dwAgentValueA;
  DWORD dwStatus;
  CLIENTTIME stLastConnection;
  CLIENTTIME stAgentTimeA;
  DWORD dwAgentFlagsA;
  QWORD dwfOfflineTask;
  WORD wGroupID;
  WORD wPolicyID;
  CLIENTVERSION verAgentA;
  DWORD dwAgentValueB;
  CLIENTTIME stAgentTimeB;
  CLIENTTIME stAgentTimeC;
  CLIENTTIME stAgentTimeD;
  BYTE bAgentByteA;
  BYTE bAgentByteB;
  CAEXTINFO ext;
  BYTE bAgentByteC;
  QWORD qwAgentValue;
  DWORD dwAgentValueC;
  BYTE bAgentByteD;
  CLIENTVERSION verAgentB;
  BYTE bAgentByteE;
  BYTE bAgentByteF;
  BYTE abAgentReserved[40];
  BYTE bAgentByteG;
} CAINFO;

typedef struct OSINFO {
  WORD wOSValueA;
  WCHAR wszOSVersion[CLIENT_NAME_CCH];
  BYTE abOSBlockA[280];
  CLIENTTIME stOSTimeA;
  DWORD dwOSValueA;
  DWORD dwOSValueB;
  WCHAR wszMailClient[CLIENT_NAME_CCH];
  CLIENTVERSION verMailClient;
  WCHAR wszBrowser[CLIENT_NAME_CCH];
  CLIENTVERSION verBrowser;
  WORD wOSValueB;
  WORD wOSValueC;
  BYTE abOSReserved[36];
} OSINFO;

typedef struct AVINFO {
  WORD wAVFlags;
  BYTE abAVBlockA[14];
  WCHAR wszProductName[CLIENT_NAME_CCH];
  CLIENTVERSION verProduct;
  CLIENTTIME stAVTimeA;
  CLIENTTIME stLastUpdate;
  CLIENTTIME stAVTimeB;
  CLIENTTIME stAVTimeC;
  CLIENTTIME stAVTimeD;
  DWORD dwAVFlagsA;
  BYTE abAVBlockB[14];
  char szVirusLogFile[VIRUS_LOG_FILE_CB];
  DWORD dwPrevVirusCount;
  DWORD dwNewVirusCount;
  DWORD dwAVFlagsB;
  BYTE abAVReserved[40];
} AVINFO;

typedef struct CLIENTTABLEREC {
  CAINFO caInfo;
  OSINFO osInfo;
  AVINFO avInfo;
} CLIENTTABLEREC;

/* The 8-byte header of roster.dat. */
typedef struct CLIENTTABLEHEADER {
  char achMagic[4];
  DWORD dwRecordCount;
} CLIENTTABLEHEADER;

#pragma pack(pop)

#define CLIENT_TABLE_MAGIC "ACCT"

#ifdef __cplusplus
}
#endif

#endif /* ROSTER_RECORD_H_ */
