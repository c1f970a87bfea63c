// The download list's rules without a toolkit or the engine: what starts
// next, the rows' states, the kept text and its reading of damaged or
// hostile texts, and the runner on fake engines.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

#include "app/download_list.h"
#include "app/downloader_app.h"
#include "app/list_runner.h"
#include "app_fakes.h"
#include "engine/events.h"

namespace zorvane::app {
namespace {

using testing::FakeEngine;
using testing::FakeFiles;
using testing::FakeWindow;

constexpr const char* kLinkA = "http://h/v/e/1/a.swf";
constexpr const char* kLinkB = "http://h/v/e/1/b.swf";
constexpr const char* kLinkC = "https://h/v/c.mp4?sig=1";

// A list with one row per state given, links a, b, c, ... of folder /d.
DownloadList ListOf(const std::vector<EntryState>& states) {
  DownloadList list;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const std::string name(1, static_cast<char>('a' + i));
    const int id = list.Add("http://h/v/e/1/" + name + ".swf", "/d", name);
    EXPECT_EQ(id, static_cast<int>(i) + 1);
  }
  // The states the rows are in, as the runner would have set them.
  for (std::size_t i = 0; i < states.size(); ++i) {
    const_cast<ListEntry&>(list.entries()[i]).state = states[i];
  }
  return list;
}

TEST(DownloadList, NextToStart) {
  using S = EntryState;
  const std::string keyOfA = EntryKey("http://h/v/e/6/a.mp4", "/d");
  struct Case {
    const char* what;
    std::vector<EntryState> states;
    int atOnce;
    int others;
    std::vector<std::string> busy;
    int next;
  };
  const Case cases[] = {
      {"empty list", {}, 1, 0, {}, 0},
      {"first waiting row", {S::kFinished, S::kWaiting, S::kWaiting}, 1, 0, {}, 2},
      {"one runs already", {S::kRunning, S::kWaiting}, 1, 0, {}, 0},
      {"room for two", {S::kRunning, S::kWaiting}, 2, 0, {}, 2},
      {"the window's download counts", {S::kWaiting}, 1, 1, {}, 0},
      {"paused and failed rows wait for the user", {S::kPaused, S::kFailed}, 3, 0, {}, 0},
      {"same file as another download waits", {S::kWaiting, S::kWaiting}, 3, 0, {keyOfA}, 2},
      {"nothing waiting", {S::kFinished, S::kRunning}, 5, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DownloadList list = ListOf(c.states);
    EXPECT_EQ(list.NextToStart(c.atOnce, c.others, c.busy), c.next);
  }
}

TEST(DownloadList, TwoRowsOfOneFileNeverRunTogether) {
  DownloadList list;
  const int first = list.Add(kLinkA, "/d", "one");
  const int second = list.Add(kLinkA, "/d", "two");
  const int elsewhere = list.Add(kLinkA, "/e", "three");
  const_cast<ListEntry*>(list.Find(first))->state = EntryState::kRunning;
  EXPECT_EQ(list.NextToStart(3, 0, {}), elsewhere);
  EXPECT_NE(second, 0);
}

TEST(DownloadList, StatesAUserCanChange) {
  using S = EntryState;
  struct Case {
    EntryState from;
    bool pauses;
    bool continues;
    bool opens;
  };
  const Case cases[] = {
      {S::kWaiting, true, false, false},   {S::kRunning, true, false, false},
      {S::kPaused, false, true, false},    {S::kFinished, false, false, true},
      {S::kFailed, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EntryStateText(c.from));
    DownloadList list = ListOf({c.from});
    const_cast<ListEntry&>(list.entries()[0]).savedPath = "/d/a.mp4";
    EXPECT_EQ(DownloadList::CanOpen(list.entries()[0]), c.opens);
    EXPECT_EQ(list.Pause(1), c.pauses);
    if (c.pauses) {
      EXPECT_EQ(list.entries()[0].state, S::kPaused);
    }
    list = ListOf({c.from});
    EXPECT_EQ(list.Continue(1), c.continues);
    if (c.continues) {
      EXPECT_EQ(list.entries()[0].state, S::kWaiting);
    }
    EXPECT_TRUE(list.Remove(1));
    EXPECT_TRUE(list.entries().empty());
    EXPECT_FALSE(list.Remove(1));
  }
  EXPECT_STREQ(EntryStateText(S::kWaiting), "等待中");
  EXPECT_STREQ(EntryStateText(S::kRunning), "下载中");
  EXPECT_STREQ(EntryStateText(S::kPaused), "已暂停");
  EXPECT_STREQ(EntryStateText(S::kFinished), "已完成");
  EXPECT_STREQ(EntryStateText(S::kFailed), "失败");
}

TEST(DownloadList, AddTakesOnlyWhatCanBeDownloaded) {
  struct Case {
    const char* link;
    const char* folder;
    const char* name;
    bool added;
  };
  const Case cases[] = {
      {kLinkA, "/d", "片", true},
      {" \thttp://h/v/e/1/a.SWF#t=1 ", "/d", "片", true},
      {kLinkC, "/d/视频 文件夹", "片.mp4", true},
      {"hello", "/d", "片", false},
      {"file:///etc/passwd.mp4", "/d", "片", false},
      {kLinkA, "d", "片", false},
      {kLinkA, "/d/../etc", "片", false},
      {kLinkA, "/d/./x", "片", false},
      {kLinkA, "/d\n/x", "片", false},
      {kLinkA, "", "片", false},
      {kLinkA, "/d", "", false},
      {kLinkA, "/d", "..", false},
      {kLinkA, "/d", "a/b", false},
      {kLinkA, "/d", "a\rb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " | " + c.folder + " | " + c.name);
    DownloadList list;
    EXPECT_EQ(list.Add(c.link, c.folder, c.name) != 0, c.added);
  }
  DownloadList list;
  const int id = list.Add(" http://h/v/e/1/a.swf?from=share ", "/d", "片");
  ASSERT_NE(id, 0);
  EXPECT_EQ(list.Find(id)->link, "http://h/v/e/1/a.swf?from=share");
  EXPECT_EQ(list.Find(id)->address, "http://h/v/e/6/a.mp4");
  EXPECT_FALSE(list.Find(id)->stream);
  EXPECT_TRUE(list.Find(list.Add("http://h/live/x.m3u8", "/d", "x"))->stream);
}

TEST(DownloadList, FullListTakesNoMore) {
  DownloadList list;
  for (std::size_t i = 0; i < kListEntryLimit; ++i) ASSERT_NE(list.Add(kLinkA, "/d", "a"), 0);
  EXPECT_EQ(list.Add(kLinkA, "/d", "a"), 0);
  // What the limit let in is what comes back.
  EXPECT_EQ(DownloadList::Load(list.Save()).entries().size(), kListEntryLimit);
}

TEST(DownloadList, NameFromLink) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/v/e/1/clip.swf", "clip"},
      {" http://h/v/e/1/clip.SWF?from=share#t=1 ", "clip"},
      {"https://h/a/%E7%89%87.mp4?sig=x", "%E7%89%87"},
      {"http://h/v/e/1/.swf", "视频"},
      {"http://h/..swf", "视频"},
  };
  for (const auto& [link, name] : cases) EXPECT_EQ(NameFromLink(link), name) << link;
}

TEST(DownloadList, KeptTextComesBackTheSame) {
  DownloadList list;
  list.SetAtOnce(3);
  list.Add(kLinkA, "/d/100% 视频", "名 字%0A");
  list.Add(kLinkB, "/d", "b");
  list.Add(kLinkC, "/", "c");
  auto& rows = const_cast<std::vector<ListEntry>&>(list.entries());
  rows[0].state = EntryState::kRunning;
  rows[0].enginePath = "/d/100% 视频/a.mp4";
  rows[0].size = 1000;
  rows[0].done = 400;
  rows[1].state = EntryState::kFinished;
  rows[1].enginePath = "/d/b_src.mp4";
  rows[1].savedPath = "/d/b.mp4";
  rows[1].size = rows[1].done = 7;
  rows[2].state = EntryState::kPaused;
  rows[2].enginePath = "/c.mp4";

  const DownloadList back = DownloadList::Load(list.Save());
  EXPECT_EQ(back.atOnce(), 3);
  ASSERT_EQ(back.entries().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const ListEntry& a = list.entries()[i];
    const ListEntry& b = back.entries()[i];
    EXPECT_EQ(b.link, a.link);
    EXPECT_EQ(b.address, a.address);
    EXPECT_EQ(b.folder, a.folder);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.enginePath, a.enginePath);
    EXPECT_EQ(b.savedPath, a.savedPath);
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.done, a.done);
  }
  // What ran runs again.
  EXPECT_EQ(back.entries()[0].state, EntryState::kWaiting);
  EXPECT_EQ(back.entries()[1].state, EntryState::kFinished);
  EXPECT_EQ(back.entries()[2].state, EntryState::kPaused);
}

