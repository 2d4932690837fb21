// rosterctl table: the flat client table roster.dat, by IP address,
// computer name or position, through roster's table exports; `check` reads
// the file itself and changes nothing.
#include <fmt/core.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "roster/roster.h"
#include "tools/rosterctl/commands.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/output.h"
#include "tools/rosterctl/table_repair.h"
#include "tools/rosterctl/text.h"

namespace rosterctl {
namespace {

// Lists, shows, changes and checks the records of a flat table file made of one header and
// fixed-size records. Option strings become a Key, which picks the IP, name or position variant of
// a library call; an optional sub-record narrows the call further. The changing commands validate
// their input first, then prepare the context, and only then touch the table. Check goes another
// way: it reads the file directly, so it can describe a table that the header's count misstates.
constexpr size_t kHeaderSize = sizeof(CLIENTTABLEHEADER);
constexpr size_t kRecordSize = sizeof(CLIENTTABLEREC);

// Which record a command means: exactly one of these is given.
struct KeyOptions {
  std::string ip;
  std::string name;
  std::string index;
  std::string part;  // "", "agent", "os", "av"
};

// `kind` says which of ip, name and index holds the key; the other two keep their defaults.
struct Key {
  enum Kind { kIp, kName, kIndex } kind;
  DWORD ip = 0;
  std::u16string name;
  DWORD index = 0;
  std::string text;  // as the user wrote it, for messages
};

// Only registers the options. That exactly one of them is given is tested later, in KeyOf.
void AddKeyOptions(CLI::App* cmd, KeyOptions* k, bool withIndex) {
  cmd->add_option("--ip", k->ip, "IP address (10.0.0.1 or a number)");
  cmd->add_option("--name", k->name, "computer name (letters A-Z in any case)");
  if (withIndex) cmd->add_option("--index", k->index, "position in roster.dat, from 0");
}

void AddPartOption(CLI::App* cmd, KeyOptions* k) {
  cmd->add_option("--part", k->part,
                  "one sub-record only: agent (caInfo), os (osInfo), av (avInfo)")
      ->check(CLI::IsMember({"agent", "os", "av"}));
}

// Turns the option strings into a typed key and rejects bad input before the table is touched. An
// option given as an empty string counts as not given.
Key KeyOf(const KeyOptions& k) {
  // Each test yields 0 or 1, so --ip together with --name gives 2 and is refused, as is 0 when
  // none is given.
  const int given = !k.ip.empty() + !k.name.empty() + !k.index.empty();
  if (given != 1) throw Failure("give exactly one of --ip, --name or --index", 2);
  // Starts as an IP key, so the first branch below has no need to set the kind.
  Key key{Key::kIp};
  if (!k.ip.empty()) {
    key.ip = IpArgument(k.ip);
    key.text = "IP " + FormatIp(key.ip);
  } else if (!k.name.empty()) {
    key.kind = Key::kName;
    key.name = NameArgument(k.name);
    key.text = "computer name " + k.name;
  } else {
    key.kind = Key::kIndex;
    const auto v = ParseNumber(k.index, 0xFFFFFFFFu);
    if (!v) throw Failure("not a position: " + k.index, 2);
    key.index = static_cast<DWORD>(*v);
    key.text = "position " + k.index;
  }
  return key;
}

// No value stands for the whole record, which is what an empty --part means to Show and Set.
std::optional<SubRecord> PartOf(const std::string& part) {
  if (part == "agent") return SubRecord::kAgent;
  if (part == "os") return SubRecord::kOS;
  if (part == "av") return SubRecord::kAV;
  return std::nullopt;
}

// Returns false when the library call does; the callers must not use *rec then.
bool Get(const Key& key, CLIENTTABLEREC* rec) {
  switch (key.kind) {
    case Key::kIp:
      return GetClientTableRecByIP(key.ip, rec);
    case Key::kName:
      return GetClientTableRecByName(key.name.c_str(), rec);
    case Key::kIndex:
      return GetClientTableRec(key.index, rec);
  }
  return false;
}

// The sub-record getters, as a caller of the library uses them.
bool GetPart(const Key& key, SubRecord part, void* out) {
  // `out` must point to storage big enough for the struct that belongs to `part`, as it is cast
  // without a check.
  switch (part) {
    case SubRecord::kAgent:
      return key.kind == Key::kIp ? GetClientAgentInfoByIP(key.ip, static_cast<CAINFO*>(out))
             : key.kind == Key::kName
                 ? GetClientAgentInfoByName(key.name.c_str(), static_cast<CAINFO*>(out))
                 : GetClientAgentInfo(key.index, static_cast<CAINFO*>(out));
    case SubRecord::kOS:
      return key.kind == Key::kIp ? GetClientOSInfoByIP(key.ip, static_cast<OSINFO*>(out))
             : key.kind == Key::kName
                 ? GetClientOSInfoByName(key.name.c_str(), static_cast<OSINFO*>(out))
                 : GetClientOSInfo(key.index, static_cast<OSINFO*>(out));
    case SubRecord::kAV:
      return key.kind == Key::kIp ? GetClientAVInfoByIP(key.ip, static_cast<AVINFO*>(out))
             : key.kind == Key::kName
                 ? GetClientAVInfoByName(key.name.c_str(), static_cast<AVINFO*>(out))
                 : GetClientAVInfo(key.index, static_cast<AVINFO*>(out));
  }
  return false;
}

// Handles IP and name keys only: a position key would fall into the name branch with an empty
// name, so Set turns it away beforehand.
bool SetPart(const Key& key, SubRecord part, const void* in) {
  const bool ip = key.kind == Key::kIp;
  const WCHAR* name = key.name.c_str();
  switch (part) {
    case SubRecord::kAgent:
      return ip ? SetClientAgentInfoByIP(key.ip, static_cast<const CAINFO*>(in))
                : SetClientAgentInfoByName(name, static_cast<const CAINFO*>(in));
    case SubRecord::kOS:
      return ip ? SetClientOSInfoByIP(key.ip, static_cast<const OSINFO*>(in))
                : SetClientOSInfoByName(name, static_cast<const OSINFO*>(in));
    case SubRecord::kAV:
      return ip ? SetClientAVInfoByIP(key.ip, static_cast<const AVINFO*>(in))
                : SetClientAVInfoByName(name, static_cast<const AVINFO*>(in));
  }
  return false;
}

// Gives the address inside `rec` of the sub-record that `part` names, so that Set can fill it from
// JSON and later pass the same place to SetPart.
void* PartIn(CLIENTTABLEREC& rec, SubRecord part) {
  switch (part) {
    case SubRecord::kAgent:
      return &rec.caInfo;
    case SubRecord::kOS:
      return &rec.osInfo;
    case SubRecord::kAV:
      return &rec.avInfo;
  }
  return &rec;
}

// Turns a failed lookup into a message that names the key as the user gave it. Set and Delete call
// it just for that and drop the record.
CLIENTTABLEREC MustGet(const Key& key) {
  CLIENTTABLEREC rec;
  if (!Get(key, &rec)) throw Failure("no record with " + key.text + " in roster.dat");
  return rec;
}

// The record count that roster.dat's header claims; 0 when there is no file.
void PrintFields(const Json& j) {
  for (const auto& item : j.items()) {
    const Json& v = item.value();
    fmt::print("{:<18} {}\n", item.key(), v.is_string() ? v.get<std::string>() : v.dump());
  }
}

// ---- list, show -----------------------------------------------------------

void List(Context& ctx) {
  ctx.PrepareLaidOut();
  const std::string path = ctx.root + "roster.dat";
  const TableShape shape = InspectTable(path);
  // A damaged table still shows every whole record: those the header counts
  // through the library, those behind its count from the file itself.
  if (shape.exists && !shape.agrees()) {
    std::fprintf(stderr,
                 "rosterctl: warning: roster.dat holds %llu whole records (and %llu bytes more) "
                 "but its header counts %u; listing the whole records (see `rosterctl table "
                 "check` and `rosterctl table repair`)\n",
                 static_cast<unsigned long long>(shape.wholeRecords),
                 static_cast<unsigned long long>(shape.partialBytes), shape.headerCount);
  }
  const uint64_t count = shape.exists ? shape.wholeRecords : 0;
  // Printed as read: one record in memory at a time.
  StreamedTable table({"INDEX", "IP", "NAME", "GUID", "GROUP", "POLICY", "OS"});
  StreamedJsonArray rows;
  for (uint64_t i = 0; i < count; ++i) {
    CLIENTTABLEREC rec;
    const bool read = i < shape.headerCount ? GetClientTableRec(static_cast<DWORD>(i), &rec) != 0
                                            : ReadRecordDirect(path, i, &rec);
    if (!read) {
      throw Failure(fmt::format(
          "record {} of roster.dat cannot be read (see the trace log and `rosterctl table check`)",
          i));
    }
    const CAINFO& ca = rec.caInfo;
    if (ctx.json) {
      Json row = ctx.record ? RecordToJson(rec) : ClientJson(rec);
      if (!ctx.record) row["index"] = i;
      rows.Add(row);
    } else {
      table.Row({std::to_string(i), FormatIp(ca.dwIPAddress), FieldText(ca.wszComputerName),
                 NarrowField(ca.szClientGUID, CLIENT_GUID_CB), std::to_string(ca.wGroupID),
                 std::to_string(ca.wPolicyID), FieldText(rec.osInfo.wszOSVersion)});
    }
  }
  if (ctx.json) {
    rows.Finish();
    fmt::print("\n");
  } else {
    table.Finish();
  }
}

void Show(Context& ctx, const KeyOptions& k) {
  const Key key = KeyOf(k);
  ctx.PrepareLaidOut();
  if (const auto part = PartOf(k.part)) {
    CAINFO buffer;  // the largest of the three
    if (!GetPart(key, *part, &buffer))
      throw Failure("no record with " + key.text + " in roster.dat");
    const Json j = SubRecordToJson(*part, &buffer);
    ctx.json ? PrintJson(j) : PrintFields(j);
    return;
  }
  const CLIENTTABLEREC rec = MustGet(key);
  if (ctx.json) return PrintJson(ctx.record ? RecordToJson(rec) : ClientJson(rec));
  PrintClient(rec);
}

// ---- add, set, delete -----------------------------------------------------

void Add(Context& ctx, const std::string& file, const std::string& by) {
  // Reading the JSON first means that a bad file fails before the console root is prepared.
  const CLIENTTABLEREC rec = ReadRecordFile(file);
  ctx.PrepareLaidOut();
  CLIENTTABLEREC existing;
  bool replaced;
  bool ok;
  std::string what;
  if (by == "name") {
    // Copied out of the packed record, since the library calls take a terminated string and the
    // field may fill its whole width.
    const std::u16string name = ReadField16(rec.caInfo.wszComputerName, CLIENT_NAME_CCH);
    if (name.empty()) throw Failure(file + ": caInfo.wszComputerName is empty");
    // Looked up before the add: afterwards the record would be found in either case. The result
    // only chooses between "replaced" and "added" in the output.
    replaced = GetClientTableRecByName(name.c_str(), &existing);
    ok = AddClientTableRecByName(name.c_str(), &rec);
    what = "computer name " + Utf16ToUtf8(name);
  } else {
    // The key comes from the record itself, so here it cannot differ from the record's own
    // address.
    replaced = GetClientTableRecByIP(rec.caInfo.dwIPAddress, &existing);
    ok = AddClientTableRecByIP(rec.caInfo.dwIPAddress, &rec);
    what = "IP " + FormatIp(rec.caInfo.dwIPAddress);
  }
  if (!ok) throw Failure("adding the record with " + what + " failed (see the trace log)");
  if (ctx.json) {
    PrintJson({{"added", what}, {"replaced", replaced}});
  } else {
    fmt::print("{} the record with {} in roster.dat\n", replaced ? "replaced" : "added", what);
  }
}

void Set(Context& ctx, const KeyOptions& k, const std::string& file) {
  const Key key = KeyOf(k);
  // The setters used below exist for IP and name keys only.
  if (key.kind == Key::kIndex) throw Failure("set takes --ip or --name", 2);
  const auto part = PartOf(k.part);
  CLIENTTABLEREC rec;
  if (part) {
    // Only one sub-record is read from the file, so the rest of the record is zeroed and does not
    // hold stray bytes.
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    ReadSubRecordFile(file, *part, PartIn(rec, *part));
  } else {
    rec = ReadRecordFile(file);
  }
  // The library refuses a record whose own IP differs from the key; say why.
  if (key.kind == Key::kIp && (!part || *part == SubRecord::kAgent) &&
      rec.caInfo.dwIPAddress != key.ip) {
    throw Failure(fmt::format("{}: caInfo.dwIPAddress {} differs from --ip {}", file,
                              FormatIp(rec.caInfo.dwIPAddress), FormatIp(key.ip)));
  }
  ctx.PrepareLaidOut();
  // Called for its failure alone: a missing record is reported as such and not as the general
  // failure below.
  MustGet(key);
  bool ok;
  if (part) {
    // The sub-record is passed from where it was read, inside `rec`; the zeroed remainder is not
    // handed over.
    ok = SetPart(key, *part, PartIn(rec, *part));
  } else {
    ok = key.kind == Key::kIp ? SetClientTableRecByIP(key.ip, &rec)
                              : SetClientTableRecByName(key.name.c_str(), &rec);
  }
  if (!ok) throw Failure("setting the record with " + key.text + " failed (see the trace log)");
  if (ctx.json) {
    PrintJson({{"set", key.text}, {"part", part ? SubRecordName(*part) : "record"}});
  } else {
    fmt::print("set {} of the record with {}\n", part ? SubRecordName(*part) : "all", key.text);
  }
}

void Delete(Context& ctx, const KeyOptions& k) {
  const Key key = KeyOf(k);
  // Without this, a position key would reach the name call below with an empty name.
  if (key.kind == Key::kIndex) throw Failure("delete takes --ip or --name", 2);
  ctx.PrepareLaidOut();
  // Makes deleting an unknown key an error that names the key.
  MustGet(key);
  const bool ok = key.kind == Key::kIp ? DeleteClientTableRecByIP(key.ip)
                                       : DeleteClientTableRecByName(key.name.c_str());
  if (!ok) throw Failure("deleting the records with " + key.text + " failed (see the trace log)");
  if (ctx.json) {
    PrintJson({{"deleted", key.text}});
  } else {
    fmt::print("deleted every record with {} from roster.dat\n", key.text);
  }
}

// ---- check ----------------------------------------------------------------

void Check(Context& ctx, std::string file) {
  // Only the default file needs the console root; a file named by the user is checked without
  // preparing it.
  if (file.empty()) {
    ctx.PrepareLaidOut();
    file = ctx.root + "roster.dat";
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure("cannot read " + file + ": " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  const uint64_t length = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  CLIENTTABLEHEADER header{};
  in.read(reinterpret_cast<char*>(&header), sizeof(header));
  // Must come before the subtractions below: they are unsigned, and a shorter length would wrap to
  // a huge record count.
  if (length < kHeaderSize) {
    throw Failure(
        fmt::format("{} is not a client table: {} bytes, shorter than its header", file, length));
  }
  if (std::memcmp(header.achMagic, CLIENT_TABLE_MAGIC, 4) != 0) {
    std::string magic;
    // Unprintable bytes become '?', so a binary file does not send control characters to the
    // terminal.
    for (char c : header.achMagic) magic += (c >= 0x20 && c < 0x7F) ? c : '?';
    throw Failure(
        fmt::format("{} is not a client table: magic '{}' instead of 'ACCT'", file, magic));
  }
  // A length of kHeaderSize + 2 * kRecordSize + 5 gives 2 records and 5 partial bytes. The
  // header's count plays no part here, so the two can be compared later.
  const uint64_t records = (length - kHeaderSize) / kRecordSize;
  const uint64_t partial = (length - kHeaderSize) % kRecordSize;

  // Each key maps to the positions that use it, in ascending order because the file is read front
  // to back. Records without a name share the empty key.
  std::map<DWORD, std::vector<uint64_t>> byIp;
  std::map<std::u16string, std::vector<uint64_t>> byName;
  {
    // The block ends the progress display's lifetime before the report is printed.
    Progress progress("checking roster.dat", records);
    CLIENTTABLEREC rec;
    for (uint64_t i = 0; i < records; ++i) {
      // The stream stands just past the header after the first read, so consecutive reads meet the
      // records in order.
      in.read(reinterpret_cast<char*>(&rec), kRecordSize);
      if (in.gcount() != static_cast<std::streamsize>(kRecordSize)) {
        throw Failure(fmt::format("cannot read record {} of {}", i, file));
      }
      // Val passes a copy, as the map's operator takes a reference and the packed member may be
      // unaligned.
      byIp[Val(rec.caInfo.dwIPAddress)].push_back(i);
      byName[FoldedName(rec)].push_back(i);
      progress.Step();
    }
  }

  Json dupIps = Json::array();
  Json dupNames = Json::array();
  for (const auto& [ip, where] : byIp) {
    // A key with a single position is no duplicate. The map's order lists the addresses by numeric
    // value.
    if (where.size() > 1) dupIps.push_back({{"ip", FormatIp(ip)}, {"positions", where}});
  }
  for (const auto& [name, where] : byName) {
    if (where.size() > 1) dupNames.push_back({{"name", Utf16ToUtf8(name)}, {"positions", where}});
  }
  const bool countAgrees = records == header.dwRecordCount;
  // Four conditions have to hold: the count matches, no bytes are left over, and no address or
  // name occurs twice.
  const bool consistent = countAgrees && partial == 0 && dupIps.empty() && dupNames.empty();
  if (ctx.json) {
    PrintJson({{"path", file},
               {"magic", "ACCT"},
               {"headerCount", Val(header.dwRecordCount)},
               {"records", records},
               {"partialBytes", partial},
               {"duplicateIps", dupIps},
               {"duplicateNames", dupNames},
               {"consistent", consistent}});
  } else {
    fmt::print("{}\n", file);
    fmt::print("  magic            ACCT\n");
    fmt::print("  header count     {}\n", Val(header.dwRecordCount));
    fmt::print("  records          {} by its length of {} bytes{}\n", records, length,
               countAgrees ? "" : "  << differs from the header");
    fmt::print("  partial record   {}\n",
               partial ? fmt::format("{} bytes at the end", partial) : std::string("none"));
    // Serves both lists: `key` is the JSON field that holds the address or the name.
    auto show = [](const char* what, const Json& list, const char* key) {
      fmt::print("  duplicate {:<6} {}\n", what, list.empty() ? "none" : "");
      for (const Json& d : list) {
        fmt::print("    {} at {}\n", d[key].get<std::string>(), d["positions"].dump());
      }
    };
    show("IPs", dupIps, "ip");
    show("names", dupNames, "name");
  }
  // Comes last so that scripts get a failure as well as the full report, in JSON as in text.
  if (!consistent) throw Failure(file + ": the table is not consistent (see above)");
}

}  // namespace

void AddTableCommands(CLI::App& app, Context& ctx) {
  CLI::App* table = app.add_subcommand("table", "The flat client table roster.dat");
  table->require_subcommand(1);

  table->add_subcommand("list", "List the records of roster.dat")->callback([&ctx] { List(ctx); });

  auto show = std::make_shared<KeyOptions>();
  CLI::App* cmd = table->add_subcommand("show", "Show one record (--ip, --name or --index)");
  AddKeyOptions(cmd, show.get(), true);
  AddPartOption(cmd, show.get());
  cmd->callback([&ctx, show] { Show(ctx, *show); });

  auto add = std::make_shared<std::pair<std::string, std::string>>("", "ip");
  cmd = table->add_subcommand("add", "Add a record from JSON, or replace the one with its key");
  cmd->add_option("file", add->first, "JSON record file, - for standard input")->required();
  cmd->add_option("--by", add->second, "key: ip (its dwIPAddress, default) or name")
      ->check(CLI::IsMember({"ip", "name"}));
  cmd->callback([&ctx, add] { Add(ctx, add->first, add->second); });

  auto set = std::make_shared<std::pair<KeyOptions, std::string>>();
  cmd = table->add_subcommand("set", "Overwrite the record with --ip or --name from JSON");
  AddKeyOptions(cmd, &set->first, false);
  AddPartOption(cmd, &set->first);
  cmd->add_option("file", set->second, "JSON file (a record, or the sub-record with --part)")
      ->required();
  cmd->callback([&ctx, set] { Set(ctx, set->first, set->second); });

  auto del = std::make_shared<KeyOptions>();
  cmd = table->add_subcommand("delete", "Delete every record with --ip or --name");
  AddKeyOptions(cmd, del.get(), false);
  cmd->callback([&ctx, del] { Delete(ctx, *del); });

  table
      ->add_subcommand("repair",
                       "Write a consistent roster.dat from the whole records of a damaged one, "
                       "keeping the damaged file beside it; refused while another process holds "
                       "the table")
      ->callback([&ctx] { RepairTable(ctx); });

  auto check = std::make_shared<std::string>();
  cmd = table->add_subcommand(
      "check", "Check a roster.dat: magic, count against length, partial records, duplicate keys");
  cmd->add_option("file", *check, "the file (default: the console root's roster.dat)");
  cmd->callback([&ctx, check] { Check(ctx, *check); });
}

}  // namespace rosterctl
