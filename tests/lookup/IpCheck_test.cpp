// "Get IP" and "Check IPs" on a real site table with a scripted resolver: the hosts asked, the
// addresses stored, the IPChanged flags, the messages; the concurrent walk against the plain one;
// a record another process has locked.
#include "lookup/IpCheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "lookup/LookupTestSupport.h"
#include "store/api/StoreTb.h"
#include "support/FakeUi.h"
#include "support/ScriptedResolver.h"

using namespace quellor;
using namespace quellor::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFinished = "message: Finished IP check";

bool Has(const std::vector<std::string>& calls, const std::string& line) {
  return std::find(calls.begin(), calls.end(), line) != calls.end();
}

// The closing message: "Finished IP check" and what the walk did.
bool IsFinished(const std::string& call) {
  return call.rfind(std::string(kFinished) + ": ", 0) == 0;
}
bool HasFinished(const std::vector<std::string>& calls) {
  return std::any_of(calls.begin(), calls.end(), IsFinished);
}

class IpCheckTest : public ::testing::Test {
 protected:
  std::shared_ptr<TScriptedResolver> resolver = std::make_shared<TScriptedResolver>();
  FakeUi ui;
  TLookupFolder folder;
};

// ---- Get IP -------------------------------------------------------------------------------------

struct GetIpCase {
  const char* name;
  std::string url;         // the site's Url
  std::string urlText;     // the text of the Url box (an edit not yet posted); empty: the Url
  std::string ip;          // stored IPAddr
  int ipChanged;           // stored IPChanged
  std::string answerHost;  // the host the script knows ...
  std::string answer;      // ... and its address
  std::vector<std::string> asked;
  std::vector<std::string> calls;
  std::string ipAfter;
};

TEST_F(IpCheckTest, GetIpCases) {
  const GetIpCase cases[] = {
      {"changed address is stored",
       "http://www.site.test/path",
       "",
       "10.0.0.1",
       0,
       "www.site.test",
       "10.0.0.2",
       {"www.site.test"},
       {"message: IP has changed!"},
       "10.0.0.2"},
      {"same address says nothing",
       "http://www.site.test/path",
       "",
       "10.0.0.1",
       -1,
       "www.site.test",
       "10.0.0.1",
       {"www.site.test"},
       {},
       "10.0.0.1"},
      {"stored address compared without blanks and control characters",
       "http://www.site.test/",
       "",
       " 10.0.0.1\t",
       1,
       "www.site.test",
       "10.0.0.1",
       {"www.site.test"},
       {},
       " 10.0.0.1\t"},
      {"empty address: stored, IP Changed untouched",
       "http://www.site.test/",
       "",
       "",
       -1,
       "www.site.test",
       "10.0.0.3",
       {"www.site.test"},
       {"message: IP has changed!"},
       "10.0.0.3"},
      {"unknown host",
       "http://gone.test/",
       "",
       "10.0.0.1",
       1,
       "www.site.test",
       "10.0.0.2",
       {"gone.test"},
       {"message: IP not found."},
       "10.0.0.1"},
      {"no scheme: empty host, not asked",
       "www.site.test",
       "",
       "10.0.0.1",
       0,
       "www.site.test",
       "10.0.0.2",
       {},
       {"message: IP not found."},
       "10.0.0.1"},
      {"port cut off",
       "http://www.site.test:8080/x",
       "",
       "10.0.0.1",
       0,
       "www.site.test",
       "10.0.0.9",
       {"www.site.test"},
       {"message: IP has changed!"},
       "10.0.0.9"},
      {"user name and password: the user name is the host",
       "http://user:secret@www.site.test/",
       "",
       "10.0.0.1",
       0,
       "www.site.test",
       "10.0.0.9",
       {"user"},
       {"message: IP not found."},
       "10.0.0.1"},
      {"trailing blanks stay in the host, which does not resolve",
       "http://www.site.test   ",
       "",
       "10.0.0.1",
       0,
       "www.site.test",
       "10.0.0.9",
       {},
       {"message: IP not found."},
       "10.0.0.1"},
      {"leading blanks do not matter",
       "   http://www.site.test/",
       "",
       "10.0.0.1",
       0,
       "www.site.test",
       "10.0.0.9",
       {"www.site.test"},
       {"message: IP has changed!"},
       "10.0.0.9"},
      {"backslashes read as slashes",
       "http:\\\\www.site.test\\x",
       "",
       "",
       0,
       "www.site.test",
       "10.0.0.9",
       {"www.site.test"},
       {"message: IP has changed!"},
       "10.0.0.9"},
      {"backslashes after the scheme",
       "http://www.site.test\\x\\y",
       "",
       "",
       0,
       "www.site.test",
       "10.0.0.9",
       {"www.site.test"},
       {"message: IP has changed!"},
       "10.0.0.9"},
      {"the Url box's unposted text counts",
       "http://old.test/",
       "http://www.site.test/",
       "10.0.0.1",
       0,
       "www.site.test",
       "10.0.0.7",
       {"www.site.test"},
       {"message: IP has changed!"},
       "10.0.0.7"},
  };
  for (const GetIpCase& c : cases) {
    SCOPED_TRACE(c.name);
    TLookupFolder f;
    AddSites(f.dir, {{c.url, c.ip, c.ipChanged}});
    TDM& dm = f.Open();
    auto r = std::make_shared<TScriptedResolver>();
    r->Answer(c.answerHost, c.answer);
    FakeUi u;
    std::string urlText = c.urlText.empty() ? c.url : c.urlText;
    GetIP(dm.tblCracks, urlText, dm.tblCracks.FieldByName("IPAddr").AsString(), r, u);
    EXPECT_EQ(r->Asked(), c.asked);
    EXPECT_EQ(u.calls, c.calls);
    EXPECT_EQ(u.busyDepth, 0);
    std::vector<TSite> after = Snapshot(f.dir);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].ip, c.ipAfter);
    EXPECT_EQ(after[0].ipChanged, c.ipChanged) << "Get IP never touches IP Changed";
    EXPECT_EQ(dm.tblCracks.State(), TDataSetState::Browse);
  }
}

