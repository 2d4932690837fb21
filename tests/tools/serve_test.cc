// rosterctl serve: the dashboard's API against a seeded console root, through
// a real HTTP client, on an ephemeral loopback port; and the program itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <thread>

#include "outside/clientdb.h"
#include "roster/roster.h"
#include "tests/util/testutil.h"
#include "tests/summary/summary_fixture.h"
#include "tools/rosterctl/record_json.h"
#include "tools/rosterctl/json_form.h"
#include "tools/rosterctl/serve_server.h"

namespace {

// "2026-12-24T15:10:49Z" as seconds since 1970.
int64_t UtcSeconds(const std::string& text) {
  // The zeroed tm matters because strptime fills only the fields its format names. The end check
  // refuses text with anything after the final Z, and timegm reads the fields as UTC whatever zone
  // the machine is in.
  struct tm t {};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t);
  EXPECT_TRUE(end != nullptr && *end == '\0') << text;
  return static_cast<int64_t>(timegm(&t));
}

using rosterctl::Json;
using rosterctl::serve::Dashboard;
using rosterctl::serve::ServeOptions;
using summary_test::kHour;

// 64 hex digits, the length NewToken gives. The last one is f, which lets a test make a wrong
// token of the same length by changing only that digit.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Divisible by 2, 3 and 4, so the shares the tests expect come out whole: 12 connected, 8 in group
// 1, 6 in each age band. Changing it also shifts the counts written as plain numbers, such as the
// 11 clients left after a prune.
constexpr int kClients = 24;