// Damaged or hostile kept texts: each row that breaks a rule is dropped;
// the good row beside it stays.
TEST(DownloadList, DamagedOrHostileTextGivesOnlyGoodRows) {
  const std::string good =
      "row\nlink http://h/v/e/1/a.swf\nfolder /d\nname a\nengine /d/a.mp4\nsaved \nsize 10\n"
      "done 5\nstate paused\nend\n";
  const auto Row = [](const std::string& change) {
    // The good row with one line replaced (or added, for a key not in it).
    std::string row =
        "row\nlink http://h/v/e/1/b.swf\nfolder /d\nname b\nengine /d/b.mp4\nsaved \n"
        "size 10\ndone 5\nstate waiting\n";
    const std::string key = change.substr(0, change.find(' '));
    const std::size_t at = row.find("\n" + key + " ");
    if (at != std::string::npos) {
      row.replace(at + 1, row.find('\n', at + 1) - at - 1, change);
    } else {
      row += change + "\n";
    }
    return row + "end\n";
  };
  const char* bad[] = {
      "link file:///etc/passwd",
      "link hello",
      "link javascript:alert(1)//.mp4",
      "link %20http://h/v/e/1/b.swf",
      "folder relative/d",
      "folder /d/../etc",
      "folder /d%0A/x",
      "folder ",
      "name ..",
      "name ../../.bashrc",
      "name a%00b",
      "engine /etc/passwd",
      "engine /d/../etc/passwd",
      "engine /d/sub/b.mp4",
      "engine /dx/b.mp4",
      "engine /d/",
      "saved /elsewhere/b.mp4",
      "size -2",
      "size 99999999999999999999999",
      "size 1e3",
      "done 11",
      "done -1",
      "state running now",
      "state exploded",
      "name %ZZ",
      "name %4",
      "state finished",  // finished without a saved file
  };
  for (const char* change : bad) {
    SCOPED_TRACE(change);
    const DownloadList list = DownloadList::Load("zorvane-list 1\n" + good + Row(change));
    ASSERT_EQ(list.entries().size(), 1u);
    EXPECT_EQ(list.entries()[0].name, "a");
  }
  // A row never closed, lines out of place, a wrong header, an over-long text.
  EXPECT_EQ(DownloadList::Load("zorvane-list 1\n" + good + "row\nlink " + kLinkA).entries().size(),
            1u);
  EXPECT_EQ(DownloadList::Load("zorvane-list 1\nname x\nend\nend\n" + good).entries().size(), 1u);
  EXPECT_TRUE(DownloadList::Load("zorvane-list 2\n" + good).entries().empty());
  EXPECT_TRUE(DownloadList::Load("").entries().empty());
  EXPECT_TRUE(DownloadList::Load(std::string("\0\xff\n", 3) + good).entries().empty());
  EXPECT_TRUE(
      DownloadList::Load("zorvane-list 1\n" + good + std::string(kListTextLimit, 'x'))
          .entries()
          .empty());
  // A field beyond its bound.
  EXPECT_EQ(DownloadList::Load("zorvane-list 1\n" + good +
                               Row("name " + std::string(kListFieldLimit + 1, 'n')))
                .entries()
                .size(),
            1u);
  // The setting within its bounds.
  for (const auto& [line, atOnce] : std::vector<std::pair<std::string, int>>{
           {"at-once 4", 4}, {"at-once 0", 1}, {"at-once 99", 1}, {"at-once x", 1}}) {
    EXPECT_EQ(DownloadList::Load("zorvane-list 1\n" + line + "\n").atOnce(), atOnce) << line;
  }
  // Windows' line ends are read as well.
  std::string crlf = "zorvane-list 1\r\n" + good;
  for (std::size_t at = crlf.find("\n", 17); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.insert(at, "\r");
  }
  EXPECT_EQ(DownloadList::Load(crlf).entries().size(), 1u);
}