TEST_F(IpCheckTest, GetIpWithAFailedLookupRaisesAClearErrorAndWritesNothing) {
  AddSites(folder.dir, {{"http://www.site.test/", "10.0.0.1", 0}});
  TDM& dm = folder.Open();
  resolver->Answer("www.site.test", TResolveAnswer::Failed("resolver could not be started"));
  try {
    GetIP(dm.tblCracks, "http://www.site.test/", "10.0.0.1", resolver, ui);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "The address of 'www.site.test' could not be looked up: resolver could not be "
                 "started");
  }
  EXPECT_TRUE(ui.calls.empty());
  EXPECT_EQ(ui.busyDepth, 0);
  EXPECT_EQ(Snapshot(folder.dir)[0].ip, "10.0.0.1") << "a failed resolver never blanks an address";
}

TEST_F(IpCheckTest, GetIpOnAHangingResolverEndsWithinItsTimeout) {
  AddSites(folder.dir, {{"http://www.site.test/", "10.0.0.1", 0}});
  TDM& dm = folder.Open();
  resolver->Answer("www.site.test", "10.9.9.9");
  resolver->Hang();
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(GetIP(dm.tblCracks, "http://www.site.test/", "10.0.0.1", resolver, ui, 200ms),
               std::runtime_error);
  // It waited its time, and the time limit ended the wait (the bound only catches a hang).
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  resolver->Release();
  EXPECT_EQ(Snapshot(folder.dir)[0].ip, "10.0.0.1");
}

TEST_F(IpCheckTest, CheckSiteIpOutcomesCarryTheirByteCodes) {
  EXPECT_EQ(static_cast<int>(TIpOutcome::Unchanged), 0);
  EXPECT_EQ(static_cast<int>(TIpOutcome::Changed), 1);
  EXPECT_EQ(static_cast<int>(TIpOutcome::NotFound), 255);
}

// ---- Check IPs ----------------------------------------------------------------------------------

// Five sites a..e; the script knows every host.
std::vector<TSite> FiveSites() {
  return {{"http://a.test/", "10.0.0.1", -1},
          {"http://b.test/", "10.0.0.2", 0},
          {"http://c.test/", "10.0.0.3", 0},
          {"http://d.test/", "10.0.0.4", 1},
          {"http://e.test/", "10.0.0.5", -1}};
}

void ScriptFive(TScriptedResolver& r) {
  r.Answer("a.test", "10.1.0.1");  // changed
  r.Answer("b.test", "10.0.0.2");  // unchanged
  r.Answer("c.test", "10.1.0.3");  // changed
  // d.test unknown
  r.Answer("e.test", "10.1.0.5");  // changed
}