// Every byte but letters and digits percent-encoded, as a browser would.
std::string Encoded(const std::string& text) {
  std::string out;
  // The bytes are taken as unsigned because isalnum is undefined for negative values, and a
  // negative char would print as more than two hex digits. "{" becomes "%7B" and a space "%20".
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two digits and the closing NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A TCP connection from a chosen loopback address, for what an HTTP
// client library would not send: a part of a request, a chunked stream.
class RawConnection {
 public:
  // Binds the local end before connecting, so that the server sees `from` as the peer address. The
  // local port is left zero for the kernel to pick. If bind fails, connect is not tried and
  // connected() stays false, so callers check that instead of an exception.
  RawConnection(int port, const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    connected_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  // Closing here is what gives the server its place back: a test drops a connection by destroying
  // the object.
  ~RawConnection() { close(fd_); }
  // Two copies would hold one descriptor and close it twice, so the class is kept by unique_ptr
  // where a vector of them is needed.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // True only when one send took every byte. MSG_NOSIGNAL turns a write to a connection the server
  // has closed into a false return; without it SIGPIPE would end the whole test program.
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What the server sends until it closes, or until `wait` has passed.
  std::string Receive(std::chrono::milliseconds wait) {
    std::string got;
    // One fixed end for the whole call. The time left is worked out again before each poll, so a
    // server that sends a little at a time cannot stretch the wait.
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // Zero is the server's close and a negative value an error such as a reset. Either way the
      // bytes gathered so far are returned, which may be none.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// "HTTP/1.1 413 ..." as 413; 0 for no answer.
int StatusOf(const std::string& response) {
  // rfind from position 0 tests the prefix only, without searching the rest. The number starts
  // after the 9 characters of "HTTP/1.1 " and atoi stops at the space behind it. An answer with
  // another version in its status line counts as 0.
  return response.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(response.c_str() + 9) : 0;
}

// The JSON body of a raw answer.
Json BodyOf(const std::string& response) {
  // The body starts 4 bytes on, past the blank line that ends the headers. Without a blank line
  // the result is null, and text that is not JSON gives a discarded value instead of an exception.
  const size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? Json() : Json::parse(response.substr(at + 4), nullptr, false);
}

// A packed member as a value: the comparisons take references.
template <typename T>
T V(T value) {
  return value;
}

// Adding 10 keeps two digits for i from 0 to 89, so these texts have one length and sort in the
// order of i. Guid(3) ends in "13}". Guid(90) ends in "100}" and is one character longer, but
// still distinct from the seeded ones.
std::string Guid(int i) {
  return "{5E2VE000-0000-0000-0000-0000000000" + std::to_string(10 + i) + "}";
}

// Clients 0..23: even ones connected, group 0 or 1 by thirds, last updates
// spread over the age ranges; names "alpha-N" for the first eight; three
// OS versions, new detections on every fifth, earlier ones on others,
// security protection on a third.
void Seed() {
  // Group 1 starts with policy 7, which the policy test expects back as previousPolicyId. Clients
  // outside it carry group 0, for which no record is added here.
  GROUPDETAILS group{};
  group.wGroupID = 1;
  group.wPolicyID = 7;
  DWORD error = 0;
  ASSERT_TRUE(DBAddGroup(&group, &error)) << error;
  // At a threshold of 72 hours one age falls into each band: 1 is up to date, 80 lies in 72 to
  // 186, 200 in 186 to 360, and 400 beyond. Taken by i % 4 they give 6 clients each.
  const int64_t ages[] = {1 * kHour, 80 * kHour, 200 * kHour, 400 * kHour};
  for (int i = 0; i < kClients; ++i) {
    CLIENTTABLEREC rec =
        summary_test::Client(Guid(i), CT_AV_CLIENT, i % 2 ? 0x0 : kDbStatusConnected, true,
                             ages[i % 4], static_cast<uint32_t>(i + 1));
    // alpha-0 to alpha-7, then beta-8 to beta-23. The numbers run on, so a name also tells the
    // client's index.
    roster_test::SetName(rec.caInfo.wszComputerName,
                         (i < 8 ? "alpha-" : "beta-") + std::to_string(i));
    // Clients 0, 3, 6 up to 21 are in group 1, 8 in all. Among them 0, 6, 12 and 18 are also
    // connected.
    rec.caInfo.wGroupID = i % 3 == 0 ? 1 : 0;
    // Starts with no task bits, so that a bit found after a group's policy change was set by that
    // change.
    rec.caInfo.dwfOfflineTask = 0;
    // Client 0 connects now and client 23 was last seen 230 hours ago. This spread is separate
    // from the signature ages above: the prune tests depend on this one, the summary bands on the
    // other.
    rec.caInfo.stLastConnection.st = summary_test::StampAgo(i * 10 * kHour);
    const char* systems[] = {"Windows 10", "Windows 11", "Ubuntu 22.04"};
    roster_test::SetName(rec.osInfo.wszOSVersion, systems[i % 3]);
    // New detections fall on 0, 5, 10, 15 and 20, earlier ones on 1, 5, 9, 13, 17 and 21. Client 5
    // has both, so a count of clients with either is 10 and not 11.
    rec.avInfo.dwNewVirusCount = i % 5 == 0 ? 2 : 0;
    rec.avInfo.dwPrevVirusCount = i % 4 == 1 ? 1 : 0;
    rec.avInfo.dwAVFlagsA = i % 3 == 1 ? 0x441 : 0x40;
    ASSERT_TRUE(AddClientTableRecByGUID(Guid(i).c_str(), &rec)) << i;
  }
}

// The sibling modules as the build made them, where roster loads them.
void InstallModules(const roster_test::TempConsoleRoot& root) {
  const char* built = std::getenv("ROSTER_MODULE_DIR");  // set by ctest
  // A failed ASSERT returns from this function only, and SetUp goes on to Seed. The test body is
  // still skipped, because gtest does not run it after a fatal failure in SetUp.
  ASSERT_NE(built, nullptr) << "ROSTER_MODULE_DIR names the built modules";
  const std::filesystem::path dir = built;
  std::filesystem::create_directories(root.File("webconsole/cgi"));
  // The build directory is flat while the console root is not, so the source uses only the file
  // name: webconsole/cgi/netenum.dll is copied from netenum.dll.
  for (const char* name :
       {"rptsvc.dll", "evtmsg.dll", "umstat.dll", "webconsole/cgi/netenum.dll"}) {
    std::filesystem::copy_file(dir / std::filesystem::path(name).filename(), root.File(name),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps a trace setting inherited from the environment from reaching the code under test.
    unsetenv("ROSTER_TRACE_FILE");
    InstallModules(root_);
    Seed();
  }
  // Runs even when an ASSERT has left the test early. Without it the fixture would be destroyed
  // with thread_ still joinable, which ends the program through std::terminate.
  void TearDown() override { StopServer(); }

  // Port, allowChanges and token are set here whatever the caller put in `o`. What a test passes
  // in `o` is for the rest: limits, allowed hosts, the summary interval. A read-only server gets
  // an empty token.
  void StartServer(bool allowChanges, ServeOptions o = {}) {
    o.port = 0;
    o.allowChanges = allowChanges;
    o.token = allowChanges ? kToken : "";
    dashboard_ = std::make_unique<Dashboard>(o);
    // Bind runs on the test's own thread, before Run starts on the other. This way port_ is known
    // when client_ and the raw connections need it. With port 0 the number is a new one for each
    // server.
    port_ = dashboard_->Bind();
    thread_ = std::thread([this] { dashboard_->Run(); });
    // Made anew for each server, since a test may stop one and start another on a different port.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_connection_timeout(std::chrono::seconds(5));
    client_->set_read_timeout(std::chrono::seconds(20));
  }
  void StopServer() {
    // Makes a second call harmless: tests that stop the server themselves are followed by
    // TearDown. The order below is required. Stop lets Run return, join waits for that, and only
    // then may the Dashboard go, because the thread is still using it until the join.
    if (!dashboard_) return;
    dashboard_->Stop();
    thread_.join();
    dashboard_.reset();
  }

  // GET or POST; the status and the body read as JSON.
  // `allow` receives the answer's Allow header.
  std::pair<int, Json> Call(const std::string& method, const std::string& path,
                            const httplib::Headers& headers = {}, std::string* allow = nullptr) {
    // Any method not named here goes out as OPTIONS, so a misspelt one in a table would not be
    // noticed at this point. The methods that carry a body send an empty one.
    const httplib::Result res = method == "GET"    ? client_->Get(path, headers)
                                : method == "POST" ? client_->Post(path, headers, "", "text/plain")
                                : method == "PUT"  ? client_->Put(path, headers, "", "text/plain")
                                : method == "PATCH"
                                    ? client_->Patch(path, headers, "", "text/plain")
                                : method == "DELETE" ? client_->Delete(path, headers)
                                                     : client_->Options(path, headers);
    // A missing Allow header reads as an empty string, which is what the table of bad requests
    // expects for rows that name none.
    if (res && allow != nullptr) *allow = res->get_header_value("Allow");
    // No answer is recorded as a failure but does not throw. The caller gets status 0 and a null
    // body, so its own comparisons fail too and the test goes on.
    if (!res) {
      ADD_FAILURE() << method << " " << path << ": no answer";
      return {0, nullptr};
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8") << path;
    // One line of JSON, whatever the answer.
    EXPECT_EQ(res->body.find('\n'), res->body.size() - 1) << path;
    // Unlike BodyOf, this parse throws on text that is not JSON, and gtest reports the exception
    // as a failure of the test.
    return {res->status, Json::parse(res->body)};
  }
  // For requests that must succeed. On another status the failure message carries the body, whose
  // error text says why, and the body is still returned.
  Json Get(const std::string& path) {
    auto [status, body] = Call("GET", path);
    EXPECT_EQ(status, 200) << path << ": " << body.dump();
    return body;
  }
  // Reads the database directly instead of asking the server, so a test can tell a change that was
  // stored from one that was only reported.
  WORD GroupOf(int i) {
    CAINFO agent;
    EXPECT_TRUE(GetClientAgentInfoByGUID(Guid(i).c_str(), &agent));
    return agent.wGroupID;
  }

  // Declared first and therefore destroyed last, after the dashboard, the thread and the client.
  roster_test::TempConsoleRoot root_;
  std::unique_ptr<Dashboard> dashboard_;
  std::thread thread_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServeTest, SummaryFiguresAreTheLibrarys) {
  StartServer(false);
  // The thresholds lie at zero, below, at and above the 72 hours where the first fixed band
  // starts. Server and library are asked with the same value each time.
  for (DWORD hours : {0u, 48u, 72u, 500u}) {
    const Json j = Get("/api/summary?hours=" + std::to_string(hours));
    CLIENTTABLESUMMARY s{};
    ASSERT_TRUE(GetClientTableSummary(&s, hours));
    const Json& t = j["clients"];
    EXPECT_EQ(j["hours"], hours);
    EXPECT_EQ(t["total"], V(s.dwTotalClients));
    EXPECT_EQ(t["connected"], V(s.dwConnectedClients));
    EXPECT_EQ(t["upToDate"], V(s.dwUpToDateClients));
    EXPECT_EQ(t["outdated72To186Hours"], V(s.dwOutdated72To186));
    EXPECT_EQ(t["outdated186To360Hours"], V(s.dwOutdated186To360));
    EXPECT_EQ(t["outdated360HoursOrMore"], V(s.dwOutdated360Plus));
    EXPECT_EQ(t["disconnected"], V(s.dwDisconnectedClients));
    size_t n = 0;
    // The list and the JSON array must agree in order as well as in length. The ASSERT comes
    // before the indexing because reading a const JSON array past its end is undefined, and the
    // check after the loop catches an array that is longer than the list.
    for (const DISCONNECTEDCLIENTINFO* node = s.pDisconnectedList; node; node = node->pNext, ++n) {
      ASSERT_LT(n, j["disconnectedClients"].size());
      EXPECT_EQ(j["disconnectedClients"][n]["guid"], node->szClientGUID);
    }
    EXPECT_EQ(n, j["disconnectedClients"].size());
    // Frees what the library allocated for the list, so it has to follow the loop that walks the
    // nodes.
    ReleaseClientTableSummary(&s);

    CLIENTTABLESUMMARYEX ex{};
    DWORD error = 0;
    ASSERT_TRUE(GetClientTableSummaryEx(&ex, hours, &error)) << error;
    EXPECT_EQ(j["dashboard"]["all"], V(ex.dwDashboardA));
    EXPECT_EQ(j["dashboard"]["upToDate"], V(ex.dwUpToDateClients));
    EXPECT_EQ(j["dashboard"]["outdated"], V(ex.dwOutdatedClients));
    EXPECT_EQ(j["dashboard"]["inactive"], V(ex.dwDashboardD));
  }
  // The seeded spread, so that the comparison above compares something.
  const Json t = Get("/api/summary?hours=72")["clients"];
  EXPECT_EQ(t["total"], kClients);
  EXPECT_EQ(t["connected"], kClients / 2);
  EXPECT_EQ(t["upToDate"], kClients / 4);
  EXPECT_EQ(t["outdated360HoursOrMore"], kClients / 4);
}

// Viewers share one computation of a threshold's figures until the
// database changes, and a change is taken up no sooner than the interval.
TEST_F(ServeTest, TheSummaryIsComputedOncePerChangeOfTheDatabase) {
  // The answers carry a computation number. The test takes one as `n` and reads from later numbers
  // whether figures were computed again or served from an earlier computation.
  ServeOptions o;
  // With no interval a change in the database shows up in the very next request.
  o.summaryInterval = std::chrono::milliseconds(0);
  StartServer(false, o);
  const Json first = Get("/api/summary");
  ASSERT_TRUE(first["computation"].is_number()) << first.dump();
  const uint64_t n = first["computation"];
  std::vector<std::thread> viewers;
  // One slot for each of 4 viewers times 3 requests. Viewer v writes only slots v * 3 to v * 3 +
  // 2, so the threads share the vector without a lock.
  std::vector<Json> seen(12);
  for (size_t v = 0; v < 4; ++v) {
    // `v` is captured by value since the loop changes it while the threads run; the rest is shared
    // by reference and outlives them through the join below.
    viewers.emplace_back([&, v] {
      httplib::Client client("127.0.0.1", port_);
      for (size_t i = 0; i < 3; ++i) {
        const httplib::Result res = client.Get("/api/summary");
        // A request without an answer leaves its slot null, and the comparison after the join
        // reports that on the test's own thread.
        if (res) seen[v * 3 + i] = Json::parse(res->body);
      }
    });
  }
  for (std::thread& t : viewers) t.join();
  // Equal as a whole, the computation number included: twelve requests from four connections
  // caused no new computation.
  for (const Json& j : seen) EXPECT_EQ(j, first);
  // Figures are kept per threshold. Asking for 48 hours computes once, giving n + 1, and does not
  // displace the default threshold's figures, which are still number n on the next line.
  EXPECT_EQ(Get("/api/summary?hours=48")["computation"], n + 1);  // its own figures
  EXPECT_EQ(Get("/api/summary")["computation"], n);

  CLIENTTABLEREC rec = summary_test::Client(Guid(90), CT_AV_CLIENT, 0, true, kHour, 90);
  ASSERT_TRUE(AddClientTableRecByGUID(Guid(90).c_str(), &rec));
  Json j = Get("/api/summary");
  // The added client costs exactly one computation, and the repeated request two lines on still
  // shows the same number.
  EXPECT_EQ(j["computation"], n + 2);
  EXPECT_EQ(j["clients"]["total"], kClients + 1);
  EXPECT_EQ(Get("/api/summary")["computation"], n + 2);
  StopServer();

  // Within the interval a change waits.
  o.summaryInterval = std::chrono::hours(1);
  StartServer(false, o);
  // The new server has nothing computed yet, so this request reads the database as it is now. The
  // client added next must then stay out of sight for the hour.
  j = Get("/api/summary");
  rec = summary_test::Client(Guid(91), CT_AV_CLIENT, 0, true, kHour, 91);
  ASSERT_TRUE(AddClientTableRecByGUID(Guid(91).c_str(), &rec));
  // Comparing whole answers shows that neither the total nor the computation number moved.
  EXPECT_EQ(Get("/api/summary"), j);
}

TEST_F(ServeTest, HealthFiguresAreTheLibrarys) {
  StartServer(false);
  for (DWORD hours : {0u, 72u, 500u}) {
    const Json j = Get("/api/health?hours=" + std::to_string(hours));
    HEALTHSUMMARY h{};
    ASSERT_TRUE(GetORVHealthSummary(&h, hours));
    // The figures are copied out of the library's struct by V, since the gtest comparisons cannot
    // bind a reference to a packed field.
    EXPECT_EQ(j["machines"], V(h.dwTotalMachines));
    EXPECT_EQ(j["managedClients"]["percent"], V(h.bManagedPercent));
    EXPECT_EQ(j["managedClients"]["count"], V(h.dwManagedClients));
    EXPECT_EQ(j["outdatedProtectedClients"], V(h.wOutdatedClients));
    EXPECT_EQ(j["newDetections"]["count"], V(h.dwReportCount));
    EXPECT_EQ(j["newDetections"]["percent"], V(h.bReportPercent));
    EXPECT_EQ(j["affectedLast24Hours"]["count"], V(h.dwAffectedLast24Hours));
    EXPECT_EQ(j["anyDetection"]["count"], V(h.dwReportExCount));
    EXPECT_EQ(j["securityProtection"]["count"], V(h.dwProtectionCount));
    EXPECT_EQ(j["virusDatabaseAgeDays"], V(h.wVirusDbAgeDays));
    EXPECT_EQ(j["saturated"], Json::array());  // no figure at its ceiling
  }
  EXPECT_EQ(Get("/api/health?hours=72")["managedClients"]["count"], kClients);
  // 18 of 24: the ages of 80, 200 and 400 hours are past the threshold of 72, only the 1 hour
  // clients are not.
  EXPECT_EQ(Get("/api/health?hours=72")["outdatedProtectedClients"], kClients * 3 / 4);
}

// Each bar of the charts links to a list whose total is the bar's figure:
// the signature ages and the out-of-date count at each threshold, the
// health panel's client counts, each OS.
TEST_F(ServeTest, EveryBarsListCountsWhatTheBarCounts) {
  StartServer(false);
  // Asks for one row but reads "total", which counts every match and not the page. An empty query
  // leaves a trailing "&", which the server accepts.
  const auto total = [&](const std::string& query) {
    return Get("/api/clients?limit=1&" + query)["total"].get<uint64_t>();
  };
  // 100 and 200 lie inside the fixed bands, 0 below them and 500 above. This is where a list and a
  // bar that treat the threshold differently would drift apart.
  for (DWORD hours : {0u, 48u, 72u, 100u, 200u, 500u}) {
    const std::string h = "&hours=" + std::to_string(hours);
    const Json summary = Get("/api/summary?hours=" + std::to_string(hours));
    const Json& t = summary["clients"];
    EXPECT_EQ(total("updated=upToDate" + h), t["upToDate"]) << hours;
    EXPECT_EQ(total("updated=72to186" + h), t["outdated72To186Hours"]) << hours;
    EXPECT_EQ(total("updated=186to360" + h), t["outdated186To360Hours"]) << hours;
    EXPECT_EQ(total("updated=360plus" + h), t["outdated360HoursOrMore"]) << hours;
    const Json health = Get("/api/health?hours=" + std::to_string(hours));
    EXPECT_EQ(total("updated=outdated" + h), health["outdatedProtectedClients"]) << hours;
    const Json& ex = summary["dashboard"];
    // The protected clients are those up to date plus those out of date, so this list has to match
    // the sum of two figures rather than one.
    EXPECT_EQ(total("updated=protected" + h),
              ex["upToDate"].get<uint64_t>() + ex["outdated"].get<uint64_t>());
  }
  const Json health = Get("/api/health");
  EXPECT_EQ(total("detections=new"), health["newDetections"]["count"]);
  EXPECT_EQ(total("detections=any"), health["anyDetection"]["count"]);
  EXPECT_EQ(total("detections=affected"), health["affectedLast24Hours"]["count"]);
  EXPECT_EQ(total("protection=security"), health["securityProtection"]["count"]);
  EXPECT_EQ(total(""), health["managedClients"]["count"]);
  const Json systems = Get("/api/os")["systems"];
  // Also makes sure that the loop below has something to compare.
  ASSERT_EQ(systems.size(), 3u);
  for (const Json& o : systems) {
    // The names contain spaces and a dot, so they are encoded: "Ubuntu 22.04" is sent as
    // "Ubuntu%2022%2E04".
    EXPECT_EQ(total("os=" + Encoded(o["os"].get<std::string>())), o["clients"]) << o.dump();
  }
  // What the seeding spreads, so that the comparisons above compare something.
  EXPECT_EQ(health["newDetections"]["count"], 5);
  EXPECT_EQ(health["affectedLast24Hours"]["count"], 1);  // client 0, the only one seen within a day
  EXPECT_EQ(total("updated=72to186&hours=72"), kClients / 4);
  // Filters combine with the others, and bad values are refused.
  EXPECT_EQ(total("os=Windows%2010&detections=new"), 2);                   // 0 and 15
  EXPECT_EQ(total("os=Windows%2010&detections=new&status=connected"), 1);  // 0
  // The os filter takes the whole name. "Windows" begins two of the seeded names and matches
  // neither.
  EXPECT_EQ(total("os=Windows"), 0);
  for (const char* bad : {"updated=soon", "detections=old", "protection=none",
                          "updated=upToDate&hours=x", "hours=72"}) {
    // The last entry has a valid number, but hours without an updated filter has nothing to apply
    // to and is refused as well.
    EXPECT_EQ(Call("GET", std::string("/api/clients?") + bad).first, 400) << bad;
  }
}

TEST_F(ServeTest, PrunePreviewsByTheRuleAndPrunesOnlyWithTheToken) {
  // Client i was last seen i * 10 hours ago: above 100 hours, 11 to 23 go.
  const int kGoing = kClients - 11;
  // Previews work on a read-only server. The first half checks them, and that no request here
  // removes a client or writes an event.
  StartServer(false);
  Json j = Get("/api/prune?hours=100&dry_run=1");
  EXPECT_EQ(j["dryRun"], true);
  EXPECT_EQ(j["count"], kGoing);
  ASSERT_EQ(j["clients"].size(), static_cast<size_t>(kGoing));
  // Client 10, seen 100 hours ago, stays: the limit has to be exceeded in whole hours. That makes
  // 11 the first to go and 24 - 11 = 13 the count.
  EXPECT_EQ(j["clients"][0]["guid"], Guid(11));
  EXPECT_EQ(j["clients"][0]["inactiveHours"], 110);
  EXPECT_EQ(Get("/api/prune?hours=0")["count"], kClients - 1);  // client 0: just now
  auto [status, body] = Call("GET", "/api/prune?hours=100&dry_run=0");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["error"], "a prune that removes clients is a POST");
  std::tie(status, body) = Call("GET", "/api/prune");
  EXPECT_EQ(body["error"], "hours is required");
  // The right token does not help on a server started read-only; the refusal is the same 403.
  std::tie(status, body) = Call("POST", "/api/prune?hours=100", {{"X-Roster-Token", kToken}});
  EXPECT_EQ(status, 403);
  EXPECT_EQ(Get("/api/summary")["clients"]["total"], kClients);
  EXPECT_EQ(Get("/api/events")["count"], 0);
  StopServer();

  // The second server works on the same database, so the preview kept in `j` can be compared with
  // what the real prune reports.
  StartServer(true);
  std::tie(status, body) = Call("POST", "/api/prune?hours=100");
  EXPECT_EQ(status, 403);
  EXPECT_EQ(Get("/api/summary")["clients"]["total"], kClients);
  std::tie(status, body) = Call("POST", "/api/prune?hours=100", {{"X-Roster-Token", kToken}});
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["dryRun"], false);
  EXPECT_EQ(body["count"], kGoing);
  // Taken before `j` is reused for the events below.
  Json preview = j["clients"];
  for (Json& row : preview) row["inactiveHours"] = nullptr;  // the callback has the record only
  EXPECT_EQ(body["clients"], preview);
  // Clients 0 to 10 are left.
  EXPECT_EQ(Get("/api/summary")["clients"]["total"], 11);
  EXPECT_EQ(Get("/api/prune?hours=100")["count"], 0);

  // One event per removed client, newest first.
  j = Get("/api/events");
  EXPECT_EQ(j["count"], kGoing);
  ASSERT_EQ(j["events"].size(), static_cast<size_t>(kGoing));
  // The clients go in the order 11 to 23, so the newest event names beta-23. The 4 days follow
  // from the limit of 100 hours (100 / 24, whole days), not from the 230 hours this client was
  // away.
  EXPECT_EQ(j["events"][0]["text"],
            "Client \u2018beta-23\u2019 is inactive for 4 days and has been removed.");
  EXPECT_EQ(j["events"][0]["type"]["value"], 1);
  EXPECT_EQ(j["more"], false);
  Json two = Get("/api/events?limit=2");  // the reading stops past the limit
  EXPECT_EQ(two["count"], 2);
  EXPECT_EQ(two["more"], true);
  EXPECT_EQ(two["events"][1]["text"],
            "Client \u2018beta-22\u2019 is inactive for 4 days and has been removed.");
  // The removal may cross a second: `since` the oldest entry takes them all.
  // Times are RFC 3339 UTC text, in order as text.
  EXPECT_EQ(j["events"][0]["type"]["name"], "inactive client removed");
  const std::string newestText = j["events"][0]["time"];
  const std::string oldestText = j["events"][kGoing - 1]["time"];
  const int64_t newest = UtcSeconds(newestText);
  const int64_t oldest = UtcSeconds(oldestText);
  // Formatting the parsed seconds has to give back the same text, so the two conversions are
  // inverse to each other.
  EXPECT_EQ(rosterctl::UtcText(oldest), oldestText);
  EXPECT_EQ(Get("/api/events?since=" + std::to_string(newest + 3600))["count"], 0);
  // `since` includes its own second. Given the oldest entry's time it returns all 13, and it takes
  // the text form as well as the seconds used just above.
  EXPECT_EQ(Get("/api/events?since=" + oldestText)["count"], kGoing);
  // One second later the expected count depends on the run: 0 if every removal fell into one
  // second, more if the prune crossed into the next. It is therefore counted from the events read
  // earlier.
  EXPECT_EQ(
      Get("/api/events?since=" + std::to_string(oldest + 1))["count"],
      static_cast<int>(std::count_if(j["events"].begin(), j["events"].end(), [&](const Json& e) {
        return e["time"].get<std::string>() > oldestText;
      })));
  std::tie(status, body) = Call("GET", "/api/events?since=yesterday");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["error"], "since takes a time as 2026-12-24T15:10:49Z or seconds since 1970");
}

TEST_F(ServeTest, ClientListPagesSearchesFiltersAndSorts) {
  StartServer(false);
  // Rows 20 to 23 are left after the offset, so the page has 4 entries though 10 were allowed,
  // while the total still counts all 24.
  Json j = Get("/api/clients?offset=20&limit=10");
  EXPECT_EQ(j["total"], kClients);
  ASSERT_EQ(j["clients"].size(), 4u);
  EXPECT_EQ(j["clients"][0]["guid"], Guid(20));
  j = Get("/api/clients?order=desc&limit=2");
  ASSERT_EQ(j["clients"].size(), 2u);
  EXPECT_EQ(j["clients"][0]["guid"], Guid(kClients - 1));
  EXPECT_EQ(j["clients"][1]["guid"], Guid(kClients - 2));
  // An offset equal to the total is an empty page with status 200, not an error.
  EXPECT_EQ(Get("/api/clients?offset=24")["clients"].size(), 0u);

  // Search narrows (name in any case, GUID, IP), filters combine.
  EXPECT_EQ(Get("/api/clients?q=ALPHA")["total"], 8);
  // One match only because the alpha names end at 7: there is no alpha-10 for the search to find
  // as well.
  EXPECT_EQ(Get("/api/clients?q=alpha-1")["total"], 1);
  EXPECT_EQ(Get("/api/clients?q=" + Encoded(Guid(5)))["total"], 1);
  EXPECT_EQ(Get("/api/clients?q=nobody")["total"], 0);
  EXPECT_EQ(Get("/api/clients?group=1")["total"], kClients / 3);
  EXPECT_EQ(Get("/api/clients?status=connected")["total"], kClients / 2);
  EXPECT_EQ(Get("/api/clients?status=disconnected&q=alpha")["total"], 4);
  // Of the four matches 0, 6, 12 and 18 the offset skips the first, and the limit takes 6 and 12.
  j = Get("/api/clients?group=1&status=connected&limit=2&offset=1");
  EXPECT_EQ(j["total"], 4);  // 0, 6, 12, 18
  ASSERT_EQ(j["clients"].size(), 2u);
  EXPECT_EQ(j["clients"][0]["guid"], Guid(6));

  // Sorted over every match, then paged.
  j = Get("/api/clients?sort=name&order=desc&limit=1");
  // Compared as plain text beta-9 would come last, ahead of beta-23.
  EXPECT_EQ(j["clients"][0]["computerName"], "beta-23");  // numbers compare as numbers
  j = Get("/api/clients?sort=lastConnection&limit=1");
  EXPECT_EQ(j["clients"][0]["guid"], Guid(kClients - 1));  // the oldest
  j = Get("/api/clients?sort=name&q=alpha&offset=7");
  EXPECT_EQ(j["clients"][0]["computerName"], "alpha-7");
}

// The readable form, and the byte-exact one for a download.
TEST_F(ServeTest, ClientRecordInBothForms) {
  StartServer(false);
  CLIENTTABLEREC rec;
  ASSERT_TRUE(GetClientTableRecByGUID(Guid(3).c_str(), &rec));
  // The expected value is built by calling the same formatter on the record read from the
  // database. The test thus covers the routing and the lookup, not the format itself.
  EXPECT_EQ(Get("/api/clients/" + Encoded(Guid(3))), rosterctl::ClientJson(rec));
  EXPECT_EQ(Get("/api/clients/" + Encoded(Guid(3)) + "/record"), rosterctl::RecordToJson(rec));
  auto [status, body] = Call("GET", "/api/clients/%7Bnobody%7D");
  EXPECT_EQ(status, 404);
  EXPECT_EQ(body["error"], "no client {nobody}");
}

// Only a client that is not there is a 404: a database that cannot be
// read is the server's failure, with the database's error.
TEST_F(ServeTest, AnUnreadableDatabaseIsNoMissingClient) {
  StartServer(true);
  // The console now names another folder, whose file is not a database.
  const std::string other = root_.File("other/");
  std::filesystem::create_directories(other + "config");
  // 8 KiB of one letter, which no database file starts with. The stream is a temporary and is
  // closed at the end of the statement, so the bytes are in the file before the next request.
  std::ofstream(other + "config/clientdb.db", std::ios::binary) << std::string(8192, 'j');
  // The server runs in this process, so changing the variable here also changes which console the
  // running server reads.
  setenv("ROSTER_CONSOLE_ROOT", other.c_str(), 1);
  const std::string why = "client " + Guid(3) +
                          " cannot be read (database error 14: the file is not a database, or a "
                          "damaged one)";
  auto [status, body] = Call("GET", "/api/clients/" + Encoded(Guid(3)));
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body["error"], why);
  // The move has to look the client up first and must report the same failure. A wrong answer here
  // would be a 404 for a client that may well exist.
  std::tie(status, body) = Call("POST", "/api/clients/" + Encoded(Guid(3)) + "/move?group=1",
                                {{"X-Roster-Token", kToken}});
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body["error"], why);
  // Points back to the fixture's own root, since the variable belongs to the process and outlasts
  // this test's body.
  setenv("ROSTER_CONSOLE_ROOT", root_.File("").c_str(), 1);
}

TEST_F(ServeTest, BadRequestsAreRefusedWithOneLineOfJson) {
  StartServer(false);
  // Rows that leave out the last field expect no Allow header. In the 405 rows the error text
  // names the methods to use, while the header also lists HEAD wherever GET is taken.
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* error;
    const char* allow = "";
  } kCases[] = {
      {"GET", "/api/summary?hours=-1", 400, "hours takes a whole number from 0 to 1000000"},
      {"GET", "/api/summary?hours=1000001", 400, "hours takes a whole number from 0 to 1000000"},
      {"GET", "/api/summary?hours=0x10", 400, "hours takes a whole number from 0 to 1000000"},
      {"GET", "/api/summary?hours=99999999999999999999", 400,
       "hours takes a whole number from 0 to 1000000"},
      {"GET", "/api/summary?hours=1&hours=2", 400, "parameter given twice: hours"},
      {"GET", "/api/summary?hour=1", 400, "unknown parameter: hour"},
      {"GET", "/api/clients?limit=0", 400, "limit takes a whole number from 1 to 500"},
      {"GET", "/api/clients?limit=501", 400, "limit takes a whole number from 1 to 500"},
      {"GET", "/api/clients?group=65536", 400, "group takes a whole number from 0 to 65535"},
      {"GET", "/api/clients?status=asleep", 400,
       "status takes connected, disconnected or a nonzero bit mask"},
      {"GET", "/api/clients?sort=colour", 400,
       "sort takes one of: position, name, guid, ip, group, status, os, lastConnection"},
      {"GET", "/api/clients?q=%FF", 400, "q is not UTF-8"},
      // A name is shown only as far as it is UTF-8; no byte of it can fail the answer.
      {"GET", "/api/summary?%FF=1", 400, "unknown parameter (its name is not UTF-8)"},
      {"GET", "/api/summary?%C3=1&hours=1", 400, "unknown parameter (its name is not UTF-8)"},
      {"GET", "/api/summary?aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa%C3%A9%C3%A9=1", 400,
       "unknown parameter: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"GET", "/api/summary?caf%C3%A9=1", 400, "unknown parameter: caf\u00e9"},
      {"GET", "/api/clients/%7Ba%20b%7D", 400, "not a GUID (1 to 39 printable characters)"},
      {"GET", "/api/clients/0123456789012345678901234567890123456789", 400,
       "not a GUID (1 to 39 printable characters)"},
      {"GET", "/api/nothing", 404, "no such page"},
      {"GET", "/../../etc/passwd", 404, "no such page"},
      {"DELETE", "/api/nothing", 404, "no such page"},
      // A known path with a method it does not take, and the ones it takes.
      {"POST", "/api/summary", 405, "this path takes GET", "GET, HEAD"},
      {"GET", "/api/clients/x/move?group=0", 405, "this path takes POST", "POST"},
      {"DELETE", "/api/clients", 405, "this path takes GET", "GET, HEAD"},
      {"DELETE", "/api/clients/x", 405, "this path takes GET", "GET, HEAD"},
      {"PUT", "/api/prune", 405, "this path takes GET or POST", "GET, HEAD, POST"},
      {"PATCH", "/api/groups/1/policy", 405, "this path takes POST", "POST"},
      {"OPTIONS", "/api/summary", 405, "this path takes GET", "GET, HEAD"},
      {"POST", "/metrics", 405, "this path takes GET", "GET, HEAD"},
      {"DELETE", "/", 405, "this path takes GET", "GET, HEAD"},
  };
  // Each row runs against the same server, so an answer that damaged the connection or the server
  // would show in the rows after it.
  for (const auto& c : kCases) {
    std::string allow;
    auto [status, body] = Call(c.method, c.path, {}, &allow);
    EXPECT_EQ(status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(body["error"], c.error) << c.method << " " << c.path;
    EXPECT_EQ(allow, c.allow) << c.method << " " << c.path;
  }
  const std::string longSearch(300, 'a');
  auto [status, body] = Call("GET", "/api/clients?q=" + longSearch);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["error"], "q is longer than 256 bytes");

  // A body beyond the bound is not read.
  const httplib::Result big = client_->Post("/api/summary", std::string(8192, 'x'), "text/plain");
  ASSERT_TRUE(big);
  // 8192 bytes are over the bound. The same POST without a body is a 405 in the table above, so
  // the size is judged before the method.
  EXPECT_EQ(big->status, 413);
}

// A body is bounded whether its length is given or not, and a change's
// token is looked at before its body is read.
TEST_F(ServeTest, BodiesBeyondTheBoundAreRefusedBeforeTheyAreRead) {
  StartServer(true);
  // `headers` has to hold complete lines, each with its CRLF, because the blank line is added
  // here. The result of Send is not checked: the server may refuse and close while the body is
  // still on its way.
  const auto post = [this](const std::string& path, const std::string& headers,
                           const std::string& body) {
    RawConnection c(port_);
    EXPECT_TRUE(c.connected());
    c.Send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body);
    return c.Receive(std::chrono::seconds(10));
  };
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  const std::string token = std::string("X-Roster-Token: ") + kToken + "\r\n";
  const std::string kib(1024, 'x');
  // Chunk sizes are hexadecimal: 400 is 1024, the length of `kib`. Eight of these make 8192 bytes.
  const std::string chunk = "400\r\n" + kib + "\r\n";
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += chunk;

  // 8 KiB in chunks, with the token or without: refused, nothing pruned.
  for (const std::string& headers : {chunked, chunked + token}) {
    // hours=0 is chosen because it would remove nearly every client if the request got through,
    // and the total checked further down would show it.
    const std::string res = post("/api/prune?hours=0", headers, eight + "0\r\n\r\n");
    EXPECT_EQ(StatusOf(res), 413) << res;
    EXPECT_EQ(BodyOf(res)["error"], "request too large");
  }
  // Refused as soon as the bound is passed: the rest never has to come.
  std::string res = post("/api/prune?hours=0", chunked, eight);
  // The body has no closing zero chunk, so the request is never complete. The answer comes anyway
  // because 8 KiB have passed the bound.
  EXPECT_EQ(StatusOf(res), 413) << res;
  // Announces 1 GiB and sends 1 KiB; the announced length alone is enough for the refusal.
  res = post("/api/prune?hours=0", "Content-Length: 1073741824\r\n", kib);
  EXPECT_EQ(StatusOf(res), 413) << res;
  EXPECT_EQ(Get("/api/summary")["clients"]["total"], kClients);

  // Within the bound, chunked or not: the token decides.
  const std::string small = "400\r\n" + kib + "\r\n0\r\n\r\n";
  // No client is 100000 hours old, the oldest being at 230. Where the token lets the prune run it
  // removes nobody, and the cases below stay independent of each other.
  res = post("/api/prune?hours=100000", chunked, small);
  EXPECT_EQ(StatusOf(res), 403) << res;
  res = post("/api/prune?hours=100000", chunked + token, small);
  EXPECT_EQ(StatusOf(res), 200) << res;
  EXPECT_EQ(BodyOf(res)["count"], 0);
  res = post("/api/prune?hours=100000", "Content-Length: 1024\r\n" + token, kib);
  EXPECT_EQ(StatusOf(res), 200) << res;
  // The transfer coding is refused with 501 even though the token is right.
  res = post("/api/prune?hours=100000", "Transfer-Encoding: gzip\r\n" + token, "");
  EXPECT_EQ(StatusOf(res), 501) << res;

  // A bare LF hides no header from the gate: the body behind it is never
  // read as one the gate checked.
  res = post("/api/prune?hours=0", "X: a\nTransfer-Encoding: chunked\r\n" + token, eight);
  EXPECT_EQ(StatusOf(res), 400) << res;
  EXPECT_EQ(Get("/api/summary")["clients"]["total"], kClients);
  // No length and no chunks: no body, answered at once (not after a wait).
  const auto start = std::chrono::steady_clock::now();
  res = post("/api/prune?hours=100000", token, "");
  EXPECT_EQ(StatusOf(res), 200) << res;
  // The connection must also be closed within that time, because Receive returns only on the close
  // or after its 10 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  res = post("/api/prune?hours=100000", "", "");
  EXPECT_EQ(StatusOf(res), 403) << res;
  // Urgent data in the head ends the request, not the poller's rest.
  RawConnection urgent(port_);
  urgent.Send("GET /api/info HTTP/1.1\r\nHo");
  // Gives the server time to read the first part, so that the urgent byte arrives in the middle of
  // the head.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  send(urgent.fd(), "!", 1, MSG_OOB | MSG_NOSIGNAL);
  urgent.Send("st: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(StatusOf(urgent.Receive(std::chrono::seconds(5))), 400);
}

// A name that resolves to this server but is not its own (DNS rebinding)
// gets no answer of it.
TEST_F(ServeTest, AForeignHostIsMisdirected) {
  ServeOptions o;
  // Adds one name to those the server answers to by itself, for the last host in the list of
  // accepted ones below.
  o.allowHosts = {"console.lab"};
  StartServer(false, o);
  for (const char* path : {"/", "/api/summary", "/api/clients"}) {
    const httplib::Result res = client_->Get(path, {{"Host", "attacker.example"}});
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 421) << path;
    EXPECT_EQ(Json::parse(res->body)["error"],
              "the Host header names no address of this server (see serve --allow-host)");
    // The refusal must not carry any of the figures or the client list that the path would return.
    EXPECT_EQ(res->body.find("\"clients\""), std::string::npos);
  }
  const std::string port = ":" + std::to_string(port_);
  // The port may be missing, the case of a name does not matter, and a trailing dot is accepted.
  for (const std::string& host :
       std::vector<std::string>{"127.0.0.1" + port, "127.0.0.1", "localhost" + port, "LocalHost.",
                                "console.lab" + port}) {
    const httplib::Result res = client_->Get("/api/summary", {{"Host", host}});
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 200) << host;
  }
  // A name cut by a NUL is not its first part.
  for (const char* host : {"127.0.0.1%00.evil.example", "localhost%00evil"}) {
    // A raw connection sends the host as typed: "%00" goes out as three characters. The part
    // before it is an accepted name, so an answer of 200 would mean the value was decoded and cut
    // there.
    RawConnection raw(port_);
    raw.Send(std::string("GET /api/info HTTP/1.1\r\nHost: ") + host + "\r\n\r\n");
    EXPECT_EQ(StatusOf(raw.Receive(std::chrono::seconds(10))), 421) << host;
  }
  // None at all (HTTP/1.0 needs none): refused too.
  RawConnection c(port_);
  c.Send("GET /api/summary HTTP/1.0\r\n\r\n");
  // StatusOf reads only "HTTP/1.1" status lines, so the answer to this 1.0 request has to start
  // with one too.
  EXPECT_EQ(StatusOf(c.Receive(std::chrono::seconds(10))), 421);
}

