#include "app/downloader_app.h"

#include <iterator>

#include <gtest/gtest.h>

#include "share_link/sid_base.h"
#include "app_fakes.h"
#include "engine/events.h"

namespace zorvane::app {
namespace {

using testing::FakeEngine;
using testing::FakeFiles;
using testing::FakeWindow;
using testing::ShownBox;

const ShownBox kEnterAddress{"请先输入网址", "请先输入网址", Buttons::kOk, Icon::kInformation};
const ShownBox kWrongAddress{"网址错误，请输入swf分享链接", "网址错误", Buttons::kOk, Icon::kNone};
const ShownBox kNoFileName{"请输入文件名！", "文件命名", Buttons::kOk, Icon::kNone};
const ShownBox kNoNetwork{"当前网络无法下载或无网络", "网络错误", Buttons::kOk, Icon::kNone};
const ShownBox kReplace{"下载完成，是否替换同名文件（选是直接替换；选否重命名）？", "请选择",
                        Buttons::kYesNo, Icon::kQuestion};
const ShownBox kDone{"下载完成", "下载完成", Buttons::kOk, Icon::kInformation};
const ShownBox kFailed{"下载失败，请重试！", "下载失败", Buttons::kOk, Icon::kNone};

class DownloaderAppTest : public ::testing::Test {
 protected:
  DownloaderAppTest()
      : app_({&window_, &files_, &engine_, [this] { return ++connectTests_, connected_; },
              [this] { return ++draws_, drawn_; }, {}, {}}) {}

  // A window with a link, a chosen folder and a file name.
  void Prepare(const std::string& link = "http://host/v/e/1/clip.swf",
               const std::string& folder = "/videos", const std::string& name = "我的视频") {
    window_.texts[Control::编辑框_分享链接] = link;
    window_.chosenFolder = folder;
    app_.ChooseFolderClicked();
    window_.texts[Control::编辑框_文件名] = name;
  }

  // A download that got as far as creating the engine's file.
  void Run(const std::string& enginePath = "/videos/clip.mp4", int size = 2048) {
    app_.StartDownloadClicked();
    ASSERT_TRUE(app_.running());
    files_.files[enginePath] = "new";
    app_.SizeKnown(enginePath, size);
  }

  void ExpectReady() {
    EXPECT_FALSE(app_.running());
    EXPECT_TRUE(window_.IsEnabled(Control::按钮_开始下载));
    EXPECT_EQ(window_.timerPeriod, 0);
    for (int part : {1, 3, 5, 7}) EXPECT_EQ(window_.status[part], "") << "part " << part;
    EXPECT_EQ(window_.progress, 0);
    EXPECT_EQ(app_.videoAddress(), "");
    EXPECT_EQ(window_.texts[Control::按钮_开始下载], "开始下载");
  }