using Walk =
    std::function<TIpCheckResult(TStoreTable&, const std::shared_ptr<THostResolver>&, Ui&)>;

struct WalkKind {
  const char* name;
  Walk walk;
};

const WalkKind kWalks[] = {
    {"concurrent", [](TStoreTable& t, const std::shared_ptr<THostResolver>& r,
                      Ui& u) { return CheckIPs(t, r, u); }},
    {"in order", [](TStoreTable& t, const std::shared_ptr<THostResolver>& r,
                    Ui& u) { return CheckIPsInOrder(t, r, u); }},
};

TEST_F(IpCheckTest, CheckIpsFromTheCurrentSiteToTheEndOfTheView) {
  struct Case {
    const char* name;
    std::string start;  // the current site ("" : the first)
    bool last;          // start with the navigator's Last
    std::vector<std::string> asked;
    std::vector<TSite> after;
    int checked;
  } cases[] = {
      {"whole view",
       "",
       false,
       {"a.test", "b.test", "c.test", "d.test", "e.test"},
       {{"http://a.test/", "10.1.0.1", 1},
        {"http://b.test/", "10.0.0.2", 0},
        {"http://c.test/", "10.1.0.3", 1},
        {"http://d.test/", "10.0.0.4", 1},
        {"http://e.test/", "10.1.0.5", 1}},
       5},
      {"from the middle: the rest of the view only",
       "http://c.test/",
       false,
       {"c.test", "d.test", "e.test"},
       {{"http://a.test/", "10.0.0.1", -1},
        {"http://b.test/", "10.0.0.2", 0},
        {"http://c.test/", "10.1.0.3", 1},
        {"http://d.test/", "10.0.0.4", 1},
        {"http://e.test/", "10.1.0.5", 1}},
       3},
      {"started on the last site: one site",
       "",
       true,
       {"e.test"},
       {{"http://a.test/", "10.0.0.1", -1},
        {"http://b.test/", "10.0.0.2", 0},
        {"http://c.test/", "10.0.0.3", 0},
        {"http://d.test/", "10.0.0.4", 1},
        {"http://e.test/", "10.1.0.5", 1}},
       1},
  };
  for (const WalkKind& w : kWalks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      TLookupFolder f;
      AddSites(f.dir, FiveSites());
      TDM& dm = f.Open();
      if (c.last) {
        dm.tblCracks.Last();
      } else if (!c.start.empty()) {
        f.GoTo(c.start);
      }
      auto r = std::make_shared<TScriptedResolver>();
      ScriptFive(*r);
      FakeUi u;
      TIpCheckResult result = w.walk(dm.tblCracks, r, u);
      std::vector<std::string> asked = r->Asked();
      std::sort(asked.begin(), asked.end());
      EXPECT_EQ(asked, c.asked);
      EXPECT_EQ(Snapshot(f.dir), c.after);
      EXPECT_EQ(result.checked, c.checked);
      ASSERT_FALSE(u.calls.empty());
      EXPECT_TRUE(IsFinished(u.calls.back())) << u.calls.back();
      EXPECT_EQ(u.busyDepth, 0);
      EXPECT_FALSE(u.progressShown);
      // The table stands on the last site of the view.
      EXPECT_EQ(dm.tblCracks.FieldByName("Url").AsString(), "http://e.test/");
    }
  }
}

TEST_F(IpCheckTest, CheckIpsSkipsSitesWithoutAnAddressAndKilledSites) {
  AddSites(folder.dir, {{"http://a.test/", "", -1},
                        {"http://b.test/", "   ", 0},
                        {"http://c.test/", "10.0.0.3", 0, /*killed=*/1},
                        {"http://d.test/", "10.0.0.4", 0, /*killed=*/-1},
                        {"http://e.test/", "10.0.0.5", 0}});
  TDM& dm = folder.Open();
  for (const char* host : {"a.test", "b.test", "c.test", "d.test", "e.test"})
    resolver->Answer(host, "10.7.7.7");
  TIpCheckResult result = CheckIPs(dm.tblCracks, resolver, ui);
  EXPECT_EQ(resolver->Asked(), std::vector<std::string>{"e.test"});
  EXPECT_EQ(result.checked, 3);  // a, b and e pass the view
  EXPECT_EQ(result.changed, 1);
  std::vector<TSite> after = Snapshot(folder.dir);
  EXPECT_EQ(after[0].ip, "") << "never fills in an address a site never had";
  EXPECT_EQ(after[1].ip, "   ");
  EXPECT_EQ(after[2].ip, "10.0.0.3");
  EXPECT_EQ(after[3].ip, "10.0.0.4");
  EXPECT_EQ(after[4].ip, "10.7.7.7");
  EXPECT_EQ(after[4].ipChanged, 1);
  EXPECT_EQ(ui.calls,
            (std::vector<std::string>{"progress: Check IPs|3", "progress end",
                                      std::string(kFinished) + ": 3 checked, 1 changed, 0 not "
                                                               "found"}));
}