// Clients that send their requests a byte at a time hold no worker: more
// of them than there are workers, and the server still answers.
TEST_F(ServeTest, SlowClientsDoNotStopTheServer) {
  ServeOptions o;
  o.limits.workers = 2;
  // Long enough that the slow requests are still pending while the ordinary one below is made, and
  // short enough that the test can wait for their refusal.
  o.limits.requestDeadline = std::chrono::seconds(3);
  StartServer(false, o);
  // More than workers, and more than the HTTP library's own pool would
  // have; each from its own address, below the cap of one address.
  const unsigned slowCount = std::max(8u, std::thread::hardware_concurrency()) + 2;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (unsigned i = 0; i < slowCount; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    slow.push_back(std::make_unique<RawConnection>(port_, from.c_str()));
    ASSERT_TRUE(slow.back()->connected()) << from;
    slow.back()->Send("GET /api/summary HTTP/1.1\r\n");
  }
  for (int round = 0; round < 3; ++round) {
    // Each X lengthens an unfinished header name. The bytes keep the connection active without
    // completing the request, so the deadline has to count from the start and not from the last
    // byte.
    for (auto& c : slow) c->Send("X");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Three rounds of 200 ms plus these 2 s come to 2.6 s, within the deadline of 3 s. An answer in
  // that time cannot come from the slow requests having been dropped first.
  client_->set_read_timeout(std::chrono::seconds(2));
  const httplib::Result res = client_->Get("/api/summary");
  ASSERT_TRUE(res) << "no answer while slow clients are connected";
  EXPECT_EQ(res->status, 200);
  // Their requests do not come whole in time: each is answered and closed.
  for (auto& c : slow) {
    const std::string answer = c->Receive(std::chrono::seconds(10));
    // The refusal is a whole HTTP answer with a JSON body, followed by the close that ends
    // Receive.
    EXPECT_EQ(StatusOf(answer), 408) << answer;
    EXPECT_EQ(BodyOf(answer)["error"], "the request did not arrive in time");
  }
}

TEST_F(ServeTest, ConnectionsAreCappedPerAddressAndInAll) {
  ServeOptions o;
  o.limits.maxPerPeer = 3;
  o.limits.maxConnections = 5;
  StartServer(false, o);
  std::vector<std::unique_ptr<RawConnection>> idle;
  // Each connection is kept in `idle`, since destroying it would free its place. The returned
  // pointer stays valid when the vector grows, because only the unique_ptr moves and not the
  // connection.
  const auto open = [&](const char* from) {
    idle.push_back(std::make_unique<RawConnection>(port_, from));
    EXPECT_TRUE(idle.back()->connected()) << from;
    return idle.back().get();
  };
  for (int i = 0; i < 3; ++i) open("127.0.2.1");
  // No request is sent: the fourth connection from one address is answered as soon as it is
  // accepted.
  std::string answer = open("127.0.2.1")->Receive(std::chrono::seconds(10));
  EXPECT_EQ(StatusOf(answer), 503) << answer;
  EXPECT_EQ(BodyOf(answer)["error"], "too many connections from this address");
  open("127.0.2.2");
  open("127.0.2.3");
  answer = open("127.0.2.4")->Receive(std::chrono::seconds(10));
  EXPECT_EQ(StatusOf(answer), 503) << answer;
  EXPECT_EQ(BodyOf(answer)["error"], "too many connections");
  // A place given back is taken again.
  idle.clear();
  // The server learns of the closed connections on its own thread, so it gets a moment before the
  // next request needs a place.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Get("/api/summary")["clients"]["total"], kClients);
}

TEST_F(ServeTest, ChangesAreRefusedWhenReadOnlyAndWithoutTheToken) {
  const std::string move = "/api/clients/" + Encoded(Guid(1)) + "/move?group=1";
  StartServer(false);
  auto [status, body] = Call("POST", move, {{"X-Roster-Token", kToken}});
  EXPECT_EQ(status, 403);
  EXPECT_EQ(body["error"], "read-only: the server was started without --allow-changes");
  // Client 1 is seeded in group 0, and the stored record shows that it is still there.
  EXPECT_EQ(GroupOf(1), 0);
  EXPECT_EQ(Get("/api/info")["allowChanges"], false);
  StopServer();

  StartServer(true);
  EXPECT_EQ(Get("/api/info")["allowChanges"], true);
  // Only the last of 64 digits differs, so a comparison that stops early would accept it.
  const std::string wrong = std::string(kToken).replace(63, 1, "0");
  for (const httplib::Headers& headers :
       {httplib::Headers{}, httplib::Headers{{"X-Roster-Token", wrong}},
        httplib::Headers{{"X-Roster-Token", "0123"}}}) {
    std::tie(status, body) = Call("POST", move, headers);
    EXPECT_EQ(status, 403);
    EXPECT_EQ(body["error"],
              "a change needs the token printed at start, in the X-Roster-Token header");
    EXPECT_EQ(GroupOf(1), 0);
  }
  // With the token: a bad parameter or an unknown group still changes nothing.
  std::tie(status, body) = Call("POST", move + "5", {{"X-Roster-Token", kToken}});
  // Appending a 5 turns group=1 into group=15. An unknown group in a parameter is a 400, while one
  // in the path, as in the policy test, is a 404.
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["error"], "no group 15");
  std::tie(status, body) = Call("POST", move, {{"X-Roster-Token", kToken}});
  EXPECT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["groupId"], 1);
  EXPECT_EQ(GroupOf(1), 1);
  // Cutting the final 1 and appending gives group=0&policy=9, which moves the client back and sets
  // a policy of its own in one request.
  std::tie(status, body) =
      Call("POST", move.substr(0, move.size() - 1) + "0&policy=9", {{"X-Roster-Token", kToken}});
  EXPECT_EQ(status, 200) << body.dump();
  CAINFO agent;
  ASSERT_TRUE(GetClientAgentInfoByGUID(Guid(1).c_str(), &agent));
  EXPECT_EQ(agent.wGroupID, 0);
  EXPECT_EQ(agent.wPolicyID, 9);
}

