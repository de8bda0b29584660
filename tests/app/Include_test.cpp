#include "app/Include.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <memory>

#include "app/Ui.h"
#include "platform/Shell.h"
#include "support/FakeUi.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

using namespace quellor;
using quellor::test::FakeUi;
using quellor::test::TempDir;

TEST(Include, HostFromUrl) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://www.crackz.test:8080/path/page.html", "www.crackz.test"},
      {"http:\\\\www.crackz.test\\path\\x", "www.crackz.test"},
      {"http://www.crackz.test", "www.crackz.test"},
      {"www.crackz.test", ""},
      {"ftp://user:secret@host.test/file", "user"},
      {"http://host.test   ", "host.test   "},
      {"  http://host.test/", "host.test"},
      {"http://host.test?q=1/x", "host.test?q=1"},
      {"http://host.test#frag", "host.test#frag"},
      {"a://b://c/", "b"},
      {"http:///path", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HostFromUrl(c.url), c.host) << c.url;
}

TEST(Include, HostFromUrlLeavesMultiByteCharactersAlone) {
  // In UTF-8 no continuation byte can be a backslash; the host keeps its characters.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  EXPECT_EQ(HostFromUrl("http://b\xc3\xbc\x63her.test\\x"), "b\xc3\xbc\x63her.test");
  std::setlocale(LC_CTYPE, "C");
}

TEST(Include, FileBaseName) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"/prog/QuellorAcme.ini", "QuellorAcme"},
      {"Quellor.Ini", "Quellor"},
      {"a.ini.ini", "a"},  // cut at the first occurrence of the extension
      {"x.tar.gz", "x.tar"},
      {"noextension", ""},
      {"/dir.d/noextension", ""},
      {".hidden", ""},
      {"page.htm", "page"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileBaseName(c.path), c.base) << c.path;
}

TEST(Include, MakeTempFileNameGivesNewEmptyFiles) {
  TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  std::string a = MakeTempFileName(), b = MakeTempFileName();
  unsetenv("TMPDIR");
  EXPECT_NE(a, b);
  for (const auto& f : {a, b}) {
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_size, 0);
    std::string name = f.substr(f.rfind('/') + 1);
    EXPECT_EQ(name.rfind("_TR", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 3), name.size() - 4) << name;
    EXPECT_EQ(f.rfind(dir.path(), 0), 0u);
  }
}

TEST(Include, TempFileInAFolderThatCannotHoldFilesFailsWithTheReason) {
  TempDir dir;
  quellor::test::WriteFileBytes(dir.file("plain"), "");
  try {
    CreateUniqueFile(dir.file("plain") + "/", "_TR", ".tmp");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("Unable to create a temporary file in " + dir.file("plain"), 0),
        0u)
        << e.what();
  }
}

TEST(Include, LaunchFailuresShowTheirBoxes) {
  FakeUi ui;
  EXPECT_FALSE(LaunchFile(ui, "no-such-program-quellor-test"));
  ASSERT_EQ(ui.calls.size(), 1u);
  EXPECT_EQ(ui.calls[0],
            "box: Launch Error|Could not launch no-such-program-quellor-test\n"
            "No program or file of that name.");

  // No desktop opener on PATH: the browser cannot be started, and the box says so in full.
  TempDir empty;
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", empty.path().c_str(), 1);
  bool opened = OpenUrl(ui, "http://www.crackz.test/");
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(opened);
  ASSERT_EQ(ui.calls.size(), 2u);
  EXPECT_EQ(ui.calls[1],
            "box: Launch Error|Could not start your Internet browser\nxdg-open: not found\n"
            "Install xdg-utils and a web browser.");
}

// A desktop opener that is there but finds no browser (it ends with an error) is a failure to
// start the browser, reported when it ends however long it takes; one that takes the address is
// a success. A Url without a scheme is opened as a web address. OpenUrl itself never waits.
TEST(Include, OpenUrlReportsAnOpenerThatFindsNoBrowser) {
  TempDir bin;
  std::string opener = bin.file("xdg-open");
  std::string seen = bin.file("seen");
  std::string release = bin.file("release");
  std::string pidFile = bin.file("pid");
  struct Case {
    const char* exitCode;
    const char* url;
    const char* address;
    const char* box;  // the box once the opener has ended, "" for none
  } cases[] = {
      {"3", "http://cracks-example.test/a", "http://cracks-example.test/a",
       "box: Launch Error|Could not start your Internet browser\n"
       "xdg-open ended with exit status 3: no program is set up to open it."},
      {"4", "cracks-example.test/b", "http://cracks-example.test/b",
       "box: Launch Error|Could not start your Internet browser\n"
       "xdg-open ended with exit status 4: the program set up to open it failed."},
      {"0", " www.cracks-example.test/c ", "http://www.cracks-example.test/c", ""},
      {"0", "https://cracks-example.test/d", "https://cracks-example.test/d", ""},
  };
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  for (const Case& c : cases) {
    // The opener notes its process and the address, then takes until the test releases it (a
    // minute at most, so that a failed test leaves nothing running).
    quellor::test::WriteFileBytes(
        opener, "#!/bin/sh\necho $$ > '" + pidFile + "'\nprintf '%s' \"$1\" > '" + seen +
                    ".tmp'\nmv '" + seen + ".tmp' '" + seen + "'\ni=0\nwhile [ ! -e '" + release +
                    "' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\nexit " + c.exitCode +
                    "\n");
    chmod(opener.c_str(), 0755);
    unlink(seen.c_str());
    unlink(release.c_str());
    FakeUi ui;
    EXPECT_TRUE(OpenUrl(ui, c.url)) << c.url;
    EXPECT_EQ(ui.busyDepth, 0);
    struct stat st;
    quellor::test::WaitUntil([&] { return stat(seen.c_str(), &st) == 0; });
    EXPECT_EQ(quellor::test::ReadFileBytes(seen), c.address) << c.url;
    ui.ProcessEvents();
    EXPECT_TRUE(ui.calls.empty()) << c.url;  // still running: nothing to report yet
    quellor::test::WriteFileBytes(release, "");
    if (*c.box) {
      ASSERT_TRUE(ui.WaitForCalls(1)) << c.url;
      EXPECT_EQ(ui.calls, (std::vector<std::string>{c.box})) << c.url;
    } else {
      // Gone once the watcher has reaped it (a zombie still answers): an opener that ended well
      // leaves nothing to report.
      const pid_t pid = std::atoi(quellor::test::ReadFileBytes(pidFile).c_str());
      ASSERT_GT(pid, 0);
      quellor::test::WaitUntil([&] { return kill(pid, 0) != 0; });
      ui.ProcessEvents();
      EXPECT_TRUE(ui.calls.empty()) << c.url;
    }
  }
  setenv("PATH", oldPath.c_str(), 1);
}