TEST_F(IpCheckTest, OnlyTheFirstAddressIsComparedSoARotatingHostChangesOnEveryCheck) {
  AddSites(folder.dir, {{"http://rr.test/", "10.0.0.1", 0}});
  TDM& dm = folder.Open();
  for (const char* a : {"10.0.0.2", "10.0.0.3", "10.0.0.2"}) resolver->Answer("rr.test", a);
  for (int i = 0; i < 3; ++i) {
    dm.tblCracks.First();
    TIpCheckResult result = CheckIPs(dm.tblCracks, resolver, ui);
    EXPECT_EQ(result.changed, 1) << "check " << i;
  }
  EXPECT_EQ(Snapshot(folder.dir)[0].ip, "10.0.0.2");
}

TEST_F(IpCheckTest, FailedAndHangingLookupsWriteNothingAndAreReported) {
  AddSites(folder.dir, {{"http://a.test/", "10.0.0.1", 0},
                        {"http://b.test/", "10.0.0.2", 0},
                        {"http://c.test/", "10.0.0.3", 0},
                        {"http://d.test/", "10.0.0.4", 0}});
  TDM& dm = folder.Open();
  resolver->Answer("a.test", TResolveAnswer::Failed("no name server"));
  resolver->Answer("b.test", "10.9.0.2");
  resolver->Hang("b.test");
  resolver->Throw("c.test");
  resolver->Answer("d.test", "10.9.0.4");
  TIpCheckOptions options;
  options.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  TIpCheckResult result = CheckIPs(dm.tblCracks, resolver, ui, options);
  // The hanging lookup was waited for its time, and the time limit ended the wait (the bound
  // only catches a hang).
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  resolver->Release();
  EXPECT_EQ(result.failed, 3);
  EXPECT_EQ(result.changed, 1);
  std::vector<TSite> after = Snapshot(folder.dir);
  EXPECT_EQ(after[0].ip, "10.0.0.1");
  EXPECT_EQ(after[1].ip, "10.0.0.2");
  EXPECT_EQ(after[2].ip, "10.0.0.3");
  EXPECT_EQ(after[3].ip, "10.9.0.4");
  EXPECT_EQ(after[3].ipChanged, 1);
  EXPECT_TRUE(Has(ui.calls,
                  "box: Quellor|The host lookups of 3 sites failed; those sites were "
                  "left as they were."));
  EXPECT_TRUE(IsFinished(ui.calls.back())) << ui.calls.back();
}

TEST_F(IpCheckTest, BadHostsAreNotFoundWithoutAskingTheResolver) {
  // A Url holds 125 characters: the long host is cut there, still far too long a label. (A NUL
  // cannot be stored in a Url; the resolver tests feed it directly.)
  std::string longHost(10000, 'a');
  std::vector<TSite> sites = {{"http://" + longHost + "/", "10.0.0.1", 0},
                              {"http://a b.test/", "10.0.0.2", 0},
                              {"http://b\xC3\xBC"
                               "cher.test/",
                               "10.0.0.3", 0},
                              {"http://\xFF\xFE.test/", "10.0.0.4", 0},
                              {"http:///", "10.0.0.5", 0}};
  AddSites(folder.dir, sites);
  TDM& dm = folder.Open();
  resolver->Answer("a.test", "10.6.6.6");
  TIpCheckResult result = CheckIPs(dm.tblCracks, resolver, ui);
  EXPECT_TRUE(resolver->Asked().empty());
  EXPECT_EQ(result.changed, 0);
  for (const TSite& s : Snapshot(folder.dir)) EXPECT_EQ(s.ipChanged, 0) << s;
  EXPECT_TRUE(IsFinished(ui.calls.back())) << ui.calls.back();
}