TEST_F(ServeTest, GroupPolicyMarksItsClientsAndIsStored) {
  StartServer(true);
  const httplib::Headers token{{"X-Roster-Token", kToken}};
  auto [status, body] = Call("POST", "/api/groups/1/policy?policy=8");
  EXPECT_EQ(status, 403);
  std::tie(status, body) = Call("POST", "/api/groups/9/policy?policy=8", token);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(body["error"], "no group 9");
  // The number in the path is held to the same range as a group parameter, and the error calls it
  // "id".
  std::tie(status, body) = Call("POST", "/api/groups/x/policy?policy=8", token);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["error"], "id takes a whole number from 0 to 65535");
  std::tie(status, body) = Call("POST", "/api/groups/1/policy", token);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["error"], "policy is required");

  std::tie(status, body) = Call("POST", "/api/groups/1/policy?policy=8", token);
  ASSERT_EQ(status, 200) << body.dump();
  // The whole body is compared, so an extra or missing field fails too. The previous policy 7
  // comes from the seeding.
  EXPECT_EQ(body, Json::parse(R"({"groupId": 1, "policyId": 8, "previousPolicyId": 7,
                                  "clientsMarked": true})"));
  GROUPDETAILS group{};
  DWORD error = 0;
  ASSERT_TRUE(DBGetGroupDetails(1, &group, &error));
  EXPECT_EQ(group.wPolicyID, 8);
  CAINFO agent;
  ASSERT_TRUE(GetClientAgentInfoByGUID(Guid(3).c_str(), &agent));  // in group 1
  // Only bit 0x8 is tested for the client in the group. The client outside it must keep the zero
  // it was seeded with.
  EXPECT_EQ(agent.dwfOfflineTask & 0x8, 0x8u);
  ASSERT_TRUE(GetClientAgentInfoByGUID(Guid(1).c_str(), &agent));  // in group 0
  EXPECT_EQ(agent.dwfOfflineTask, 0u);

  // The same policy again marks nobody.
  std::tie(status, body) = Call("POST", "/api/groups/1/policy?policy=8", token);
  EXPECT_EQ(body["clientsMarked"], false);
}