// A report that arrives after its window has gone is dropped.
TEST(Include, ALateFailureAfterTheWindowHasGoneIsDropped) {
  TempDir bin;
  std::string release = bin.file("release");
  std::string pidFile = bin.file("pid");
  quellor::test::WriteFileBytes(bin.file("xdg-open"),
                                "#!/bin/sh\necho $$ > '" + pidFile + ".tmp'\nmv '" + pidFile +
                                    ".tmp' '" + pidFile + "'\ni=0\nwhile [ ! -e '" + release +
                                    "' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); "
                                    "done\nexit 3\n");
  chmod(bin.file("xdg-open").c_str(), 0755);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  std::weak_ptr<UiPoster> poster;
  {
    FakeUi ui;
    poster = ui.Poster();
    EXPECT_TRUE(OpenUrl(ui, "http://cracks-example.test/"));
  }
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_TRUE(poster.expired());
  struct stat st;
  quellor::test::WaitUntil([&] { return stat(pidFile.c_str(), &st) == 0; });
  const pid_t pid = std::atoi(quellor::test::ReadFileBytes(pidFile).c_str());
  ASSERT_GT(pid, 0);
  quellor::test::WriteFileBytes(release, "");
  // Gone once the watcher has reaped it (a zombie still answers).
  quellor::test::WaitUntil([&] { return kill(pid, 0) != 0; });
  // The watcher finds no Ui to post to; a new Ui hears nothing of it.
  FakeUi other;
  other.ProcessEvents();
  EXPECT_TRUE(other.calls.empty());
}

TEST(Include, WebAddressPutsHttpBeforeAUrlWithoutScheme) {
  struct Case {
    const char *url, *address;
  } cases[] = {
      {"cracks-example.test/x", "http://cracks-example.test/x"},
      {"cracks-example.test:8080/x", "http://cracks-example.test:8080/x"},
      {"  http://cracks-example.test/ ", "http://cracks-example.test/"},
      {"FTP://cracks-example.test/", "FTP://cracks-example.test/"},
      {"file:///usr/share/quellor/help/index.html", "file:///usr/share/quellor/help/index.html"},
      {"mailto:abuse@isp.test", "mailto:abuse@isp.test"},
      {"/usr/share/doc/page.html", "/usr/share/doc/page.html"},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WebAddress(c.url), c.address) << c.url;
}

// The launcher can be replaced (tests see the address it is given and can make it fail).
TEST(Include, OpenUrlGoesThroughTheLauncher) {
  std::vector<std::string> addresses;
  bool answer = false;
  SetUrlLauncher([&](const std::string& address) {
    addresses.push_back(address);
    return answer;
  });
  FakeUi ui;
  EXPECT_FALSE(OpenUrl(ui, "cracks-example.test"));
  answer = true;
  EXPECT_TRUE(OpenUrl(ui, "http://cracks-example.test/"));
  SetUrlLauncher(nullptr);
  EXPECT_EQ(addresses, (std::vector<std::string>{"http://cracks-example.test",
                                                 "http://cracks-example.test/"}));
  EXPECT_EQ(ui.calls,
            (std::vector<std::string>{"box: Launch Error|Could not start your Internet browser"}));
}

TEST(Include, LaunchFileStartsAProgramDetached) {
  TempDir dir;
  std::string script = dir.file("touch-me.sh");
  std::string marker = dir.file("started");
  quellor::test::WriteFileBytes(script, "#!/bin/sh\ntouch '" + marker + "'\n");
  chmod(script.c_str(), 0755);
  FakeUi ui;
  EXPECT_TRUE(LaunchFile(ui, script));
  EXPECT_TRUE(ui.calls.empty());
  // The program runs on its own; wait for its mark.
  struct stat st;
  quellor::test::WaitUntil([&] { return stat(marker.c_str(), &st) == 0; });
  EXPECT_EQ(stat(marker.c_str(), &st), 0);
}

TEST(Include, StandardErrorBoxAddsAPeriodByTheLastCharactersCode) {
  struct Case {
    const char *text, *shown;
  } cases[] = {
      {"Unable to write to /x/Quellor.Ini", "Unable to write to /x/Quellor.Ini."},
      {"Missing table name.", "Missing table name."},
      {"Done!", "Done!"},                     // '!' (33) is below '.' (46)
      {"Value (x)", "Value (x)"},             // ')' (41) too
      {"Ends in slash/", "Ends in slash/."},  // '/' (47) is above
      {"caf\xc3\xa9", "caf\xc3\xa9."},        // a byte above 127 counts as above
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StandardErrorText(c.text), c.shown) << c.text;
}