TEST_F(IpCheckTest, CancelStopsBeforeTheNextSiteAndAnotherRunGoesOnFromThere) {
  std::vector<TSite> sites;
  for (int i = 0; i < 40; ++i) {
    char url[32];
    std::snprintf(url, sizeof url, "http://s%02d.test/", i);
    sites.push_back({url, "10.0.0.1", 0});
    resolver->Answer(std::string(url).substr(7, 8), "10.0.0.2");
  }
  AddSites(folder.dir, sites);
  TDM& dm = folder.Open();
  resolver->Delay(30ms);
  ui.cancelAtStep = 5;
  TIpCheckOptions slow;
  slow.inFlight = 2;
  TIpCheckResult first = CheckIPs(dm.tblCracks, resolver, ui, slow);
  EXPECT_TRUE(first.cancelled);
  EXPECT_FALSE(HasFinished(ui.calls));
  EXPECT_EQ(ui.busyDepth, 0);
  EXPECT_FALSE(ui.progressShown);
  EXPECT_EQ(dm.tblCracks.State(), TDataSetState::Browse);
  std::vector<TSite> after = Snapshot(folder.dir);
  int changed = 0;
  for (const TSite& s : after) {
    // Every site is either untouched or fully changed: new address and flag together.
    EXPECT_TRUE((s.ip == "10.0.0.1" && s.ipChanged == 0) ||
                (s.ip == "10.0.0.2" && s.ipChanged == 1))
        << s;
    changed += s.ip == "10.0.0.2";
  }
  EXPECT_EQ(changed, first.changed);
  EXPECT_LT(changed, 40);
  // The table stands on the first site not checked: the next run does the rest.
  EXPECT_EQ(dm.tblCracks.FieldByName("Url").AsString(), after[static_cast<size_t>(changed)].url);
  ui.cancelAtStep = -1;
  TIpCheckResult second = CheckIPs(dm.tblCracks, resolver, ui);
  EXPECT_EQ(second.changed, 40 - changed);
  for (const TSite& s : Snapshot(folder.dir)) EXPECT_EQ(s.ip, "10.0.0.2");
  EXPECT_TRUE(IsFinished(ui.calls.back())) << ui.calls.back();
}

TEST_F(IpCheckTest, LookupsRunAheadConcurrentlyWithinTheirBound) {
  std::vector<TSite> sites;
  for (int i = 0; i < 60; ++i) {
    std::string host = "h" + std::to_string(i) + ".test";
    sites.push_back({"http://" + host + "/", "10.0.0.1", 0});
    resolver->Answer(host, "10.0.1." + std::to_string(i));
  }
  AddSites(folder.dir, sites);
  TDM& dm = folder.Open();
  resolver->Delay(40ms);
  TIpCheckOptions options;
  options.inFlight = 8;
  options.maxThreads = 16;
  TIpCheckResult result = CheckIPs(dm.tblCracks, resolver, ui, options);
  EXPECT_EQ(result.changed, 60);
  // Lookups ran at the same time, never more than in flight (the gain in time is measured by
  // the IP check benchmark).
  EXPECT_GT(resolver->MaxRunning(), 1);
  EXPECT_LE(resolver->MaxRunning(), 8);
  EXPECT_GT(ui.progressSteps, 0);
  EXPECT_EQ(ui.progressDone, 60);
  EXPECT_EQ(ui.progressText, "60 of 60 sites checked, 60 addresses changed");
}