TEST_F(ServeTest, PageIsBuiltInAndFetchesNothingFromElsewhere) {
  StartServer(false);
  const httplib::Result page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const std::string policy = page->get_header_value("Content-Security-Policy");
  // The policy forbids every source by default and allows requests to the server's own origin,
  // which the page needs to reach the API.
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
  EXPECT_NE(page->body.find("<title>roster console dashboard</title>"), std::string::npos);
  // A plain text search of the page: one of these strings anywhere in it fails the test, even
  // inside a comment or a label.
  for (const char* outside : {"http://", "https://", "//cdn", "src=\"", "<link"}) {
    EXPECT_EQ(page->body.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(page->body.find("innerHTML"), std::string::npos);  // client texts go in as text
}

TEST(ServeToken, RandomHexComparedWhole) {
  const std::string a = rosterctl::serve::NewToken();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, rosterctl::serve::NewToken());
  EXPECT_TRUE(rosterctl::serve::SameToken(a, a));
  EXPECT_FALSE(rosterctl::serve::SameToken(a.substr(0, 63), a));
  // Two empty tokens do not match. A read-only server's token is empty, so a request with an empty
  // header must not pass as having the right one.
  EXPECT_FALSE(rosterctl::serve::SameToken("", ""));
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
    EXPECT_TRUE(rosterctl::serve::IsLoopback(host)) << host;
  }
  for (const char* host : {"0.0.0.0", "10.0.0.1", "::", "example.org"}) {
    EXPECT_FALSE(rosterctl::serve::IsLoopback(host)) << host;
  }
}