  FakeWindow window_;
  FakeFiles files_;
  FakeEngine engine_;
  bool connected_ = true;
  int connectTests_ = 0;
  int drawn_ = 7;
  int draws_ = 0;
  DownloaderApp app_;
};

TEST_F(DownloaderAppTest, LinkCheckMessagesAndFocus) {
  struct Case {
    std::string link;
    std::optional<ShownBox> box;
  };
  const Case cases[] = {
      {"", kEnterAddress},
      {"   ", kWrongAddress},
      {"HTTP://host/a.swf", kWrongAddress},
      {"https://host/a.swf", std::nullopt},
      {"HTTPS://host/a.swf", kWrongAddress},
      {"http://host/a.SWF", kWrongAddress},
      {"http://host/a.swf \xE3\x80\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    window_.boxes.clear();
    window_.focus.reset();
    window_.texts[Control::编辑框_分享链接] = c.link;
    EXPECT_EQ(app_.CheckLink(), !c.box) << c.link;
    if (c.box) {
      EXPECT_EQ(window_.boxes, std::vector<ShownBox>{*c.box}) << c.link;
      EXPECT_EQ(window_.focus, Control::编辑框_分享链接);
    } else {
      EXPECT_TRUE(window_.boxes.empty());
      EXPECT_FALSE(window_.focus);
    }
  }
}

TEST_F(DownloaderAppTest, ChooseFolderChecksTheLinkFirstAndKeepsOldFolderOnCancel) {
  window_.texts[Control::编辑框_分享链接] = "ftp://host/a.swf";
  window_.chosenFolder = "/videos";
  app_.ChooseFolderClicked();
  EXPECT_TRUE(window_.folderPrompts.empty());
  EXPECT_EQ(window_.texts[Control::编辑框_保存路径], kSavePathPlaceholder);

  window_.texts[Control::编辑框_分享链接] = "http://host/a.swf";
  app_.ChooseFolderClicked();
  EXPECT_EQ(window_.folderPrompts, std::vector<std::string>{"请选择您要保存的位置"});
  EXPECT_EQ(window_.texts[Control::编辑框_保存路径], "/videos");
  EXPECT_EQ(app_.engineSavePath(), "/videos/");

  window_.chosenFolder = "";
  app_.ChooseFolderClicked();
  EXPECT_EQ(window_.texts[Control::编辑框_保存路径], "/videos");
  EXPECT_EQ(app_.engineSavePath(), "/videos/");

  // The root gives two separators, as a drive root does elsewhere.
  window_.chosenFolder = "/";
  app_.ChooseFolderClicked();
  EXPECT_EQ(app_.engineSavePath(), "//");
}

TEST_F(DownloaderAppTest, StartWithoutFolderOnlyChoosesOne) {
  for (const std::string& shown : {std::string(kSavePathPlaceholder), std::string()}) {
    window_.texts[Control::编辑框_保存路径] = shown;
    window_.texts[Control::编辑框_分享链接] = "http://host/a.swf";
    window_.texts[Control::编辑框_文件名] = "a";
    window_.chosenFolder = "/videos";
    app_.StartDownloadClicked();
    EXPECT_EQ(window_.texts[Control::编辑框_保存路径], "/videos");
    EXPECT_TRUE(engine_.added.empty());
    EXPECT_FALSE(app_.running());
  }
  // Without a valid link the folder dialog does not even open.
  window_.texts[Control::编辑框_保存路径] = kSavePathPlaceholder;
  window_.texts[Control::编辑框_分享链接] = "";
  window_.folderPrompts.clear();
  app_.StartDownloadClicked();
  EXPECT_TRUE(window_.folderPrompts.empty());
  EXPECT_EQ(window_.boxes.back(), kEnterAddress);
}

TEST_F(DownloaderAppTest, StartPreconditionsStopBeforeTheEngine) {
  struct Case {
    std::string name;
    bool connected;
    ShownBox box;
    std::optional<Control> focus;
  };
  const ShownBox badName{"文件名不能包含“/”，也不能是“.”或“..”！", "文件命名", Buttons::kOk,
                         Icon::kNone};
  const Case cases[] = {
      {"", true, kNoFileName, Control::编辑框_文件名},
      {"../x", true, badName, Control::编辑框_文件名},
      {"a/b", true, badName, Control::编辑框_文件名},
      {"..", true, badName, Control::编辑框_文件名},
      {"clip", false, kNoNetwork, std::nullopt},
  };
  Prepare();
  for (const Case& c : cases) {
    window_.boxes.clear();
    window_.focus.reset();
    window_.texts[Control::编辑框_文件名] = c.name;
    connected_ = c.connected;
    app_.StartDownloadClicked();
    EXPECT_EQ(window_.boxes, std::vector<ShownBox>{c.box}) << c.name;
    EXPECT_EQ(window_.focus, c.focus) << c.name;
    EXPECT_TRUE(engine_.added.empty());
    EXPECT_TRUE(window_.IsEnabled(Control::按钮_开始下载));
  }
}

TEST_F(DownloaderAppTest, StartFillsTheTaskAndDisablesTheButton) {
  bool called = false;
  app_.SetEventCallback([&](int, std::intptr_t, int, int, DownloadTask*) { return called = true; });
  app_.SetLogCallback([](Worker*, const char*, const char*, int, DownloadTask*) {});
  Prepare("http://host/v/sid/Ab12/uid/7/p.swf  ");
  app_.StartDownloadClicked();

  ASSERT_EQ(engine_.added.size(), 1u);
  const TaskParam& p = engine_.added[0];
  EXPECT_EQ(p.mode, 4096);
  EXPECT_EQ(p.threadCount, 5);
  EXPECT_EQ(p.stopWait, 1000);
  EXPECT_EQ(p.connectTimeout, 20000);
  EXPECT_EQ(p.sendTimeout, 5001);
  EXPECT_EQ(p.replyTimeout, 10000);
  EXPECT_EQ(p.readChunk, 10240);
  EXPECT_TRUE(p.resume);
  EXPECT_TRUE(p.modernHttp);  // servers that ignore Range, chunked bodies, checked answers
  EXPECT_EQ(p.url, share_link::SidBase() + "Ab12.mp4");
  EXPECT_EQ(p.localPath, "/videos/");
  ASSERT_TRUE(p.eventCallback);
  p.eventCallback(EVENT_SIZE_KNOWN, 0, 0, 0, nullptr);
  EXPECT_TRUE(called);
  // Members the application leaves alone keep their defaults.
  EXPECT_EQ(p.ftpUser, "anonymous");
  EXPECT_EQ(p.sendChunk, 1024);
  EXPECT_EQ(p.speedLimit, 0);
  EXPECT_EQ(p.transferType, 1);
  EXPECT_EQ(p.binaryExtensions, ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
  EXPECT_FALSE(p.proxy);
  EXPECT_FALSE(p.referer);
  // The log goes to the relay, for the retry notices.
  EXPECT_TRUE(p.logCallback);

  EXPECT_EQ(app_.videoAddress(), share_link::SidBase() + "Ab12.mp4");
  EXPECT_EQ(window_.timerPeriod, 1000);
  // While the download runs the button stops it.
  EXPECT_TRUE(window_.IsEnabled(Control::按钮_开始下载));
  EXPECT_EQ(window_.texts[Control::按钮_开始下载], "停止下载");
  EXPECT_EQ(connectTests_, 1);
}

TEST_F(DownloaderAppTest, RefusedTaskReturnsToReadyWithAMessage) {
  engine_.acceptTasks = false;
  Prepare();
  app_.StartDownloadClicked();
  ASSERT_EQ(engine_.added.size(), 1u);
  ExpectReady();
  EXPECT_EQ(window_.boxes, (std::vector<ShownBox>{{"下载任务未能开始，请稍后重试！", "下载失败",
                                                   Buttons::kOk, Icon::kNone}}));
}

TEST_F(DownloaderAppTest, TimerShowsAmountSpeedAndTrailingPercentage) {
  Prepare();
  app_.StartDownloadClicked();

  // Before the size is known the bar stays at 0 and the percentage reads 0%.
  engine_.doneLengths = {123456};
  engine_.speeds = {50 * 1024};
  app_.TimerTicked();
  EXPECT_EQ(window_.status[3], "120.56KB");
  EXPECT_EQ(window_.status[5], "50kb/秒");
  EXPECT_EQ(window_.status[7], "0%");
  EXPECT_EQ(window_.progress, 0);

  files_.files["/videos/clip.mp4"] = "";
  app_.SizeKnown("/videos/clip.mp4", 3670016);
  EXPECT_EQ(window_.status[1], "3.5Mb");
  EXPECT_EQ(app_.reportedSize(), 3670016);

  // Each tick reads the done length twice; the percentage is last tick's bar.
  const struct {
    int firstDone, secondDone, speed;
    std::string done, speedText, percent;
    int bar;
  } ticks[] = {
      {1048576, 1101005, 49664, "1024KB", "48.5kb/秒", "0%", 30},
      {2000000, 2000000, 0, "1953.13KB", "0kb/秒", "30%", 54},
      {3670016, 3670016, 1024, "3584KB", "1kb/秒", "54%", 100},
      {3670016, 3670016, 0, "3584KB", "0kb/秒", "100%", 100},
  };
  for (const auto& t : ticks) {
    engine_.doneLengths = {t.firstDone, t.secondDone};
    engine_.speeds = {t.speed};
    app_.TimerTicked();
    EXPECT_EQ(window_.status[3], t.done);
    EXPECT_EQ(window_.status[5], t.speedText);
    EXPECT_EQ(window_.status[7], t.percent);
    EXPECT_EQ(window_.progress, t.bar);
  }
}

TEST_F(DownloaderAppTest, FinishingBranches) {
  const std::string engineFile = "/videos/clip.mp4";
  const std::string target = "/videos/我的视频.mp4";
  struct Case {
    std::string what;
    bool targetTaken;
    bool targetIsFolder;
    std::vector<int> answers;
    std::vector<ShownBox> boxes;
    std::map<std::string, std::string> files;  // afterwards
  };
  const Case cases[] = {
      {"free name", false, false, {}, {kDone}, {{target, "new"}}},
      {"taken, yes replaces", true, false, {kAnswerYes}, {kReplace, kDone}, {{target, "new"}}},
      {"taken, no numbers the new file",
       true,
       false,
       {kAnswerNo},
       {kReplace, kDone},
       {{target, "old"}, {"/videos/我的视频_7.mp4", "new"}}},
      {"taken by a folder, yes cannot delete it",
       true,
       true,
       {kAnswerYes},
       {kReplace, kDone},
       {{engineFile, "new"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files_ = FakeFiles();
    window_.boxes.clear();
    if (c.targetTaken && c.targetIsFolder) files_.folders.insert(target);
    if (c.targetTaken && !c.targetIsFolder) files_.files[target] = "old";
    window_.answers.assign(c.answers.begin(), c.answers.end());
    Prepare();
    Run(engineFile);
    app_.TaskEnded(2048, 1);
    EXPECT_EQ(window_.boxes, c.boxes);
    EXPECT_EQ(files_.files, c.files);
    ExpectReady();
  }
}

TEST_F(DownloaderAppTest, NumberedNameDrawsFromOneToAThousand) {
  DownloaderApp clockDrawn({&window_, &files_, &engine_, [] { return true; }, {}, {}, {}});
  std::set<int> seen;
  for (int round = 0; round < 200; ++round) {
    files_ = FakeFiles();
    files_.files["/v/a.mp4"] = "old";
    window_.answers = {kAnswerNo};
    window_.texts[Control::编辑框_分享链接] = "http://host/a.swf";
    window_.chosenFolder = "/v";
    clockDrawn.ChooseFolderClicked();
    window_.texts[Control::编辑框_文件名] = "a";
    clockDrawn.StartDownloadClicked();
    files_.files["/v/e.mp4"] = "new";
    clockDrawn.SizeKnown("/v/e.mp4", 10);
    clockDrawn.TaskEnded(10, 1);
    ASSERT_EQ(files_.files.size(), 2u);
    const std::string numbered = std::next(files_.files.begin())->first;  // "/v/a_N.mp4"
    ASSERT_TRUE(numbered.starts_with("/v/a_") && numbered.ends_with(".mp4")) << numbered;
    const int n = std::stoi(numbered.substr(5));
    EXPECT_GE(n, 1);
    EXPECT_LE(n, 1000);
    EXPECT_EQ(numbered, "/v/a_" + std::to_string(n) + ".mp4");
    seen.insert(n);
  }
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(DownloaderAppTest, NumberedNameAlreadyTakenLeavesTheEnginesFile) {
  files_.files["/videos/我的视频.mp4"] = "old";
  files_.files["/videos/我的视频_7.mp4"] = "older";
  window_.answers = {kAnswerNo};
  Prepare();
  Run();
  app_.TaskEnded(2048, 1);
  EXPECT_EQ(files_.files["/videos/clip.mp4"], "new");
  EXPECT_EQ(files_.files["/videos/我的视频.mp4"], "old");
  EXPECT_EQ(files_.files["/videos/我的视频_7.mp4"], "older");
  EXPECT_EQ(window_.boxes, (std::vector<ShownBox>{kReplace, kDone}));
}

TEST_F(DownloaderAppTest, TheNameShownAtTheEndIsTheOneUsed) {
  Prepare();
  Run();
  window_.texts[Control::编辑框_文件名] = "改名";
  app_.TaskEnded(2048, 1);
  EXPECT_TRUE(files_.files.contains("/videos/改名.mp4"));
  EXPECT_FALSE(files_.files.contains("/videos/clip.mp4"));
}

TEST_F(DownloaderAppTest, EnginesOwnNameAsTargetIsNotReplacedByItself) {
  Prepare("http://host/v/e/1/clip.swf", "/videos", "clip");
  Run("/videos/clip.mp4");
  window_.answers = {kAnswerYes};
  app_.TaskEnded(2048, 1);
  EXPECT_EQ(files_.files, (std::map<std::string, std::string>{{"/videos/clip.mp4", "new"}}));
  EXPECT_EQ(window_.boxes, std::vector<ShownBox>{kDone});
  EXPECT_TRUE(files_.removed.empty());
}

TEST_F(DownloaderAppTest, FailedDownloadIsNeitherMovedNorAnnounced) {
  struct Case {
    std::string what;
    bool fileCreated;
    int complete;
    bool targetExists;
  };
  const Case cases[] = {
      {"failed after the file was made", true, 0, false},
      {"failed after the file was made, target taken", true, 0, true},
      {"ended before any file", false, 0, false},
      {"ended before any file, target taken", false, 0, true},
      {"complete flag without any file", false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files_ = FakeFiles();
    window_.boxes.clear();
    if (c.targetExists) files_.files["/videos/我的视频.mp4"] = "old";
    Prepare();
    app_.StartDownloadClicked();
    if (c.fileCreated) {
      files_.files["/videos/clip.mp4"] = "part";
      app_.SizeKnown("/videos/clip.mp4", 2048);
    }
    app_.TaskEnded(c.fileCreated ? 1000 : 0, c.complete);
    EXPECT_EQ(window_.boxes, std::vector<ShownBox>{kFailed});
    EXPECT_TRUE(files_.moves.empty());
    EXPECT_TRUE(files_.removed.empty());
    if (c.fileCreated) {
      EXPECT_EQ(files_.files["/videos/clip.mp4"], "part");
    }
    ExpectReady();
  }
}

TEST_F(DownloaderAppTest, EngineFilePathAndSizeStayUntilTheNextSizeKnown) {
  Prepare();
  Run("/videos/clip.mp4", 4096);
  app_.TaskEnded(4096, 1);
  EXPECT_EQ(app_.engineFilePath(), "/videos/clip.mp4");
  EXPECT_EQ(app_.reportedSize(), 4096);
  // The next task ends before its file exists: the old path is not moved again.
  files_.files["/videos/clip.mp4"] = "someone else's";
  window_.boxes.clear();
  app_.StartDownloadClicked();
  app_.TaskEnded(0, 0);
  EXPECT_EQ(files_.files["/videos/clip.mp4"], "someone else's");
  EXPECT_EQ(window_.boxes, std::vector<ShownBox>{kFailed});
}

TEST_F(DownloaderAppTest, FileExistsQuestion) {
  const ShownBox question{"文件已存在,继续下载吗?", "请选择", Buttons::kYesNo, Icon::kNone};
  const std::pair<int, int> cases[] = {
      {kAnswerYes, FILE_EXISTS_AUTO_RENAME},
      {kAnswerNo, FILE_EXISTS_GIVE_UP},
  };
  for (const auto& [answer, result] : cases) {
    window_.boxes.clear();
    window_.answers = {answer};
    EXPECT_EQ(app_.AnswerFileExists(), result);
    EXPECT_EQ(window_.boxes, std::vector<ShownBox>{question});
  }
}

TEST_F(DownloaderAppTest, OpenFolder) {
  const ShownBox empty{"不能打开空路径", "不能打开空路径", Buttons::kOk, Icon::kInformation};
  for (const std::string& shown : {std::string(kSavePathPlaceholder), std::string()}) {
    window_.boxes.clear();
    window_.texts[Control::编辑框_保存路径] = shown;
    app_.OpenFolderClicked();
    EXPECT_EQ(window_.boxes, std::vector<ShownBox>{empty});
    EXPECT_TRUE(files_.opened.empty());
  }
  window_.boxes.clear();
  window_.texts[Control::编辑框_保存路径] = "/videos";
  app_.OpenFolderClicked();
  EXPECT_TRUE(window_.boxes.empty());
  EXPECT_EQ(files_.opened, std::vector<std::string>{"/videos"});
}

TEST_F(DownloaderAppTest, NetworkCheckMakesAtMostThreeTestsOneWaitApart) {
  struct Case {
    std::vector<bool> results;
    bool passes;
    int tests;
    int waits;
  };
  const Case cases[] = {
      {{true}, true, 1, 0},
      {{false, true}, true, 2, 1},
      {{false, false, true}, true, 3, 2},
      {{false, false, false}, false, 3, 2},
  };
  const Control buttons[] = {Control::按钮_选择目录, Control::按钮_开始下载,
                             Control::按钮_打开目录};
  for (const Case& c : cases) {
    std::size_t next = 0;
    int waits = 0;
    window_ = FakeWindow();
    // The checks run aside; the test lets them finish when it wants.
    std::function<void()> pending;
    DownloaderApp starting({&window_, &files_, &engine_, [&] { return c.results.at(next++); },
                            {},
                            [&](std::function<bool()> test, std::function<void(bool)> then) {
                              pending = [test, then] { then(test()); };
                            },
                            [&] { ++waits; }});
    std::optional<bool> passed;
    starting.StartNetworkCheck([&](bool result) { passed = result; });
    // While it checks, the window says so and no download can start.
    EXPECT_TRUE(starting.checking());
    EXPECT_EQ(window_.notice, "正在检测网络连接…");
    for (Control button : buttons) EXPECT_FALSE(window_.IsEnabled(button));
    EXPECT_FALSE(window_.hidden);
    ASSERT_TRUE(pending);
    pending();

    EXPECT_EQ(passed, c.passes);
    EXPECT_EQ(static_cast<int>(next), c.tests);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(window_.notice, "");
    for (Control button : buttons) EXPECT_TRUE(window_.IsEnabled(button));
    EXPECT_EQ(window_.hidden, !c.passes);
    if (c.passes) {
      EXPECT_TRUE(window_.boxes.empty());
    } else {
      EXPECT_EQ(window_.boxes, (std::vector<ShownBox>{{"网络故障，请联网重试！", "网络错误",
                                                       Buttons::kOk, Icon::kNone}}));
    }
  }
}

TEST_F(DownloaderAppTest, StartChecksTheNetworkAsideAndUsesTheLinkOfTheClick) {
  std::function<void()> pending;
  DownloaderApp app({&window_, &files_, &engine_, [this] { return connected_; }, {},
                     [&](std::function<bool()> test, std::function<void(bool)> then) {
                       pending = [test, then] { then(test()); };
                     },
                     {}});
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    window_.boxes.clear();
    window_.texts[Control::编辑框_分享链接] = "  http://host/v/e/1/clip.swf\xE3\x80\x80";
    window_.chosenFolder = "/videos";
    app.ChooseFolderClicked();
    window_.texts[Control::编辑框_文件名] = "a";
    connected_ = connected;
    app.StartDownloadClicked();
    EXPECT_TRUE(app.checking());
    EXPECT_EQ(window_.notice, "正在检测网络连接…");
    EXPECT_FALSE(window_.IsEnabled(Control::按钮_开始下载));
    // A second press while it checks does nothing; edits still land.
    app.StartDownloadClicked();
    window_.texts[Control::编辑框_分享链接] = "http://other/x.swf";
    EXPECT_TRUE(engine_.added.empty());
    ASSERT_TRUE(pending);
    pending();
    pending = nullptr;
    EXPECT_FALSE(app.checking());
    EXPECT_EQ(window_.notice, "");
    if (!connected) {
      EXPECT_EQ(window_.boxes, std::vector<ShownBox>{kNoNetwork});
      EXPECT_TRUE(window_.IsEnabled(Control::按钮_开始下载));
      EXPECT_FALSE(app.running());
    }
  }
  // The address comes from the trimmed link as it was at the press.
  ASSERT_EQ(engine_.added.size(), 1u);
  EXPECT_EQ(engine_.added[0].url, "http://host/v/e/6/clip.mp4");
  EXPECT_TRUE(app.running());
}

TEST_F(DownloaderAppTest, StopEndsTheTaskAndKeepsItsFile) {
  Prepare();
  Run("/videos/clip.mp4", 4096);
  EXPECT_EQ(window_.texts[Control::按钮_开始下载], "停止下载");
  app_.StartDownloadClicked();
  EXPECT_EQ(engine_.destroyed, 1);
  // Nothing to press until the task has ended; a second press stops nothing more.
  EXPECT_FALSE(window_.IsEnabled(Control::按钮_开始下载));
  app_.StartDownloadClicked();
  EXPECT_EQ(engine_.destroyed, 1);
  app_.TaskEnded(1000, 0);
  // No failure message, nothing moved: the partial file stays where the engine put it.
  EXPECT_TRUE(window_.boxes.empty());
  EXPECT_TRUE(files_.moves.empty());
  EXPECT_EQ(files_.files, (std::map<std::string, std::string>{{"/videos/clip.mp4", "new"}}));
  EXPECT_EQ(window_.notice, "已停止下载，未下完的文件已保留");
  ExpectReady();

  // A task that completed just as the stop came is finished as usual.
  window_.boxes.clear();
  app_.StartDownloadClicked();
  EXPECT_EQ(window_.notice, "");
  files_.files.erase("/videos/clip.mp4");
  Run("/videos/clip.mp4", 4096);
  app_.StartDownloadClicked();
  app_.TaskEnded(4096, 1);
  EXPECT_EQ(window_.boxes, std::vector<ShownBox>{kDone});
  EXPECT_TRUE(files_.files.contains("/videos/我的视频.mp4"));
}

TEST_F(DownloaderAppTest, CloseAsksOnlyWhileADownloadRuns) {
  const ShownBox question{"正在下载，是否停止下载并退出？", "请选择", Buttons::kYesNo,
                          Icon::kQuestion};
  EXPECT_TRUE(app_.CloseRequested());
  EXPECT_TRUE(window_.boxes.empty());
  Prepare();
  Run();
  for (const auto& [answer, closes] : {std::pair{kAnswerNo, false}, std::pair{kAnswerYes, true}}) {
    window_.boxes.clear();
    window_.answers = {answer};
    EXPECT_EQ(app_.CloseRequested(), closes);
    EXPECT_EQ(window_.boxes, std::vector<ShownBox>{question});
  }
  // The question itself stops nothing: the program does, as the window goes.
  EXPECT_EQ(engine_.destroyed, 0);
}

TEST_F(DownloaderAppTest, RetryNoticeShowsUntilDataFlows) {
  Prepare();
  Run();
  app_.RetryAnnounced("连接 [host:80]失败，5秒后重试");
  EXPECT_EQ(window_.notice, "连接 [host:80]失败，5秒后重试");
  app_.DataFlows();
  EXPECT_EQ(window_.notice, "");
  // The end of the task clears it too, and a late one is not shown.
  app_.RetryAnnounced("接收数据超时，5秒后重试");
  app_.TaskEnded(2048, 1);
  EXPECT_EQ(window_.notice, "");
  app_.RetryAnnounced("接收数据超时，5秒后重试");
  EXPECT_EQ(window_.notice, "");
}

}  // namespace
}  // namespace zorvane::app