// An engine the test keeps, lent to the runner: what the runner did to it
// stays readable after the runner has let it go.
class LentEngine : public EnginePort {
 public:
  explicit LentEngine(FakeEngine* engine) : engine_(engine) {}
  bool AddTask(const TaskParam& param) override { return engine_->AddTask(param); }
  std::int64_t GetSpeed() override { return engine_->GetSpeed(); }
  std::int64_t GetDoneLength() override { return engine_->GetDoneLength(); }
  std::string GetLocalFilePath() override { return engine_->GetLocalFilePath(); }
  void Destroy() override { engine_->Destroy(); }

 private:
  FakeEngine* engine_;
};

// The runner on fake engines: each start takes a new engine, whose task's
// events the test sends as the engine would, and whose posts it runs.
class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() {
    files.folders.insert("/d");
    runner = std::make_unique<ListRunner>(
        ListRunner::Services{&files,
                             [this]() -> std::unique_ptr<EnginePort> {
                               kept_.push_back(std::make_unique<FakeEngine>());
                               engines.push_back(kept_.back().get());
                               return std::make_unique<LentEngine>(engines.back());
                             },
                             [this](std::function<void()> call) { posted.push_back(call); },
                             [this](const std::string& text) { kept = text; },
                             [this] { ++redraws; },
                             [this](const std::string& path) { finished.push_back(path); },
                             [] { return 7; }},
        DownloadList{});
  }

  void RunPosted() {
    while (!posted.empty()) {
      auto call = posted.front();
      posted.pop_front();
      call();
    }
  }
  // Sends the engine's events of a task that wrote `path` and ended.
  void Event(FakeEngine* engine, int event, std::int64_t p2, std::int64_t p3 = 0) {
    engine->added.back().eventCallback(event, 0, p2, p3, nullptr);
    RunPosted();
  }
  void Finish(FakeEngine* engine, const std::string& path, std::int64_t size) {
    engine->localPath = path;
    files.files[path] = "data";
    Event(engine, EVENT_SIZE_KNOWN, size);
    Event(engine, EVENT_TASK_ENDED, size, 1);
  }
  EntryState StateOf(int id) { return runner->list().Find(id)->state; }

  std::vector<std::unique_ptr<FakeEngine>> kept_;
  FakeFiles files;
  std::vector<FakeEngine*> engines;
  std::deque<std::function<void()>> posted;
  std::string kept;
  int redraws = 0;
  std::vector<std::string> finished;
  std::unique_ptr<ListRunner> runner;
};