TEST(ServeHost, ListenAddressLocalhostAndTheAllowedNames) {
  const std::vector<std::string> allowed = {"Console.Lab"};
  const struct {
    const char* header;
    const char* listen;
    bool ok;
  } kCases[] = {
      {"127.0.0.1:8080", "127.0.0.1", true},
      {"localhost", "127.0.0.1", true},
      {"[::1]:8080", "::1", true},
      {"[0:0::1]", "::1", true},
      {"console.lab:80", "127.0.0.1", true},
      {"10.0.0.5:8080", "10.0.0.5", true},
      {"127.0.0.2:8080", "127.0.0.1", false},
      {"attacker.example", "127.0.0.1", false},
      {"localhost.attacker", "::1", false},
      {"", "127.0.0.1", false},
      {"::1", "::1", false},
      {"[::1", "::1", false},
      {"[::1]x", "::1", false},
      {":8080", "127.0.0.1", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(rosterctl::serve::HostAllowed(c.header, c.listen, allowed), c.ok) << c.header;
  }
}

// One address may hold every worker but one: with two workers, while a
// request of A's runs, A's next waits and B's is answered.
TEST(ServeGate, OneAddressLeavesAWorkerForTheOthers) {
  // The test accepts the connections itself and hands them to the gate, so it controls the order
  // in which they are admitted.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  socklen_t size = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  // The address was bound with port 0; this reads back the port the kernel chose.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const int port = ntohs(addr.sin_port);

  // Guards `started` and `release`, which the gate's workers and the test's thread share. These
  // are declared before the gate, whose handler refers to them, and so outlive it.
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> started;  // the peers whose request a worker took
  bool release = false;
  rosterctl::serve::GateLimits limits;
  // One address may hold all workers but one, which leaves a single worker for 127.0.3.1.
  limits.workers = 2;
  rosterctl::serve::Gate gate(
      limits,
      [&](int fd, size_t) {
        // The peer address is the only thing that tells the requests apart; it is the one
        // RawConnection bound before connecting.
        sockaddr_in peer{};
        socklen_t n = sizeof peer;
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::unique_lock<std::mutex> lock(mu);
        started.emplace_back(text);
        changed.notify_all();
        // Holds the worker until the test lets go. `release` stays true from then on, so the
        // second request of this address passes straight through.
        if (std::string(text) == "127.0.3.1") changed.wait(lock, [&] { return release; });
        // The handler has taken over the descriptor and closes it when done.
        close(fd);
      },
      "");
  // The count is checked under the lock before any waiting, so a start that was signalled earlier
  // is not missed. False after 10 seconds means the requests did not get that far.
  const auto waitFor = [&](size_t count) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return started.size() >= count; });
  };
  std::vector<std::unique_ptr<RawConnection>> clients;
  // The connection is stored in `clients` so that it stays open while the gate works on it.
  // accept4 blocks, but the connect has already succeeded, so a connection is waiting.
  const auto request = [&](const char* from) {
    clients.push_back(std::make_unique<RawConnection>(port, from));
    ASSERT_TRUE(clients.back()->connected());
    clients.back()->Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    gate.Admit(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  };
  request("127.0.3.1");
  // The first request must hold its worker before the others are sent, otherwise the order below
  // would be left to chance.
  ASSERT_TRUE(waitFor(1));
  request("127.0.3.1");
  request("127.0.3.2");
  ASSERT_TRUE(waitFor(2));
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(started, (std::vector<std::string>{"127.0.3.1", "127.0.3.2"}));
    release = true;
    changed.notify_all();
  }
  // Once the first handler returns, the waiting request gets its turn; it was held back, not
  // dropped.
  ASSERT_TRUE(waitFor(3));
  EXPECT_EQ(started.back(), "127.0.3.1");
  gate.Shutdown();
  close(listener);
}

