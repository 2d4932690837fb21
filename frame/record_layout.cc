// Compile-time proof of the record layout: every offset and size that the
// table file, the client database and the callers rely on.
#include <cstddef>

#include "roster/record.h"

// Checks one field twice: offsetof catches a shift caused by what lies in front of it, sizeof a
// change of its own width, which would otherwise show only in the fields behind it. type{} stands
// inside sizeof, so no record is ever built, and it lets a nested path such as ext.aEntry be
// measured. The second assert has no semicolon because each use supplies it.
#define ROSTER_FIELD_AT(type, member, offset, width)          \
  static_assert(offsetof(type, member) == (offset), #member); \
  static_assert(sizeof(type{}.member) == (width), #member " width")

namespace roster {
namespace {

static_assert(sizeof(SYSTEMTIME) == 16);
// The 16 bytes of SYSTEMTIME plus the 2 of wReserved.
static_assert(sizeof(CLIENTTIME) == 18);
static_assert(sizeof(CLIENTVERSION) == 10);
static_assert(sizeof(AGENTENTRY) == 40);
static_assert(sizeof(CAEXTINFO) == 1521);
// Offsets alone cannot show padding behind the last field. The last byte of CAINFO is at 3341, so
// a size of 3342 proves there is none.
static_assert(sizeof(CAINFO) == 3342);
static_assert(sizeof(OSINFO) == 1928);
static_assert(sizeof(AVINFO) == 720);
// 3342 + 1928 + 720 = 5990, so the three parts touch. As 5990 is not a multiple of 4, a 4-byte
// field that is aligned in one record of an array is misaligned in the next.
static_assert(sizeof(CLIENTTABLEREC) == 5990);
static_assert(sizeof(CLIENTTABLEHEADER) == 8);
// The 520-byte text fields are 260 units of 2 bytes; a 4-byte character type would stretch them to
// 1040.
static_assert(sizeof(WCHAR) == 2);

ROSTER_FIELD_AT(CLIENTTABLEREC, caInfo, 0, 3342);
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo, 3342, 1928);
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo, 5270, 720);
ROSTER_FIELD_AT(CLIENTTABLEHEADER, achMagic, 0, 4);
ROSTER_FIELD_AT(CLIENTTABLEHEADER, dwRecordCount, 4, 4);
ROSTER_FIELD_AT(CLIENTTIME, st, 0, 16);
ROSTER_FIELD_AT(CLIENTTIME, wReserved, 16, 2);

// Down to bAgentByteG, apart from the lines inside ext, each offset is the one before plus its
// width: 40 + 520 = 560 for wszDomainName. A field that grows must take the bytes from a
// neighbour, or the later offsets fail.
ROSTER_FIELD_AT(CAINFO, szClientGUID, 0, 40);
ROSTER_FIELD_AT(CAINFO, wszComputerName, 40, 520);
ROSTER_FIELD_AT(CAINFO, wszDomainName, 560, 520);
ROSTER_FIELD_AT(CAINFO, wszUserName, 1080, 520);
ROSTER_FIELD_AT(CAINFO, dwIPAddress, 1600, 4);
ROSTER_FIELD_AT(CAINFO, abAgentBlockA, 1604, 16);
ROSTER_FIELD_AT(CAINFO, dwClientType, 1620, 4);
ROSTER_FIELD_AT(CAINFO, dwAgentValueA, 1624, 4);
ROSTER_FIELD_AT(CAINFO, dwStatus, 1628, 4);
ROSTER_FIELD_AT(CAINFO, stLastConnection, 1632, 18);
ROSTER_FIELD_AT(CAINFO, stAgentTimeA, 1650, 18);
ROSTER_FIELD_AT(CAINFO, dwAgentFlagsA, 1668, 4);
// Eight bytes wide despite its prefix: a 4-byte copy would take only half of it.
ROSTER_FIELD_AT(CAINFO, dwfOfflineTask, 1672, 8);
ROSTER_FIELD_AT(CAINFO, wGroupID, 1680, 2);
ROSTER_FIELD_AT(CAINFO, wPolicyID, 1682, 2);
ROSTER_FIELD_AT(CAINFO, verAgentA, 1684, 10);
ROSTER_FIELD_AT(CAINFO, dwAgentValueB, 1694, 4);
ROSTER_FIELD_AT(CAINFO, stAgentTimeB, 1698, 18);
ROSTER_FIELD_AT(CAINFO, stAgentTimeC, 1716, 18);
ROSTER_FIELD_AT(CAINFO, stAgentTimeD, 1734, 18);
ROSTER_FIELD_AT(CAINFO, bAgentByteA, 1752, 1);
ROSTER_FIELD_AT(CAINFO, bAgentByteB, 1753, 1);
ROSTER_FIELD_AT(CAINFO, ext, 1754, 1521);
// Parts of ext are counted from the start of CAINFO: 1754 + 1360 = 3114. That puts dwExtFlags at
// the odd offset 3115, so in a CAINFO at an even address it is misaligned.
ROSTER_FIELD_AT(CAINFO, ext.aEntry, 1754, 1360);
ROSTER_FIELD_AT(CAINFO, ext.bExtByte, 3114, 1);
ROSTER_FIELD_AT(CAINFO, ext.dwExtFlags, 3115, 4);
ROSTER_FIELD_AT(CAINFO, ext.abExtReserved, 3119, 156);
ROSTER_FIELD_AT(CAINFO, bAgentByteC, 3275, 1);
ROSTER_FIELD_AT(CAINFO, qwAgentValue, 3276, 8);
ROSTER_FIELD_AT(CAINFO, dwAgentValueC, 3284, 4);
ROSTER_FIELD_AT(CAINFO, bAgentByteD, 3288, 1);
ROSTER_FIELD_AT(CAINFO, verAgentB, 3289, 10);
ROSTER_FIELD_AT(CAINFO, bAgentByteE, 3299, 1);
ROSTER_FIELD_AT(CAINFO, bAgentByteF, 3300, 1);
ROSTER_FIELD_AT(CAINFO, abAgentReserved, 3301, 40);
ROSTER_FIELD_AT(CAINFO, bAgentByteG, 3341, 1);

// Offsets now count from the start of the record, 3342 above those within OSINFO: wszMailClient is
// at 828 + 3342 = 4170.
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.wOSValueA, 3342, 2);        // OSINFO +0
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.wszOSVersion, 3344, 520);   // OSINFO +2
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.abOSBlockA, 3864, 280);     // OSINFO +522
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.stOSTimeA, 4144, 18);       // OSINFO +802
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.dwOSValueA, 4162, 4);       // OSINFO +820
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.dwOSValueB, 4166, 4);       // OSINFO +824
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.wszMailClient, 4170, 520);  // OSINFO +828
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.verMailClient, 4690, 10);   // OSINFO +1348
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.wszBrowser, 4700, 520);     // OSINFO +1358
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.verBrowser, 5220, 10);      // OSINFO +1878
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.wOSValueB, 5230, 2);        // OSINFO +1888
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.wOSValueC, 5232, 2);        // OSINFO +1890
ROSTER_FIELD_AT(CLIENTTABLEREC, osInfo.abOSReserved, 5234, 36);    // OSINFO +1892