TEST_F(RunnerTest, RunsOneAfterAnother) {
  const int a = runner->Add(kLinkA, "/d", "甲");
  const int b = runner->Add(kLinkB, "/d", "乙");
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(StateOf(a), EntryState::kRunning);
  EXPECT_EQ(StateOf(b), EntryState::kWaiting);
  EXPECT_EQ(engines[0]->added[0].url, "http://h/v/e/6/a.mp4");
  EXPECT_EQ(engines[0]->added[0].localPath, "/d/");
  EXPECT_TRUE(engines[0]->added[0].resume);
  // The row asks nothing: its own file with a control file is continued.
  EXPECT_EQ(engines[0]->added[0].eventCallback(EVENT_FILE_EXISTS, 0, 5, 0, nullptr),
            FILE_EXISTS_AUTO_RENAME);

  engines[0]->doneLengths = {300};
  engines[0]->speeds = {100, 200};
  runner->Tick();
  runner->Tick();
  EXPECT_EQ(runner->list().Find(a)->done, 300);
  EXPECT_EQ(runner->list().Find(a)->speed, 150);

  Finish(engines[0], "/d/a.mp4", 1000);
  EXPECT_EQ(StateOf(a), EntryState::kFinished);
  EXPECT_EQ(runner->list().Find(a)->savedPath, "/d/甲.mp4");
  EXPECT_EQ(runner->list().Find(a)->done, 1000);
  EXPECT_EQ(files.files.count("/d/甲.mp4"), 1u);
  EXPECT_EQ(finished, std::vector<std::string>{"/d/甲.mp4"});
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(StateOf(b), EntryState::kRunning);

  // A name already taken is numbered, never replaced.
  files.files["/d/乙.mp4"] = "mine";
  Finish(engines[1], "/d/b.mp4", 10);
  EXPECT_EQ(runner->list().Find(b)->savedPath, "/d/乙_7.mp4");
  EXPECT_EQ(files.files["/d/乙.mp4"], "mine");
  // The kept text holds what the rows became.
  EXPECT_EQ(DownloadList::Load(kept).entries().size(), 2u);
  EXPECT_EQ(DownloadList::Load(kept).entries()[1].savedPath, "/d/乙_7.mp4");
}

