// The pass-through calls: single columns, action records, devices, domains.
#include <cstring>
#include <functional>

#include "tests/clientdb/clientdb_fixture.h"

namespace clientdb_test {
namespace {

// Exercises the calls that take keys, column names and values as DBARG, for which this helper
// casts a pointer without checking its type, together with the device, domain and list-freeing
// calls. Values go in through one call and are read back through another, often as whole records
// compared byte by byte, so that a change to a neighbouring field shows up. The fixtures turn
// results into plain values: an error code for a column write, a list of names for a device read.
// The bad-input tests at the end add keys and names without a terminator and pointers that must
// not be freed.
template <typename T>
DBARG Arg(T* pointer) {
  return reinterpret_cast<DBARG>(pointer);
}

class ColumnsTest : public ClientDbTest {
 protected:
  // Puts a whole record together from the three calls that read its parts. It is zeroed first, so
  // that bytes which no call fills have a known value when the record is compared.
  CLIENTTABLEREC Stored(const char* guid) {
    CLIENTTABLEREC rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    EXPECT_TRUE(DBGetClientInfo(guid, &rec.caInfo, &err_)) << err_;
    EXPECT_TRUE(DBGetOSInfo(guid, &rec.osInfo, &err_)) << err_;
    EXPECT_TRUE(DBGetAVInfo(guid, &rec.avInfo, &err_)) << err_;
    return rec;
  }
  // Folds the outcome into one number: 0 for success, otherwise the error code.
  DWORD SetByColumn(const char* guid, const char* column, const void* value) {
    DWORD err = 0;
    return DBSetClientDataByColumn(Arg(guid), Arg(column), Arg(value), &err) ? 0 : err;
  }
};

TEST_F(ColumnsTest, HostileTextIsStoredVerbatim) {
  Insert(Client("{g}"));
  // Quote, statement end, comment dashes and backslash would each show if the text were pasted
  // into SQL instead of being passed as a value.
  std::u16string name = roster_test::U("Robert'); DROP TABLE clients; -- \"x\" \\");
  ASSERT_EQ(SetByColumn("{g}", "ComputerName", name.c_str()), 0u);
  CLIENTTABLEREC rec = Stored("{g}");
  EXPECT_EQ(Text(rec.caInfo.wszComputerName), roster_test::Utf8(name));
  // Behind the shorter text the field is cleared.
  for (size_t i = name.size(); i < CLIENT_NAME_CCH; ++i) {
    // The loop starts at the terminator itself and runs to the end of the field, so remains of a
    // longer text would be found as well.
    ASSERT_EQ(rec.caInfo.wszComputerName[i], 0) << i;
  }
  EXPECT_EQ(Count(), 1u);
  // The derived name column followed.
  std::u16string domain = roster_test::U("WORKGROUP");
  EXPECT_TRUE(DBIsClientExistInDomain(name.c_str(), domain.c_str(), &err_)) << err_;
}

TEST_F(ColumnsTest, UnknownColumnsAreRefusedAndChangeNothing) {
  CLIENTTABLEREC before = Client("{g}");
  Insert(before);
  DWORD value = 0x12345678;
  // Near misses on purpose: "guid" is a real column of the clients table and "Status " differs
  // from an accepted name by one space, yet neither may pass.
  for (const char* column : {"ComputerName; DROP TABLE clients", "guid", "szClientGUID",
                             "ClientGUID", "", "Status ", "cainfo", "1=1"}) {
    EXPECT_EQ(SetByColumn("{g}", column, &value), kDbErrorInvalidArgument) << column;
  }
  EXPECT_EQ(SetByColumn("{g}", nullptr, &value), kDbErrorInvalidArgument);
  EXPECT_EQ(SetByColumn("{g}", "Status", nullptr), kDbErrorInvalidArgument);
  CLIENTTABLEREC after = Stored("{g}");
  // Compares the whole record, because a refused name must not have written to some other column
  // either.
  EXPECT_TRUE(SameBytes(&after, &before, sizeof(after)));
}

TEST_F(ColumnsTest, FixedColumnsTakeTheirWidthAndFeedTheSelectors) {
  Insert(Client("{g}"));
  WORD group = 12;
  DWORD status = 0x2;
  // Needs more than 32 bits: cut to a DWORD, the value would come back as 8.
  QWORD tasks = 0x4000000008ull;
  // Without the group the write would be refused, as a client cannot enter a group that does not
  // exist.
  EnsureGroup(group);
  ASSERT_EQ(SetByColumn("{g}", "groupid", &group), 0u);  // any letter case
  ASSERT_EQ(SetByColumn("{g}", "Status", &status), 0u);
  ASSERT_EQ(SetByColumn("{g}", "OfflineTask", &tasks), 0u);
  CLIENTTABLEREC rec = Stored("{g}");
  EXPECT_EQ(Val(rec.caInfo.wGroupID), 12);
  EXPECT_EQ(Val(rec.caInfo.dwStatus), 0x2u);
  EXPECT_EQ(Val(rec.caInfo.dwfOfflineTask), 0x4000000008ull);
  CLIENTTABLEREC* list = nullptr;
  DWORD count = 0;
  // The selectors must see what the column writes stored. The 2 is the size of the WORD behind the
  // pointer; the DWORD selector below passes 4.
  ASSERT_TRUE(DBGetClientsFor(kSelectGroup, &group, 2, 0, &list, &count, &err_)) << err_;
  EXPECT_EQ(count, 1u);
  // Has to go back before `list` receives the next one, or the pointer to free it would be lost.
  DBFreeClientTableRecords(list);
  // A stored status of 0x2 has to place the client among those selected with 1.
  DWORD connected = 1;
  ASSERT_TRUE(DBGetClientsFor(kSelectConnectionState, &connected, 4, 0, &list, &count, &err_));
  EXPECT_EQ(count, 1u);
  DBFreeClientTableRecords(list);
}

TEST_F(ColumnsTest, TextWithoutTerminatorInItsFieldIsRefused) {
  CLIENTTABLEREC before = Client("{g}");
  Insert(before);
  // Fills the field's full length without a terminator, and the vector ends there too, so the call
  // must not look for the end beyond the field.
  std::vector<WCHAR> full(CLIENT_NAME_CCH, u'A');
  EXPECT_EQ(SetByColumn("{g}", "OSVersion", full.data()), kDbErrorInvalidArgument);
  const char log[] = "0123456789abcdef";  // 16 characters: more than the field holds
  EXPECT_EQ(SetByColumn("{g}", "VirusLogFile", log), kDbErrorInvalidArgument);
  EXPECT_EQ(SetByColumn("{g}", "VirusLogFile", "v123.log"), 0u);
  CLIENTTABLEREC after = Stored("{g}");
  // The short name is what remains, after the one that was too long had been refused.
  EXPECT_STREQ(after.avInfo.szVirusLogFile, "v123.log");
}

TEST_F(ColumnsTest, MissingClientGives11) {
  DWORD status = 1;
  EXPECT_EQ(SetByColumn("{nobody}", "Status", &status), kDbErrorNoRecord);
  // A write to one column must not create the client that it did not find.
  EXPECT_EQ(Count(), 0u);
}

TEST_F(ColumnsTest, ReplicationColumnsReadAndWriteTheReplicationSideOnly) {
  CLIENTTABLEREC rec = Client("{g}");
  Insert(rec);
  // The same client now exists on both sides, so a write that reached the wrong one would be
  // noticed.
  ASSERT_TRUE(RpDBAddClientTableRecByGUID(&rec, &err_)) << err_;
  std::u16string name = roster_test::U("Replica'--");
  // Counted in bytes and with the terminator: the text has 10 characters, so (10 + 1) * 2 = 22.
  DWORD size = static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR));
  // The key is given as {G} although {g} was stored, so the match must ignore letter case.
  ASSERT_TRUE(DBRPSetClientData(Arg("{G}"), Arg("ComputerName"), size, Arg(name.c_str()), 0, &err_))
      << err_;