// The same for AVINFO with 5270 as its base: 16 + 5270 = 5286 for wszProductName.
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.wAVFlags, 5270, 2);          // AVINFO +0
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.abAVBlockA, 5272, 14);       // AVINFO +2
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.wszProductName, 5286, 520);  // AVINFO +16
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.verProduct, 5806, 10);       // AVINFO +536
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.stAVTimeA, 5816, 18);        // AVINFO +546
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.stLastUpdate, 5834, 18);     // AVINFO +564
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.stAVTimeB, 5852, 18);        // AVINFO +582
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.stAVTimeC, 5870, 18);        // AVINFO +600
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.stAVTimeD, 5888, 18);        // AVINFO +618
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.dwAVFlagsA, 5906, 4);        // AVINFO +636
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.abAVBlockB, 5910, 14);       // AVINFO +640
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.szVirusLogFile, 5924, 14);   // AVINFO +654
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.dwPrevVirusCount, 5938, 4);  // AVINFO +668
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.dwNewVirusCount, 5942, 4);   // AVINFO +672
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.dwAVFlagsB, 5946, 4);        // AVINFO +676
// Closes the record: 5950 + 40 = 5990, the size asserted above.
ROSTER_FIELD_AT(CLIENTTABLEREC, avInfo.abAVReserved, 5950, 40);     // AVINFO +680

}  // namespace
}  // namespace roster