TEST_F(RunnerTest, RootFolderPathsComeBack) {
  files.folders.insert("/");
  const int a = runner->Add(kLinkA, "/", "根");
  EXPECT_EQ(engines[0]->added[0].localPath, "/");
  Finish(engines[0], "/a.mp4", 10);
  EXPECT_EQ(runner->list().Find(a)->savedPath, "/根.mp4");
  const DownloadList back = DownloadList::Load(kept);
  ASSERT_EQ(back.entries().size(), 1u);
  EXPECT_EQ(back.entries()[0].enginePath, "/a.mp4");
  EXPECT_EQ(back.entries()[0].savedPath, "/根.mp4");
}

TEST_F(RunnerTest, FailedTaskFailsItsRow) {
  const int a = runner->Add(kLinkA, "/d", "a");
  Event(engines[0], EVENT_TASK_ENDED, 0, 0);
  EXPECT_EQ(StateOf(a), EntryState::kFailed);
  // Continued, it runs again on a new engine.
  runner->Continue(a);
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(StateOf(a), EntryState::kRunning);
  // Paused, its place goes to the next row once its task has ended.
  const int b = runner->Add(kLinkB, "/d", "b");
  runner->Pause(a);
  Event(engines[1], EVENT_TASK_ENDED, 0, 0);
  EXPECT_EQ(StateOf(a), EntryState::kPaused);
  ASSERT_EQ(engines.size(), 3u);
  EXPECT_EQ(StateOf(b), EntryState::kRunning);
}

TEST_F(RunnerTest, PauseStopsAndContinueWaitsForTheEnd) {
  const int a = runner->Add(kLinkA, "/d", "a");
  engines[0]->localPath = "/d/a_3.mp4";
  Event(engines[0], EVENT_SIZE_KNOWN, 100);
  runner->Pause(a);
  EXPECT_EQ(engines[0]->destroyed, 1);
  EXPECT_EQ(StateOf(a), EntryState::kPaused);
  // Continued before the stopped task has ended: it waits for that end.
  runner->Continue(a);
  EXPECT_EQ(engines.size(), 1u);
  EXPECT_EQ(StateOf(a), EntryState::kWaiting);
  Event(engines[0], EVENT_TASK_ENDED, 100, 0);
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(StateOf(a), EntryState::kRunning);
  // The row goes on with its own file.
  EXPECT_EQ(engines[1]->added[0].localPath, "/d/a_3.mp4");
}

TEST_F(RunnerTest, RemovedRunningRowIsStoppedAndForgotten) {
  const int a = runner->Add(kLinkA, "/d", "a");
  const int b = runner->Add(kLinkB, "/d", "b");
  runner->Remove(a);
  EXPECT_EQ(engines[0]->destroyed, 1);
  EXPECT_EQ(runner->list().Find(a), nullptr);
  // Its task still ends before the next one takes its place.
  EXPECT_EQ(engines.size(), 1u);
  Event(engines[0], EVENT_TASK_ENDED, 0, 0);
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(StateOf(b), EntryState::kRunning);
  EXPECT_EQ(DownloadList::Load(kept).entries().size(), 1u);
}