// What the gate makes of a request's first bytes.
TEST(ServeGate, ARequestIsWholeOnlyWithItsBodyWithinTheBounds) {
  using rosterctl::serve::Arrival;
  const rosterctl::serve::GateLimits limits;
  // Ends after the Host line without the blank line, so that each case can add its own headers and
  // finish the head or leave it open.
  const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\n";
  const std::string kib(1024, 'x');
  // The size cases sit just past a bound of 4096 bytes: Content-Length 4097, a chunk of hex 1001
  // (4097), and four chunks of hex 400 followed by one byte. The twenty f digits exceed 64 bits
  // and must count as too large instead of wrapping to a small number. Two differing lengths, or a
  // length beside chunks, leave the body's end in doubt and are a 400.
  const struct {
    std::string bytes;
    Arrival::Kind kind;
    int status;
  } kCases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n", Arrival::kIncomplete, 0},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", Arrival::kWhole, 0},
      {head + "content-length: 3\r\n\r\nab", Arrival::kIncomplete, 0},
      {head + "Content-Length: 3\r\n\r\nabc", Arrival::kWhole, 0},
      {head + "Content-Length: 4097\r\n\r\n", Arrival::kRefused, 413},
      {head + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", Arrival::kRefused, 400},
      {head + "Content-Length: -1\r\n\r\n", Arrival::kRefused, 400},
      {head + "Content-Length : 3\r\n\r\nabc", Arrival::kRefused, 400},
      {head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", Arrival::kIncomplete, 0},
      {head + "Transfer-Encoding: Chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\n\r\n", Arrival::kWhole, 0},
      {head + "Transfer-Encoding: chunked\r\n\r\n0\r\nTrailer: t\r\n\r\n", Arrival::kWhole, 0},
      {head + "Transfer-Encoding: chunked\r\n\r\n1001\r\n", Arrival::kRefused, 413},
      {head + "Transfer-Encoding: chunked\r\n\r\n" + "400\r\n" + kib + "\r\n400\r\n" + kib +
           "\r\n400\r\n" + kib + "\r\n400\r\n" + kib + "\r\n1\r\n",
       Arrival::kRefused, 413},
      {head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n", Arrival::kRefused, 413},
      {head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", Arrival::kRefused, 400},
      {head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n", Arrival::kRefused, 400},
      {head + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", Arrival::kRefused, 400},
      {head + "Transfer-Encoding: gzip, chunked\r\n\r\n", Arrival::kRefused, 501},
      {"GET /" + std::string(20000, 'a'), Arrival::kRefused, 431},
  };
  for (const auto& c : kCases) {
    // A pure function of the bytes received so far, so the cases need no socket. Status is 0
    // unless the request is refused.
    const Arrival a = rosterctl::serve::ReadArrival(c.bytes, limits);
    EXPECT_EQ(a.kind, c.kind) << c.bytes.substr(0, 120);
    EXPECT_EQ(a.status, c.status) << c.bytes.substr(0, 120);
  }
}

// The program on `root` with `listen`; its pid and the port it printed
// (0 when it printed none), its stderr into `err` when given.
std::pair<pid_t, int> StartProgram(const roster_test::TempConsoleRoot& root, const char* listen,
                                   int* err = nullptr) {
  int out[2];
  int errPipe[2];
  if (pipe(out) != 0 || pipe(errPipe) != 0) return {-1, 0};
  // The child gets the write ends of both pipes as its stdout and stderr; the parent reads what it
  // prints.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(out[0]);
    close(errPipe[0]);
    // The argument list is variadic, so its end must be a null of pointer type, hence the cast.
    // execl returns only when it fails.
    execl(ROSTERCTL_PATH, ROSTERCTL_PATH, "--root", root.path().c_str(), "serve", "--listen",
          listen, "--allow-changes", static_cast<char*>(nullptr));
    // _exit leaves without running the exit handlers or flushing the buffers copied from the test
    // program. The early end shows in the parent as port 0.
    _exit(127);
  }
  // While the parent held a write end, its own reads would never see the end of the output, and a
  // program that fails to start would leave the loop below waiting.
  close(out[1]);
  close(errPipe[1]);
  // The caller who asks for stderr also has to close the descriptor.
  if (err != nullptr) {
    *err = errPipe[0];
  } else {
    close(errPipe[0]);
  }
  std::string printed;
  char buf[256];
  // Waits for two lines, the address and the token, because a pipe may deliver them in pieces. A
  // program that ends before that breaks the loop.
  while (std::count(printed.begin(), printed.end(), '\n') < 2) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    printed.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  const size_t at = printed.find("http://127.0.0.1:");
  EXPECT_TRUE(at == std::string::npos ||
              printed.find("(changes allowed)\nchange token: ") != std::string::npos)
      << printed;
  return {pid, at == std::string::npos ? 0 : std::stoi(printed.substr(at + 17))};
}

// Bounded: a program that does not end within 5 s fails the test.
int WaitProgram(pid_t pid) {
  int status = 0;
  // 100 tries with 50 ms between them make the 5 seconds.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  // Collects the killed child, so no zombie is left. The status then reports a signal, and a
  // caller's check for a normal exit fails as well.
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "the program did not end";
  return status;
}

// The program: it says where it listens, answers, and ends on SIGTERM.
TEST(ServeProgram, ListensOnLoopbackAndStopsOnSigterm) {
  roster_test::TempConsoleRoot root;
  const auto [pid, port] = StartProgram(root, "127.0.0.1:0");
  ASSERT_GT(pid, 0);
  ASSERT_NE(port, 0);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(20));
  const httplib::Result res = client.Get("/api/summary");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // This root has not been seeded, so the program answers with an empty table.
  EXPECT_EQ(Json::parse(res->body)["clients"]["total"], 0);

  kill(pid, SIGTERM);
  const int status = WaitProgram(pid);
  // The program has to end by itself with code 0. Being killed by the signal would not count as an
  // exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A second server on the port of the first is refused, even for another
// root: requests would be split between the two.
TEST(ServeProgram, APortInUseIsAnError) {
  roster_test::TempConsoleRoot root;
  const auto [first, port] = StartProgram(root, "127.0.0.1:0");
  ASSERT_GT(first, 0);
  ASSERT_NE(port, 0);
  int err = -1;
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  const auto [second, secondPort] = StartProgram(root, listen.c_str(), &err);
  // Should the second server start after all, it is told to stop, so that the failure is reported
  // by the checks below and not by the 5 second wait.
  if (secondPort != 0) kill(second, SIGTERM);
  const int status = WaitProgram(second);
  std::string said;
  char buf[256];
  // Reads up to the end of the pipe, which comes at once: the program has ended and the parent
  // closed its own write end in StartProgram.
  for (ssize_t n; (n = read(err, buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  close(err);
  EXPECT_EQ(secondPort, 0) << "both serve " << listen;
  EXPECT_TRUE(WIFEXITED(status));
  // Code 1 is a failure to run, as for a root that is not laid out; a malformed --listen value
  // gives 2.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(said, "rosterctl: cannot listen on " + listen + ": the port is in use\n");
  kill(first, SIGTERM);
  WaitProgram(first);
}

TEST(ServeProgram, BadListenAddressOrRootIsRefused) {
  roster_test::TempConsoleRoot root;
  const std::string bare = root.File("bare/");
  std::filesystem::create_directories(bare);
  // The address is valid, so only the root can be the reason. If the server did start, timeout
  // would end it after 10 seconds with 124, which is not the expected 1.
  const int refused = std::system(("timeout 10 " + std::string(ROSTERCTL_PATH) + " --root " + bare +
                                   " serve --listen 127.0.0.1:0 >/dev/null 2>&1")
                                      .c_str());
  EXPECT_EQ(WEXITSTATUS(refused), 1);  // not laid out: no server on it
  // No address before the port, an empty port, one above 65535, and a number with a letter behind
  // it.
  for (const char* listen : {"8080", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:80x"}) {
    const std::string command = std::string(ROSTERCTL_PATH) + " --root " + root.path() +
                                " serve --listen " + listen + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2) << listen;
  }
}

}  // namespace