  WCHAR buffer[CLIENT_NAME_CCH];
  DWORD written = 0;
  err_ = 0;
  // 4 bytes cannot hold the 22. The call fails but still reports the size needed, from which a
  // caller can provide a larger buffer and ask again.
  EXPECT_FALSE(
      DBRPGetClientData(Arg("{g}"), Arg("ComputerName"), 4, Arg(buffer), Arg(&written), &err_));
  EXPECT_EQ(err_, kDbErrorBufferTooSmall);
  EXPECT_EQ(written, size);
  ASSERT_TRUE(DBRPGetClientData(Arg("{g}"), Arg("ComputerName"), sizeof(buffer), Arg(buffer),
                                Arg(&written), &err_))
      << err_;
  EXPECT_EQ(written, size);
  EXPECT_EQ(roster_test::Utf8(buffer), roster_test::Utf8(name));

  // The ordinary record must still equal the one inserted, with its old computer name.
  CLIENTTABLEREC ordinary = Stored("{g}");
  EXPECT_TRUE(SameBytes(&ordinary, &rec, sizeof(rec)));

  DWORD ip = 0;
  // The pointer for the written size is optional: 0 is accepted here.
  ASSERT_TRUE(DBRPGetClientData(Arg("{g}"), Arg("IPAddress"), 4, Arg(&ip), 0, &err_));
  EXPECT_EQ(ip, Val(rec.caInfo.dwIPAddress));
  // A fixed column takes exactly its width.
  EXPECT_FALSE(DBRPSetClientData(Arg("{g}"), Arg("IPAddress"), 2, Arg(&ip), 0, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
  EXPECT_FALSE(DBRPGetClientData(Arg("{g}"), Arg("Nope"), 4, Arg(&ip), 0, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
}

using ActionsTest = ClientDbTest;

TEST_F(ActionsTest, ActionsAreAddedReadUpdatedAndGoWithTheirClient) {
  Insert(Client("{g}"));
  alignas(8) CLIENTACTIONINFO action;
  std::memset(&action, 0, sizeof(action));
  std::strcpy(action.szClientGUID, "{G}");
  action.dwActionType = 3;
  action.dwStatus = 1;
  roster_test::SetName(action.wszDescription, "scan now');--");
  DWORD first = 0;
  DWORD second = 0;
  // The same action is stored twice. It must become two records with different IDs, and the first
  // ID must not be 0.
  ASSERT_TRUE(DBSetClientActionInfo(Arg(&action), Arg(&first), &err_)) << err_;
  ASSERT_TRUE(DBSetClientActionInfo(Arg(&action), Arg(&second), &err_)) << err_;
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);

  // Changes the first action alone; the second is read further down to show that it kept status 1.
  ASSERT_TRUE(DBUpdateClientActionStatus(first, 7, &err_)) << err_;
  CLIENTACTIONINFO read;
  ASSERT_TRUE(DBGetClientActionInfo(first, &read, &err_)) << err_;
  EXPECT_EQ(Val(read.dwActionID), first);
  EXPECT_EQ(Val(read.dwStatus), 7u);
  EXPECT_EQ(Val(read.dwActionType), 3u);
  EXPECT_EQ(Text(read.wszDescription), "scan now');--");
  ASSERT_TRUE(DBGetClientActionInfo(second, &read, &err_));
  EXPECT_EQ(Val(read.dwStatus), 1u);

  EXPECT_FALSE(DBUpdateClientActionStatus(0, 7, &err_));  // no action has ID 0
  EXPECT_EQ(err_, kDbErrorNoRecord);
  std::strcpy(action.szClientGUID, "{nobody}");
  // The client is looked up before the action is stored, so an unknown GUID gives the code for an
  // absent record. The place for the new ID is left null.
  EXPECT_FALSE(DBSetClientActionInfo(Arg(&action), 0, &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);

  // Deleting the client removes its actions, so an ID that was good before no longer finds one.
  ASSERT_TRUE(DBDeleteClientRecord("{g}", &err_));
  EXPECT_FALSE(DBGetClientActionInfo(first, &read, &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
}

class DevicesTest : public ClientDbTest {
 protected:
  // The type also fills the reserved bytes, which makes devices differ there and lets a byte
  // comparison catch a mix-up.
  static DEVICEINFO Device(const char* name, DWORD type) {
    alignas(8) DEVICEINFO device;
    std::memset(&device, 0, sizeof(device));
    roster_test::SetName(device.wszDeviceName, name);
    device.dwDeviceType = type;
    std::memset(device.abReserved, static_cast<int>(type), sizeof(device.abReserved));
    return device;
  }
  // The result borrows the vector's storage as a half-open range from pFirst to pLast. The vector
  // must outlive it and must not grow meanwhile; the non-const reference keeps a temporary from
  // being passed.
  static ENUMERATEDDEVICES On(const char* computer, std::vector<DEVICEINFO>& devices) {
    alignas(8) ENUMERATEDDEVICES set;
    std::memset(&set, 0, sizeof(set));
    set.dwIPAddress = 0x0A000001;
    roster_test::SetName(set.wszComputerName, computer);
    // An empty list is given as null pointers, the form that the writing call takes for no
    // devices.
    set.vtDeviceInfo.pFirst = devices.empty() ? nullptr : devices.data();
    set.vtDeviceInfo.pLast = devices.empty() ? nullptr : devices.data() + devices.size();
    set.vtDeviceInfo.pEnd = set.vtDeviceInfo.pLast;
    return set;
  }
  std::vector<std::string> Read(const char* computer) {
    std::u16string name = roster_test::U(computer);
    DEVICEINFO* list = nullptr;
    DWORD count = 0;
    if (!DBGetEnumeratedDevicesByComputer(name.c_str(), &list, &count, &err_)) {
      // A failure becomes a single entry such as "error 11", so that the tests can compare either
      // outcome in the same way.
      return {"error " + std::to_string(err_)};
    }
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i) names.push_back(Text(list[i].wszDeviceName));
    EXPECT_TRUE(DBFreeEnumeratedDevices(list));
    return names;
  }
};

using Strings = std::vector<std::string>;

TEST_F(DevicesTest, AComputersDevicesAreReplacedAsAWhole) {
  std::vector<DEVICEINFO> three = {Device("disk", 1), Device("usb", 2), Device("nic", 3)};
  ENUMERATEDDEVICES set = On("PC1", three);
  ASSERT_TRUE(DBWriteEnumeratedDevicesByComputer(&set, &err_)) << err_;
  // Written as PC1 and read as pc1: the name matches in either letter case, and the devices keep
  // the order in which they were given.
  EXPECT_EQ(Read("pc1"), (Strings{"disk", "usb", "nic"}));

  DEVICEINFO* list = nullptr;
  DWORD count = 0;
  std::u16string pc1 = roster_test::U("PC1");
  ASSERT_TRUE(DBGetEnumeratedDevicesByComputer(pc1.c_str(), &list, &count, &err_));
  ASSERT_EQ(count, 3u);
  // The middle record is compared, so a wrong distance between records in the returned list would
  // show.
  EXPECT_TRUE(SameBytes(&list[1], &three[1], sizeof(DEVICEINFO)));
  DBFreeEnumeratedDevices(list);

  std::vector<DEVICEINFO> one = {Device("tablet", 4)};
  set = On("PC1", one);
  ASSERT_TRUE(DBWriteEnumeratedDevicesByComputer(&set, &err_));
  // The three earlier devices must be gone, not joined by the new one.
  EXPECT_EQ(Read("PC1"), (Strings{"tablet"}));
  std::vector<DEVICEINFO> none;
  set = On("PC1", none);
  ASSERT_TRUE(DBWriteEnumeratedDevicesByComputer(&set, &err_));
  // Writing an empty list is accepted and leaves nothing to read, which the reading call reports
  // as an absent record.
  EXPECT_EQ(Read("PC1"), (Strings{"error 11"}));
}

TEST_F(DevicesTest, AVectorThatIsNoVectorIsRefused) {
  std::vector<DEVICEINFO> two = {Device("a", 1), Device("b", 2)};
  ENUMERATEDDEVICES set = On("PC1", two);
  // Both pointers are set and in order, so the distance of 100 bytes is the one thing left to
  // object to.
  set.vtDeviceInfo.pLast = reinterpret_cast<DEVICEINFO*>(reinterpret_cast<BYTE*>(two.data()) + 100);
  EXPECT_FALSE(DBWriteEnumeratedDevicesByComputer(&set, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
  // A start without an end, unlike the empty list, where both are null.
  set.vtDeviceInfo.pLast = nullptr;
  EXPECT_FALSE(DBWriteEnumeratedDevicesByComputer(&set, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
  // The end now lies one record before the start.
  set.vtDeviceInfo.pFirst = two.data() + 1;
  set.vtDeviceInfo.pLast = two.data();
  EXPECT_FALSE(DBWriteEnumeratedDevicesByComputer(&set, &err_));
  EXPECT_EQ(err_, kDbErrorInvalidArgument);
  // None of the three attempts may have stored a device.
  EXPECT_EQ(Read("PC1"), (Strings{"error 11"}));
}

using DomainTest = ClientDbTest;

TEST_F(DomainTest, ClientIsFoundByComputerAndDomainName) {
  Insert(Client("{g}"));  // computer "PC-{g}", domain "WORKGROUP"
  // Both names are given in the other letter case. The second lookup keeps the computer and
  // changes just the domain, which must be enough to miss.
  std::u16string pc = roster_test::U("pc-{G}");
  std::u16string domain = roster_test::U("workgroup");
  std::u16string other = roster_test::U("CORP");
  EXPECT_TRUE(DBIsClientExistInDomain(pc.c_str(), domain.c_str(), &err_)) << err_;
  EXPECT_FALSE(DBIsClientExistInDomain(pc.c_str(), other.c_str(), &err_));
  EXPECT_EQ(err_, kDbErrorNoRecord);
}

// Input that the pass-through calls must refuse: error 12, no crash, and
// nothing stored or handed out.
class BadInputTest : public ColumnsTest {
 protected:
  // A 40-character GUID with no terminator in its 40 bytes.
  char longGuid_[CLIENT_GUID_CB + 8] = {};
  WCHAR longName_[CLIENT_NAME_CCH + 8] = {};
  // Only the length of the real field is filled. The eight zero elements behind it stay, so a call
  // that reads too far still meets an end inside the array.
  void SetUp() override {
    std::memset(longGuid_, 'A', CLIENT_GUID_CB);
    for (size_t i = 0; i < CLIENT_NAME_CCH; ++i) longName_[i] = u'N';
  }
};

TEST_F(BadInputTest, UnterminatedKeysAndNamesAreRefusedAndChangeNothing) {
  const CLIENTTABLEREC before = Client("{g}");
  Insert(before);
  ASSERT_TRUE(RpDBAddClientTableRecByGUID(&before, &err_)) << err_;
  // Gives "{g}" followed by 37 times 'A'. A lookup that stopped at the matching start would reach
  // the real client.
  std::memcpy(longGuid_, "{g}", 3);  // a prefix of a real key, then no end
  DWORD status = 0x2;
  // The values 0xEE and 0xDEAD are markers: if they are still there after the loop, the refused
  // calls wrote nothing to their outputs.
  BYTE buffer[8] = {0xEE};
  DWORD written = 0xDEAD;
  alignas(8) CLIENTACTIONINFO action;
  std::memset(&action, 0, sizeof(action));
  std::memset(action.szClientGUID, 'A', sizeof(action.szClientGUID));
  DWORD actionID = 0xDEAD;
  std::vector<DEVICEINFO> one(1);
  alignas(8) ENUMERATEDDEVICES devices;
  std::memset(&devices, 0, sizeof(devices));
  // Copies exactly one field's length, leaving the structure's name without a terminator.
  std::memcpy(devices.wszComputerName, longName_, sizeof(devices.wszComputerName));
  // A proper range of one device, so that the computer name is the sole reason to refuse the
  // write.
  devices.vtDeviceInfo.pFirst = one.data();
  devices.vtDeviceInfo.pLast = one.data() + 1;
  const std::u16string workgroup = roster_test::U("WORKGROUP");
  DEVICEINFO* list = nullptr;
  DWORD count = 0;

  struct Case {
    const char* label;
    std::function<BOOLEAN(DWORD*)> call;
  };
  const Case cases[] = {
      {"by column",
       [&](DWORD* e) {
         return DBSetClientDataByColumn(Arg(longGuid_), Arg("Status"), Arg(&status), e);
       }},
      {"rp get",
       [&](DWORD* e) {
         return DBRPGetClientData(Arg(longGuid_), Arg("Status"), sizeof(buffer), Arg(buffer),
                                  Arg(&written), e);
       }},
      {"rp set",
       [&](DWORD* e) {
         return DBRPSetClientData(Arg(longGuid_), Arg("Status"), 4, Arg(&status), 0, e);
       }},
      {"action", [&](DWORD* e) { return DBSetClientActionInfo(Arg(&action), Arg(&actionID), e); }},
      {"domain computer",
       [&](DWORD* e) { return DBIsClientExistInDomain(longName_, workgroup.c_str(), e); }},
      {"domain name",
       [&](DWORD* e) { return DBIsClientExistInDomain(workgroup.c_str(), longName_, e); }},
      {"devices write", [&](DWORD* e) { return DBWriteEnumeratedDevicesByComputer(&devices, e); }},
      {"devices read",
       [&](DWORD* e) { return DBGetEnumeratedDevicesByComputer(longName_, &list, &count, e); }},
      {"null statistics", [&](DWORD* e) { return DBFreeOrvStatisticsData(nullptr, 0, e); }},
  };
  for (const Case& c : cases) {
    // Adds the case's label to the failure messages inside the loop, which would not tell the
    // cases apart by themselves.
    SCOPED_TRACE(c.label);
    DWORD error = 0;
    EXPECT_FALSE(c.call(&error));
    EXPECT_EQ(error, kDbErrorInvalidArgument);
  }
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(written, 0xDEADu);
  EXPECT_EQ(actionID, 0xDEADu);
  EXPECT_EQ(list, nullptr);
  CLIENTTABLEREC after = Stored("{g}");
  EXPECT_TRUE(SameBytes(&after, &before, sizeof(after)));
  // The replication side is compared too, since one of the refused calls was a write to it.
  CLIENTTABLEREC replica;
  ASSERT_TRUE(RpDBGetClientTableRecByGUID("{g}", &replica, &err_));
  EXPECT_TRUE(SameBytes(&replica, &before, sizeof(replica)));
  EXPECT_EQ(Count(), 1u);
}

// Lists go back only through the free call of their own kind, once; a
// pointer that the database did not hand out is only looked up, never
// followed or freed.
TEST_F(BadInputTest, FreeCallsRefuseWhatTheyDidNotHandOut) {
  Insert(Client("{a}"));
  Insert(Client("{b}"));
  const WORD group = 0;
  CLIENTTABLEREC* records = nullptr;
  void* infos = nullptr;
  DWORD count = 0;
  // Two lists of different kinds are needed, so that each can be offered to the other's free call.
  ASSERT_TRUE(DBGetClientsFor(kSelectGroup, &group, 2, 0, &records, &count, &err_)) << err_;
  ASSERT_TRUE(DBGetClientsInfoFor(kSelectGroup, &group, 2, &infos, &count, &err_)) << err_;
  CLIENTTABLEREC onStack;
  DWORD error = 0;
  // An address in the program's own memory that no call handed out.
  EXPECT_FALSE(DBFreeClientTableRecords(&onStack));
  EXPECT_FALSE(DBFreeClientTableRecords(records + 1));  // inside a list
  // The start of a real list, but of the other kind: being known to the database is not enough.
  EXPECT_FALSE(DBFreeClientTableRecords(static_cast<CLIENTTABLEREC*>(infos)));
  EXPECT_FALSE(DBFreeClientInfo(records));
  EXPECT_FALSE(DBFreeEnumeratedDevices(reinterpret_cast<DEVICEINFO*>(records)));
  EXPECT_FALSE(DBFreeOrvStatisticsData(records, 0, &error));
  EXPECT_EQ(error, kDbErrorInvalidArgument);
  // Both lists are still whole and go back once.
  EXPECT_EQ(Guids(records, 2), (std::vector<std::string>{"{a}", "{b}"}));
  EXPECT_STREQ(static_cast<CLIENTINFO*>(infos)[1].szClientGUID, "{b}");
  EXPECT_TRUE(DBFreeClientTableRecords(records));
  EXPECT_TRUE(DBFreeClientInfo(infos));
  // Each pointer was good a moment ago; giving a list back must also end its registration, so the
  // second attempt is refused and not freed twice.
  EXPECT_FALSE(DBFreeClientTableRecords(records));
  EXPECT_FALSE(DBFreeClientInfo(infos));
}

}  // namespace
}  // namespace clientdb_test
