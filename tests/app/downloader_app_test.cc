#include "app/downloader_app.h"

#include <iterator>

#include <gtest/gtest.h>

#include "share_link/link_rules.h"
#include "share_link/sid_base.h"
#include "app_fakes.h"
#include "engine/events.h"

namespace zorvane::app {
namespace {

using testing::FakeEngine;
using testing::FakeFiles;
using testing::FakeWindow;
using testing::ShownBox;

constexpr std::size_t kDirectAddressLimitForTest = share_link::kDirectAddressLimit;

const ShownBox kEnterAddress{"请先输入网址", "请先输入网址", Buttons::kOk, Icon::kInformation};
const ShownBox kWrongAddress{"网址错误，请输入swf分享链接", "网址错误", Buttons::kOk, Icon::kNone};
const ShownBox kNoFileName{"请输入文件名！", "文件命名", Buttons::kOk, Icon::kNone};
const ShownBox kNoNetwork{"当前网络无法下载或无网络", "网络错误", Buttons::kOk, Icon::kNone};
const ShownBox kReplace{"下载完成，是否替换同名文件（选是直接替换；选否重命名）？", "请选择",
                        Buttons::kYesNoDefaultNo, Icon::kQuestion};
const ShownBox kDone{"下载完成", "下载完成", Buttons::kOk, Icon::kInformation};
const ShownBox kFailed{"下载失败，请重试！", "下载失败", Buttons::kOk, Icon::kNone};

// The download is complete but could not take its name: where it is instead.
ShownBox NotRenamed(const std::string& name, const std::string& enginePath) {
  return {"下载完成，但文件未能命名为“" + name + "”。\n文件保存在：" + enginePath, "下载完成",
          Buttons::kOk, Icon::kWarning};
}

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
    for (int part : {1, 3, 5, 7, 8}) EXPECT_EQ(window_.status[part], "") << "part " << part;
    EXPECT_EQ(window_.progress, 0);
    EXPECT_EQ(app_.videoAddress(), "");
    EXPECT_EQ(window_.texts[Control::按钮_开始下载], "开始下载");
    EXPECT_TRUE(window_.IsEnabled(Control::编辑框_文件名));
    EXPECT_TRUE(window_.IsEnabled(Control::按钮_选择目录));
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
      {"http://host/a.SWF", std::nullopt},
      {"http://host/a.swf?from=share", std::nullopt},
      {"http://host/a.swf#t=1", std::nullopt},
      {"\thttp://host/a.swf", std::nullopt},
      {"hello", kWrongAddress},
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
  EXPECT_EQ(p.firstRange, 1024 * 1024);  // the first answer is kept as block 0
  EXPECT_EQ(p.tlsResume, true);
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

// Besides share links the link box takes direct addresses of MP4 files and
// HLS/DASH playlists: a file is downloaded as it is, a playlist as its
// stream; both are saved under the name typed, as share links are.
TEST_F(DownloaderAppTest, DirectAddressesStartTheirOwnTask) {
  using Playlists = TaskParam::Playlists;
  struct Case {
    std::string link;
    std::optional<ShownBox> box;  // the link check's message, if any
    std::string url;
    Playlists playlists;
  };
  const Case cases[] = {
      {"http://host/v/e/1/clip.swf", std::nullopt, "http://host/v/e/6/clip.mp4", Playlists::kNone},
      // A share link's path may end in anything the rules change.
      {"http://host/v/e/1/x.m3u8.swf", std::nullopt, "http://host/v/e/6/x.m3u8.mp4",
       Playlists::kNone},
      {"http://host/files/clip.mp4", std::nullopt, "http://host/files/clip.mp4", Playlists::kNone},
      {" https://cdn/v/master.M3U8?sig=a&e=1#t=3\r\n", std::nullopt,
       "https://cdn/v/master.M3U8?sig=a&e=1", Playlists::kAlways},
      {"http://host/dash/manifest.mpd", std::nullopt, "http://host/dash/manifest.mpd",
       Playlists::kAlways},
      {"http://host/watch?v=1.mp4", kWrongAddress, "", Playlists::kNone},
      {"http://host/a b.m3u8", kWrongAddress, "", Playlists::kNone},
      {"http://host/a\x01.mp4", kWrongAddress, "", Playlists::kNone},
      {"ftp://host/a.mp4", kWrongAddress, "", Playlists::kNone},
      {"http://host/" + std::string(kDirectAddressLimitForTest, 'a') + ".mp4", kWrongAddress, "",
       Playlists::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    engine_.added.clear();
    Prepare(c.link);
    window_.boxes.clear();
    app_.StartDownloadClicked();
    if (c.box) {
      EXPECT_EQ(window_.boxes, std::vector<ShownBox>{*c.box});
      EXPECT_TRUE(engine_.added.empty());
      EXPECT_FALSE(app_.running());
      continue;
    }
    ASSERT_EQ(engine_.added.size(), 1u);
    EXPECT_EQ(engine_.added[0].url, c.url);
    EXPECT_EQ(engine_.added[0].playlists, c.playlists);
    EXPECT_EQ(engine_.added[0].localPath, "/videos/");
    // Stopped, so that the next case starts anew.
    app_.StartDownloadClicked();
    app_.TaskEnded(0, 0);
    ExpectReady();
  }
}

// A stream's size is unknown until it has all arrived: nothing is shown for
// it meanwhile, and its end gives the figures and the usual finish.
TEST_F(DownloaderAppTest, StreamSizeComesWithItsEnd) {
  Prepare("http://host/v/index.m3u8", "/videos", "片");
  app_.StartDownloadClicked();
  ASSERT_TRUE(app_.running());
  files_.files["/videos/index.mp4"] = "joined";
  app_.SizeKnown("/videos/index.mp4", -1);
  EXPECT_EQ(window_.status[1], "");
  engine_.doneLengths = {4096};
  app_.TimerTicked();
  EXPECT_EQ(window_.status[7], "0%");
  EXPECT_EQ(window_.status[8], "");
  app_.TaskEnded(3 * 1048576, 1);
  ASSERT_EQ(window_.boxes, std::vector<ShownBox>{kDone});
  ASSERT_EQ(window_.statusAtBoxes.size(), 1u);
  EXPECT_EQ(window_.statusAtBoxes[0][1], "3Mb");
  EXPECT_EQ(window_.statusAtBoxes[0][3], "3072KB");
  EXPECT_EQ(window_.statusAtBoxes[0][7], "100%");
  EXPECT_EQ(files_.files, (std::map<std::string, std::string>{{"/videos/片.mp4", "joined"}}));
  ExpectReady();
}

// Until a stream's size comes with its end, the bar and percentage follow
// the engine's reckoning of it, shown as such ("约") while not exact.
TEST_F(DownloaderAppTest, StreamProgressFollowsTheEnginesReckoning) {
  Prepare("http://host/v/index.m3u8", "/videos", "片");
  app_.StartDownloadClicked();
  ASSERT_TRUE(app_.running());
  files_.files["/videos/index.mp4"] = "joined";
  app_.SizeKnown("/videos/index.mp4", -1);
  struct Tick {
    SizeEstimate estimate;
    std::int64_t done;
    const char* size;
    const char* percent;
    int bar;
  };
  const Tick ticks[] = {
      {{-1, false}, 1024, "", "0%", 0},
      {{4 * 1048576, false}, 1048576, "约4Mb", "25%", 25},
      {{2 * 1048576, false}, 1048576, "约2Mb", "50%", 50},
      {{2 * 1048576, true}, 2 * 1048576, "2Mb", "100%", 100},
  };
  for (const Tick& t : ticks) {
    engine_.estimate = t.estimate;
    engine_.doneLengths = {t.done};
    app_.TimerTicked();
    EXPECT_EQ(window_.status[1], t.size) << t.percent;
    EXPECT_EQ(window_.status[7], t.percent);
    EXPECT_EQ(window_.progress, t.bar);
  }
  app_.TaskEnded(3 * 1048576, 1);
  ASSERT_EQ(window_.boxes, std::vector<ShownBox>{kDone});
  EXPECT_EQ(window_.statusAtBoxes[0][7], "100%");
  ExpectReady();
}

// A build that cannot remux MPEG-TS saves the stream as "<name>.ts": the
// window renames that file under the chosen name with its own extension,
// and says what it is.
TEST_F(DownloaderAppTest, StreamSavedAsTransportStreamKeepsItsExtension) {
  const ShownBox kSavedAsTs{"下载完成。此版本不能转换为MP4，视频保存为MPEG-TS文件（.ts）。",
                            "下载完成", Buttons::kOk, Icon::kInformation};
  const std::pair<const char*, const char*> names[] = {
      {"片", "/videos/片.ts"}, {"片.mp4", "/videos/片.ts"}, {"clip.MP4", "/videos/clip.ts"}};
  for (const auto& [name, saved] : names) {
    SCOPED_TRACE(name);
    window_.boxes.clear();
    files_.files.clear();
    Prepare("http://host/v/index.m3u8", "/videos", name);
    app_.StartDownloadClicked();
    ASSERT_TRUE(app_.running());
    files_.files["/videos/index.ts"] = "mpeg-ts";
    app_.SizeKnown("/videos/index.ts", -1);
    app_.TaskEnded(2048, 1);
    EXPECT_EQ(files_.files, (std::map<std::string, std::string>{{saved, "mpeg-ts"}}));
    EXPECT_EQ(window_.boxes, std::vector<ShownBox>{kSavedAsTs});
    EXPECT_EQ(window_.finished,
              (FakeWindow::FinishedBox{std::string(saved).substr(8), "/videos", true}));
    ExpectReady();
  }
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

TEST_F(DownloaderAppTest, TimerShowsPercentOfTheBarAndTheSpeedOfTheLastTicks) {
  Prepare();
  app_.StartDownloadClicked();

  // Before the size is known the bar stays at 0, the percentage reads 0% and
  // no time left is shown.
  engine_.doneLengths = {123456};
  engine_.speeds = {50 * 1024};
  app_.TimerTicked();
  EXPECT_EQ(window_.status[3], "120.56KB");
  EXPECT_EQ(window_.status[5], "50kb/秒");
  EXPECT_EQ(window_.status[7], "0%");
  EXPECT_EQ(window_.status[8], "");
  EXPECT_EQ(window_.progress, 0);

  files_.files["/videos/clip.mp4"] = "";
  app_.SizeKnown("/videos/clip.mp4", 3670016);
  EXPECT_EQ(window_.status[1], "3.5Mb");
  EXPECT_EQ(app_.reportedSize(), 3670016);

  // The engine's bytes since the last tick come in bursts of a receive
  // buffer; the speed shown is the mean of the last five ticks, and the bar
  // and the percentage show the same reading.
  const struct {
    int done, bytes;
    std::string doneText, speedText, percent;
    int bar;
    std::string left;
  } ticks[] = {
      {1048576, 51200, "1024KB", "50kb/秒", "28%", 28, "剩余 0:52"},
      {1101005, 0, "1075.2KB", "33.33kb/秒", "30%", 30, "剩余 1:16"},
      {1101005, 10240, "1075.2KB", "27.5kb/秒", "30%", 30, "剩余 1:32"},
      {2000000, 0, "1953.13KB", "22kb/秒", "54%", 54, "剩余 1:15"},
      // The first tick's 50 KiB leaves the mean here.
      {2000000, 0, "1953.13KB", "12kb/秒", "54%", 54, "剩余 2:16"},
      {2000000, 0, "1953.13KB", "2kb/秒", "54%", 54, "剩余 13:36"},
      {3670016, 0, "3584KB", "2kb/秒", "100%", 100, "剩余 0:00"},
      {3670016, 0, "3584KB", "0kb/秒", "100%", 100, "剩余 0:00"},
  };
  for (const auto& t : ticks) {
    SCOPED_TRACE(t.done);
    engine_.doneLengths = {t.done};
    engine_.speeds = {t.bytes};
    app_.TimerTicked();
    EXPECT_EQ(window_.status[3], t.doneText);
    EXPECT_EQ(window_.status[5], t.speedText);
    EXPECT_EQ(window_.status[7], t.percent);
    EXPECT_EQ(window_.progress, t.bar);
    EXPECT_EQ(window_.status[8], t.left);
  }
}

// At 5 KiB/s the engine counts a 10 KiB receive every other second: the
// speed shown never reads 0 once the download is under way.
TEST_F(DownloaderAppTest, SlowSteadySpeedNeverReadsZero) {
  Prepare();
  Run("/videos/clip.mp4", 1 << 20);
  std::int64_t done = 0;
  for (int tick = 0; tick < 14; ++tick) {
    const std::int64_t bytes = tick % 2 == 0 ? 10240 : 0;
    done += bytes;
    engine_.doneLengths = {done};
    engine_.speeds = {bytes};
    app_.TimerTicked();
    EXPECT_NE(window_.status[5], "0kb/秒") << "tick " << tick;
    if (tick >= 4) {
      const double shown = std::stod(window_.status[5]);
      EXPECT_GE(shown, 4.0) << "tick " << tick;
      EXPECT_LE(shown, 6.0) << "tick " << tick;
    }
  }
}

// The figures of the finished download stay while the completion's
// questions are open, with the bar and the percentage at 100, and go when
// the last box is answered.
TEST_F(DownloaderAppTest, FiguresStayAtTheEndUntilTheBoxIsAnswered) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken);
    files_ = FakeFiles();
    window_.boxes.clear();
    window_.statusAtBoxes.clear();
    window_.progressAtBoxes.clear();
    window_.timerAtBoxes.clear();
    if (taken) files_.files["/videos/我的视频.mp4"] = "old";
    window_.answers = {kAnswerYes};
    Prepare();
    Run("/videos/clip.mp4", 3670016);
    engine_.doneLengths = {3000000};
    engine_.speeds = {40960};
    app_.TimerTicked();
    EXPECT_EQ(window_.progress, 81);
    app_.TaskEnded(3670016, 1);
    ASSERT_EQ(window_.boxes.size(), taken ? 2u : 1u);
    EXPECT_EQ(window_.boxes.back(), kDone);
    for (std::size_t box = 0; box < window_.boxes.size(); ++box) {
      const std::vector<std::string>& status = window_.statusAtBoxes[box];
      EXPECT_EQ(status[1], "3.5Mb");
      EXPECT_EQ(status[3], "3584KB");
      EXPECT_EQ(status[5], "40kb/秒");
      EXPECT_EQ(status[7], "100%");
      EXPECT_EQ(status[8], "剩余 0:00");
      EXPECT_EQ(window_.progressAtBoxes[box], 100);
      // No tick reads the counters of a task that has gone.
      EXPECT_EQ(window_.timerAtBoxes[box], 0);
    }
    ExpectReady();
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
    std::string finishedName;  // in the finished box, in /videos
  };
  const Case cases[] = {
      {"free name", false, false, {}, {kDone}, {{target, "new"}}, "我的视频.mp4"},
      {"taken, yes replaces",
       true,
       false,
       {kAnswerYes},
       {kReplace, kDone},
       {{target, "new"}},
       "我的视频.mp4"},
      {"taken, no numbers the new file",
       true,
       false,
       {kAnswerNo},
       {kReplace, kDone},
       {{target, "old"}, {"/videos/我的视频_7.mp4", "new"}},
       "我的视频_7.mp4"},
      {"taken by a folder, yes cannot delete it",
       true,
       true,
       {kAnswerYes},
       {kReplace, NotRenamed("我的视频.mp4", engineFile)},
       {{engineFile, "new"}},
       "clip.mp4"},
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
    // The file is named where it really is, before the last box.
    EXPECT_EQ(window_.finished, (FakeWindow::FinishedBox{c.finishedName, "/videos", true}));
    EXPECT_EQ(window_.finishedShownAtBoxes, c.boxes.size() - 1);
    EXPECT_EQ(app_.finishedPath(), "/videos/" + c.finishedName);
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
  EXPECT_EQ(window_.boxes,
            (std::vector<ShownBox>{kReplace, NotRenamed("我的视频.mp4", "/videos/clip.mp4")}));
}

// Name and folder are read at 开始下载 and cannot be edited until the end;
// what the boxes say meanwhile does not move the file elsewhere.
TEST_F(DownloaderAppTest, TheNameAndFolderOfThePressAreTheOnesUsed) {
  std::function<void()> pending;
  DownloaderApp app({&window_, &files_, &engine_, [] { return true; }, {},
                     [&](std::function<bool()> test, std::function<void(bool)> then) {
                       pending = [test, then] { then(test()); };
                     },
                     {}});
  window_.texts[Control::编辑框_分享链接] = "http://host/v/e/1/clip.swf";
  window_.chosenFolder = "/videos";
  app.ChooseFolderClicked();
  window_.texts[Control::编辑框_文件名] = "我的视频";
  app.StartDownloadClicked();
  // Locked from the press on, while the network is tested and while it runs.
  EXPECT_FALSE(window_.IsEnabled(Control::编辑框_文件名));
  EXPECT_FALSE(window_.IsEnabled(Control::按钮_选择目录));
  ASSERT_TRUE(pending);
  pending();
  ASSERT_TRUE(app.running());
  EXPECT_FALSE(window_.IsEnabled(Control::编辑框_文件名));
  EXPECT_FALSE(window_.IsEnabled(Control::按钮_选择目录));
  files_.files["/videos/clip.mp4"] = "new";
  app.SizeKnown("/videos/clip.mp4", 2048);
  window_.texts[Control::编辑框_文件名] = "改名";
  window_.texts[Control::编辑框_保存路径] = "/elsewhere";
  app.TaskEnded(2048, 1);
  EXPECT_EQ(files_.files, (std::map<std::string, std::string>{{"/videos/我的视频.mp4", "new"}}));
  EXPECT_EQ(window_.boxes, std::vector<ShownBox>{kDone});
  EXPECT_TRUE(window_.IsEnabled(Control::编辑框_文件名));
  EXPECT_TRUE(window_.IsEnabled(Control::按钮_选择目录));
}

// Without a network, or when the engine refuses the task, the boxes are
// free again at once.
TEST_F(DownloaderAppTest, EditsAreFreeAgainWhenNothingStarted) {
  for (const bool network : {false, true}) {
    SCOPED_TRACE(network);
    connected_ = network;
    engine_.acceptTasks = false;
    Prepare();
    app_.StartDownloadClicked();
    EXPECT_FALSE(app_.running());
    EXPECT_TRUE(window_.IsEnabled(Control::编辑框_文件名));
    EXPECT_TRUE(window_.IsEnabled(Control::按钮_选择目录));
  }
}

// Every way the final move can fail is told, with where the file is.
TEST_F(DownloaderAppTest, AFailedMoveSaysWhereTheFileIs) {
  const std::string engineFile = "/videos/clip.mp4";
  const std::string target = "/videos/我的视频.mp4";
  struct Case {
    std::string what;
    std::set<std::string> refused;  // moves there fail
    bool targetTaken;
    std::vector<int> answers;
    std::vector<ShownBox> boxes;
  };
  const Case cases[] = {
      {"free name, the move fails", {target}, false, {}, {NotRenamed("我的视频.mp4", engineFile)}},
      {"taken, yes deletes it but the move fails",
       {target},
       true,
       {kAnswerYes},
       {kReplace, NotRenamed("我的视频.mp4", engineFile)}},
      {"taken, the numbered move fails",
       {"/videos/我的视频_7.mp4"},
       true,
       {kAnswerNo},
       {kReplace, NotRenamed("我的视频.mp4", engineFile)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    files_ = FakeFiles();
    files_.refused = c.refused;
    window_.boxes.clear();
    if (c.targetTaken) files_.files[target] = "old";
    window_.answers.assign(c.answers.begin(), c.answers.end());
    Prepare();
    Run(engineFile);
    app_.TaskEnded(2048, 1);
    EXPECT_EQ(window_.boxes, c.boxes);
    EXPECT_EQ(files_.files[engineFile], "new");
    EXPECT_EQ(window_.finished, (FakeWindow::FinishedBox{"clip.mp4", "/videos", true}));
    ExpectReady();
  }
}

// A name of more than 255 bytes is cut at a character's start, keeping its
// extension; a name that ends in .mp4 gets no second one.
TEST_F(DownloaderAppTest, SavedNamesFitTheFileSystemAndEndInOneMp4) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "视";  // 300 bytes
  std::string cut;
  for (int i = 0; i < 83; ++i) cut += "视";  // 249 bytes, + ".mp4" = 253
  std::string cutNumbered;
  for (int i = 0; i < 83; ++i) cutNumbered += "视";  // 249 bytes, + "_7.mp4" = 255
  struct Case {
    std::string name;
    bool taken;  // the plain target exists; No gives a numbered name
    std::string saved;
  };
  const Case cases[] = {
      {"我的视频.mp4", false, "我的视频.mp4"},
      {"我的视频.MP4", false, "我的视频.MP4"},
      {"我的视频.mp4", true, "我的视频_7.mp4"},
      {"a.mp4.mp4", false, "a.mp4.mp4"},
      {".mp4", false, ".mp4.mp4"},
      {"clip.avi", false, "clip.avi.mp4"},
      {hundred, false, cut + ".mp4"},
      {hundred + ".mp4", false, cut + ".mp4"},
      {hundred, true, cutNumbered + "_7.mp4"},
      {std::string(300, 'a'), false, std::string(251, 'a') + ".mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    files_ = FakeFiles();
    window_.boxes.clear();
    const std::string plain = "/videos/" + FitFileName(SplitFileName(c.name).stem,
                                                       SplitFileName(c.name).extension);
    if (c.taken) files_.files[plain] = "old";
    window_.answers = {kAnswerNo};
    Prepare("http://host/v/e/1/clip.swf", "/videos", c.name);
    Run("/videos/clip.mp4");
    app_.TaskEnded(2048, 1);
    EXPECT_EQ(files_.files["/videos/" + c.saved], "new");
    EXPECT_FALSE(files_.files.contains("/videos/clip.mp4"));
    EXPECT_LE(c.saved.size(), 255u);
    EXPECT_EQ(window_.boxes.back(), kDone);
  }
}

TEST(FileNameTest, FitCutsAtACharactersStart) {
  const struct {
    std::string stem, tail;
    std::size_t limit;
    std::string fitted;
  } cases[] = {
      {"abc", ".mp4", 255, "abc.mp4"},
      {"视频", ".mp4", 10, "视频.mp4"},
      {"视频", ".mp4", 9, "视.mp4"},
      {"视频", ".mp4", 8, "视.mp4"},
      {"视频", ".mp4", 7, "视.mp4"},
      {"视频", ".mp4", 6, ".mp4"},
      {"aÃ©", "_12.mp4", 9, "a_12.mp4"},
      {"abc", ".mp4", 3, ".mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitFileName(c.stem, c.tail, c.limit), c.fitted) << c.stem << " " << c.limit;
  }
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
  // Until its own size is known, a task shows no time left.
  app_.StartDownloadClicked();
  engine_.doneLengths = {0};
  engine_.speeds = {1024};
  app_.TimerTicked();
  EXPECT_EQ(window_.status[8], "");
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
  const ShownBox question{"正在下载，是否停止下载并退出？", "请选择",
                          Buttons::kYesNoDefaultNo, Icon::kQuestion};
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

// With a folder chosen, a wrong link is told as such before anything else.
TEST_F(DownloaderAppTest, StartChecksTheLinkFirst) {
  Prepare();
  for (const std::string link : {"hello", "\tftp://host/a.swf", "http://host/a.swf.txt"}) {
    SCOPED_TRACE(link);
    window_.boxes.clear();
    window_.texts[Control::编辑框_分享链接] = link;
    app_.StartDownloadClicked();
    EXPECT_EQ(window_.boxes, std::vector<ShownBox>{kWrongAddress});
    EXPECT_EQ(window_.focus, Control::编辑框_分享链接);
    EXPECT_EQ(connectTests_, 0);
    EXPECT_TRUE(engine_.added.empty());
  }
  // A link with a Tab in front, in capitals, with the page's query, starts.
  window_.boxes.clear();
  window_.texts[Control::编辑框_分享链接] = "\thttp://host/v/e/1/clip.SWF?from=share#t=1";
  app_.StartDownloadClicked();
  EXPECT_TRUE(window_.boxes.empty());
  ASSERT_EQ(engine_.added.size(), 1u);
  EXPECT_EQ(engine_.added[0].url, "http://host/v/e/6/clip.mp4");
}

// A dead server ends the download after twenty tries, each one counted in
// the caption.
TEST_F(DownloaderAppTest, RetriesAreBoundedAndCounted) {
  Prepare();
  app_.StartDownloadClicked();
  ASSERT_EQ(engine_.added.size(), 1u);
  EXPECT_EQ(engine_.added[0].retryCount, 20);
  RetryReport report;
  report.waitMs = 5000;
  report.attempt = 3;
  report.cause = {.code = FailureCode::kConnectionRefused, .host = "127.0.0.1", .port = 9};
  app_.RetryAnnounced(report);
  EXPECT_EQ(window_.notice, "连接 [127.0.0.1:9]失败，5秒后重试 (第3次，共20次)");
  app_.TaskEnded(0, 0);
  EXPECT_EQ(window_.notice, "");
  EXPECT_EQ(window_.boxes, std::vector<ShownBox>{kFailed});
}

// Enter in a box starts a download; while one runs or the network is
// tested it stops nothing.
TEST_F(DownloaderAppTest, EnterStartsButNeverStops) {
  Prepare();
  app_.EnterPressed();
  ASSERT_TRUE(app_.running());
  ASSERT_EQ(engine_.added.size(), 1u);
  app_.EnterPressed();
  EXPECT_TRUE(app_.running());
  EXPECT_EQ(engine_.destroyed, 0);
  EXPECT_EQ(engine_.added.size(), 1u);
}

// The finished download's box opens the file and its folder, says when
// either has gone, goes when closed and when the next download starts.
TEST_F(DownloaderAppTest, FinishedBoxOpensTheFileAndItsFolder) {
  const std::string target = "/videos/我的视频.mp4";
  files_.folders.insert("/videos");
  Prepare();
  Run();
  app_.TaskEnded(2048, 1);
  ASSERT_EQ(window_.boxes, std::vector<ShownBox>{kDone});
  window_.boxes.clear();

  app_.OpenFinishedFileClicked();
  app_.OpenFinishedFolderClicked();
  EXPECT_EQ(files_.openedFiles, std::vector<std::string>{target});
  EXPECT_EQ(files_.opened, std::vector<std::string>{"/videos"});
  EXPECT_TRUE(window_.boxes.empty());

  // Moved away meanwhile: nothing is opened, the user learns why.
  files_.files.erase(target);
  files_.folders.clear();
  app_.OpenFinishedFileClicked();
  app_.OpenFinishedFolderClicked();
  EXPECT_EQ(window_.boxes,
            (std::vector<ShownBox>{
                {"找不到文件：" + target, "打开文件", Buttons::kOk, Icon::kWarning},
                {"找不到文件夹：/videos", "打开所在文件夹", Buttons::kOk, Icon::kWarning}}));
  EXPECT_EQ(files_.openedFiles.size(), 1u);
  EXPECT_EQ(files_.opened.size(), 1u);

  // Closed: its buttons have nothing left to open.
  app_.CloseFinishedClicked();
  EXPECT_FALSE(window_.finished.has_value());
  files_.files[target] = "new";
  app_.OpenFinishedFileClicked();
  EXPECT_EQ(files_.openedFiles.size(), 1u);

  // Shown again by the next download, gone when the one after starts.
  Prepare("http://host/v/e/1/clip.swf", "/videos", "二");
  Run();
  app_.TaskEnded(2048, 1);
  ASSERT_TRUE(window_.finished.has_value());
  EXPECT_EQ(window_.finished->fileName, "二.mp4");
  Prepare("http://host/v/e/1/clip.swf", "/videos", "三");
  app_.StartDownloadClicked();
  EXPECT_FALSE(window_.finished.has_value());
  EXPECT_EQ(app_.finishedPath(), "");
}

// Only a video the program saved is started; a file left under a name a
// server gave is shown in its folder but not opened.
TEST_F(DownloaderAppTest, OnlyVideosAreOffered) {
  const std::string engineFile = "/videos/run.desktop";
  files_.refused.insert("/videos/我的视频.mp4");
  Prepare();
  Run(engineFile);
  app_.TaskEnded(2048, 1);
  EXPECT_EQ(window_.finished, (FakeWindow::FinishedBox{"run.desktop", "/videos", false}));
  app_.OpenFinishedFileClicked();
  EXPECT_TRUE(files_.openedFiles.empty());

  struct Case {
    std::string name;
    bool openable;
  };
  for (const Case& c : std::vector<Case>{{"a.mp4", true},
                                         {"视频.MP4", true},
                                         {".mp4", false},
                                         {"mp4", false},
                                         {"a.mp4.sh", false},
                                         {"片.ts", true},
                                         {"a.TS", true},
                                         {".ts", false},
                                         {"a.ts.exe", false},
                                         {"a.desktop", false},
                                         {"a", false}}) {
    EXPECT_EQ(IsOpenableName(c.name), c.openable) << c.name;
  }
}

TEST(PathTest, SplitPathParts) {
  struct Case {
    std::string path, folder, name;
  };
  for (const Case& c : std::vector<Case>{{"/videos/a.mp4", "/videos", "a.mp4"},
                                         {"/a.mp4", "/", "a.mp4"},
                                         {"/v/w/视频.mp4", "/v/w", "视频.mp4"},
                                         {"a.mp4", "", "a.mp4"}}) {
    const PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.folder, c.folder) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
  }
}

// A stopped or failed download names no file and notifies nobody.
TEST_F(DownloaderAppTest, OnlyFinishedDownloadsAreAnnounced) {
  window_.inFront = false;
  Prepare();
  Run();
  app_.StartDownloadClicked();  // 停止下载
  app_.TaskEnded(1024, 0);
  Prepare();
  Run();
  app_.TaskEnded(1024, 0);
  EXPECT_FALSE(window_.finished.has_value());
  EXPECT_TRUE(window_.notifications.empty());
}

// The desktop hears of a finished download only when the window is behind.
TEST_F(DownloaderAppTest, NotificationWhenTheWindowIsBehind) {
  for (bool inFront : {true, false}) {
    SCOPED_TRACE(inFront);
    files_ = FakeFiles();
    window_.notifications.clear();
    window_.inFront = inFront;
    Prepare();
    Run();
    app_.TaskEnded(2048, 1);
    using Notes = std::vector<std::pair<std::string, std::string>>;
    const Notes expected = inFront ? Notes{} : Notes{{"下载完成", "我的视频.mp4"}};
    EXPECT_EQ(window_.notifications, expected);
  }
}

// A share link on the clipboard fills the empty link box, trimmed and
// selected; other text, or a box with text in it, stays as it is.
TEST_F(DownloaderAppTest, ClipboardLinkIsOfferedInTheEmptyBox) {
  const std::string link = "http://host/v/e/1/clip.swf";
  struct Case {
    std::string what, box, clipboard, after;
  };
  const Case cases[] = {
      {"a link", "", link, link},
      {"blanks and a tab around it", "", " \t" + link + "\n", link},
      {"a box of blanks counts as empty", " \t", link, link},
      {"query and upper case", "", "https://h/V.SWF?from=share", "https://h/V.SWF?from=share"},
      {"plain text", "", "hello", ""},
      {"an address that is no share link", "", "http://host/clip.mp4", ""},
      {"nothing on the clipboard", "", "", ""},
      {"the box has a link already", "http://other/x.swf", link, "http://other/x.swf"},
      {"the box has text", "abc", link, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWindow window;
    DownloaderApp app({&window, &files_, &engine_, [] { return true; }, {}, {}, {}});
    window.texts[Control::编辑框_分享链接] = c.box;
    window.clipboard = c.clipboard;
    app.WindowActivated();
    EXPECT_EQ(window.texts[Control::编辑框_分享链接], c.after);
    const bool offered = c.after != c.box;
    EXPECT_EQ(window.selected, offered ? std::vector<Control>{Control::编辑框_分享链接}
                                       : std::vector<Control>{});
    if (offered) {
      EXPECT_EQ(window.focus, Control::编辑框_分享链接);
    }
    EXPECT_TRUE(window.boxes.empty());
  }
}

// A link the user has cleared away is not offered again; the next one is.
TEST_F(DownloaderAppTest, ClipboardLinkIsOfferedOnce) {
  window_.clipboard = "http://host/a.swf";
  app_.WindowActivated();
  EXPECT_EQ(window_.texts[Control::编辑框_分享链接], "http://host/a.swf");
  window_.texts[Control::编辑框_分享链接] = "";
  app_.WindowActivated();
  EXPECT_EQ(window_.texts[Control::编辑框_分享链接], "");
  window_.clipboard = "http://host/b.swf";
  app_.WindowActivated();
  EXPECT_EQ(window_.texts[Control::编辑框_分享链接], "http://host/b.swf");
}

// A dropped link replaces the box's text; anything else is refused.
TEST_F(DownloaderAppTest, DroppedLinkFillsTheLinkBox) {
  struct Case {
    std::string dropped;
    bool taken;
    std::string after;
  };
  for (const Case& c : std::vector<Case>{
           {"http://host/v.swf", true, "http://host/v.swf"},
           {"\thttp://host/v.swf#t=1 \r\n", true, "http://host/v.swf#t=1"},
           {"hello", false, "old text"},
           {"file:///etc/passwd", false, "old text"},
           // Direct addresses of videos and playlists, as the box takes them.
           {" http://host/v/index.m3u8?s=1 ", true, "http://host/v/index.m3u8?s=1"},
           {"https://host/clip.MP4", true, "https://host/clip.MP4"},
           {"http://host/a.mp4\nhttp://host/b.mp4", false, "old text"},
           {"", false, "old text"}}) {
    SCOPED_TRACE(c.dropped);
    window_.texts[Control::编辑框_分享链接] = "old text";
    EXPECT_EQ(DownloaderApp::IsDroppableLink(c.dropped), c.taken);
    EXPECT_EQ(app_.LinkDropped(c.dropped), c.taken);
    EXPECT_EQ(window_.texts[Control::编辑框_分享链接], c.after);
  }
}

}  // namespace
}  // namespace zorvane::app