// The concurrent walk against the plain one on the same random folder: same addresses, same
// flags, same messages.
TEST_F(IpCheckTest, ConcurrentWalkEndsExactlyAsThePlainWalk) {
  std::mt19937 random(20261210);
  std::vector<TSite> sites;
  auto script = std::make_shared<TScriptedResolver>();
  const int hosts = 90;
  for (int h = 0; h < hosts; ++h) {
    std::string host = "host" + std::to_string(h) + ".test";
    switch (random() % 5) {
      case 0:
        break;  // unknown
      case 1:
        script->Answer(host, TResolveAnswer::Failed("temporary failure"));
        break;
      default:
        script->Answer(host, "10.2." + std::to_string(h) + ".1");
    }
    script->Delay(host, std::chrono::milliseconds(random() % 4));
  }
  for (int i = 0; i < 400; ++i) {
    int h = static_cast<int>(random() % hosts);
    std::string url = "http://host" + std::to_string(h) + ".test/page" + std::to_string(i);
    std::string ip;
    switch (random() % 4) {
      case 0:
        ip = "";
        break;
      case 1:
        ip = "10.2." + std::to_string(h) + ".1";  // already right
        break;
      default:
        ip = "10.3.0." + std::to_string(random() % 9);
    }
    int ipChanged = static_cast<int>(random() % 3) - 1;
    int killed = random() % 6 == 0 ? 1 : 0;
    sites.push_back({url, ip, ipChanged, killed});
  }
  TLookupFolder plain;
  AddSites(plain.dir, sites);
  TLookupFolder concurrent;
  AddSites(concurrent.dir, sites);

  TDM& dmPlain = plain.Open();
  dmPlain.tblCracks.SetRecNo(25);
  FakeUi plainUi;
  TIpCheckResult a = CheckIPsInOrder(dmPlain.tblCracks, script, plainUi);
  const std::string plainEnd = dmPlain.tblCracks.FieldByName("Url").AsString();
  plain.dm.reset();  // one data module (database "CC") at a time

  TDM& dmConcurrent = concurrent.Open();
  dmConcurrent.tblCracks.SetRecNo(25);
  FakeUi concurrentUi;
  TIpCheckOptions options;
  options.inFlight = 16;
  TIpCheckResult b = CheckIPs(dmConcurrent.tblCracks, script, concurrentUi, options);

  EXPECT_GT(a.changed, 20);
  EXPECT_EQ(a.changed, b.changed);
  EXPECT_EQ(a.failed, b.failed);
  EXPECT_EQ(a.checked, b.checked);
  std::vector<TSite> expected = Snapshot(plain.dir), actual = Snapshot(concurrent.dir);
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << i;
  std::vector<std::string> plainMessages, concurrentMessages;
  for (const auto& c : plainUi.calls)
    if (c.rfind("progress", 0) != 0) plainMessages.push_back(c);
  for (const auto& c : concurrentUi.calls)
    if (c.rfind("progress", 0) != 0) concurrentMessages.push_back(c);
  EXPECT_EQ(plainMessages, concurrentMessages);
  EXPECT_EQ(plainEnd, dmConcurrent.tblCracks.FieldByName("Url").AsString());
}

// A site another program is editing: the walk ends with the store's error when it reaches it;
// the sites before keep their changes, no "Finished IP check".
TEST_F(IpCheckTest, ARecordLockedByAnotherProcessEndsTheWalkWithTheStoresError) {
  AddSites(folder.dir, FiveSites());
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    try {
      TStoreTable t;
      t.SetDatabaseName(folder.dir.path());
      t.SetTableName("cracks.DAT");
      t.Open();
      for (t.First(); !t.Eof(); t.Next())
        if (t.FieldByName("Url").AsString() == "http://c.test/") break;
      t.Edit();
      char byte = 'r';
      if (::write(ready[1], &byte, 1) == 1 && ::read(done[0], &byte, 1) >= 0) code = 0;
      t.Cancel();
    } catch (...) {
    }
    ::_exit(code);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  TDM& dm = folder.Open();
  ScriptFive(*resolver);
  int code = 0;
  try {
    CheckIPs(dm.tblCracks, resolver, ui);
  } catch (const EStoreEngineError& e) {
    code = e.ErrorCode();
  }
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(code, 10258);
  EXPECT_FALSE(HasFinished(ui.calls));
  EXPECT_EQ(ui.busyDepth, 0);
  EXPECT_FALSE(ui.progressShown);
  EXPECT_EQ(dm.tblCracks.State(), TDataSetState::Browse);
  std::vector<TSite> after = Snapshot(folder.dir);
  EXPECT_EQ(after[0], (TSite{"http://a.test/", "10.1.0.1", 1}));
  EXPECT_EQ(after[2], (TSite{"http://c.test/", "10.0.0.3", 0})) << "nothing half-written";
  EXPECT_EQ(after[4], (TSite{"http://e.test/", "10.0.0.5", -1}));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(IpCheckTest, AClosedSiteTableIsTheStoresError) {
  TDM dm(folder.config);
  EXPECT_THROW(CheckIPs(dm.tblCracks, resolver, ui), std::exception);
  EXPECT_EQ(ui.busyDepth, 0);
  EXPECT_FALSE(HasFinished(ui.calls));
}

}  // namespace