TEST_F(RunnerTest, TheWindowsDownloadAndTheNumberAtOnce) {
  runner->FrontStarted(EntryKey("http://h/v/e/6/z.mp4", "/d"));
  const int a = runner->Add(kLinkA, "/d", "a");
  const int b = runner->Add(kLinkB, "/d", "b");
  const int c = runner->Add(kLinkC, "/d", "c");
  EXPECT_TRUE(engines.empty());
  runner->SetAtOnce(3);
  EXPECT_EQ(engines.size(), 2u);
  runner->FrontEnded();
  EXPECT_EQ(engines.size(), 3u);
  for (int id : {a, b, c}) EXPECT_EQ(StateOf(id), EntryState::kRunning);
  EXPECT_EQ(DownloadList::Load(kept).atOnce(), 3);

  // Shut down, the running rows are kept to run again.
  engines[0]->localPath = "/d/a.mp4";
  Event(engines[0], EVENT_SIZE_KNOWN, 50);
  runner->Shutdown();
  for (FakeEngine* engine : engines) EXPECT_EQ(engine->destroyed, 1);
  const DownloadList back = DownloadList::Load(kept);
  ASSERT_EQ(back.entries().size(), 3u);
  for (const ListEntry& entry : back.entries()) EXPECT_EQ(entry.state, EntryState::kWaiting);
  EXPECT_EQ(back.entries()[0].enginePath, "/d/a.mp4");
  // Late events reach nobody, and nothing starts any more.
  engines[0]->added.back().eventCallback(EVENT_TASK_ENDED, 0, 0, 1, nullptr);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(runner->Add(kLinkA, "/d", "x"), 0);
}

TEST_F(RunnerTest, BytesOfTheRunningRows) {
  runner->SetAtOnce(2);
  runner->Add(kLinkA, "/d", "a");
  runner->Add(kLinkB, "/d", "b");
  engines[0]->localPath = "/d/a.mp4";
  Event(engines[0], EVENT_SIZE_KNOWN, 1000);
  engines[0]->doneLengths = {250};
  runner->Tick();
  // The second's size is not known yet: it counts for nothing.
  EXPECT_EQ(runner->RunningBytes(), (std::pair<std::int64_t, std::int64_t>{250, 1000}));
}

// The window's rules with the list: a link given while a download runs goes
// to the list, whose rows wait for the window's download.
TEST_F(RunnerTest, TheWindowHandsLinksToTheList) {
  FakeWindow window;
  FakeEngine front;
  DownloaderApp app({&window, &files, &front, [] { return true; }, [] { return 3; }, {}, {},
                     runner.get()});
  // Idle, without a folder: 加入列表 asks for one; cancelled, nothing is added.
  window.texts[Control::编辑框_分享链接] = kLinkA;
  EXPECT_FALSE(app.AddToListClicked());
  EXPECT_EQ(window.folderPrompts.size(), 1u);
  EXPECT_TRUE(runner->list().entries().empty());

  window.chosenFolder = "/d";
  app.ChooseFolderClicked();
  window.texts[Control::编辑框_文件名] = "甲";
  app.StartDownloadClicked();
  ASSERT_TRUE(app.running());

  // Enter with a link that is none: told so, nothing added.
  window.texts[Control::编辑框_分享链接] = "hello";
  app.EnterPressed();
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].title, "网址错误");
  EXPECT_TRUE(runner->list().entries().empty());

  // Enter with a link: a row named after the link, waiting.
  window.texts[Control::编辑框_分享链接] = std::string(" ") + kLinkB + "?from=share";
  app.EnterPressed();
  ASSERT_EQ(runner->list().entries().size(), 1u);
  const ListEntry& row = runner->list().entries()[0];
  EXPECT_EQ(row.name, "b");
  EXPECT_EQ(row.folder, "/d");
  EXPECT_EQ(row.state, EntryState::kWaiting);
  EXPECT_EQ(window.texts[Control::编辑框_分享链接], "");
  EXPECT_TRUE(app.running());
  EXPECT_EQ(front.added.size(), 1u);
  EXPECT_TRUE(engines.empty());

  // The window's download ends: the row starts.
  files.files["/d/a.mp4"] = "x";
  app.SizeKnown("/d/a.mp4", 1);
  app.TaskEnded(1, 1);
  EXPECT_FALSE(app.running());
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(runner->list().entries()[0].state, EntryState::kRunning);

  // 开始下载 while the list downloads adds to it, with the name typed.
  window.texts[Control::编辑框_分享链接] = kLinkC;
  window.texts[Control::编辑框_文件名] = "丙";
  app.StartDownloadClicked();
  EXPECT_FALSE(app.running());
  EXPECT_EQ(front.added.size(), 1u);
  ASSERT_EQ(runner->list().entries().size(), 2u);
  EXPECT_EQ(runner->list().entries()[1].name, "丙");
  EXPECT_EQ(runner->list().entries()[1].state, EntryState::kWaiting);
}

}  // namespace
}  // namespace zorvane::app
