// The window on Qt's offscreen platform: controls and texts, start-up, the
// buttons' messages, and whole downloads from a loopback server through the
// engine, with every message box answered by the test.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include "app/demo_server.h"
#include "app/engine_port.h"
#include "app/program.h"
#include "engine/control_file.h"
#include "engine/download.h"

using namespace zorvane::app;

namespace {

constexpr int kWait = 30000;  // ms; bound of every wait for the engine

QString U(const char* text) { return QString::fromUtf8(text); }

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  bool operator==(const SeenBox&) const = default;
};

// Answers the modal dialogs that the program opens, in the order scripted.
// A dialog without a script is closed with its default answer and recorded,
// so that an unexpected box fails the test instead of hanging it.
class Answerer : public QObject {
 public:
  struct Step {
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    std::function<void()> first;  // runs before the answer
  };

  Answerer() {
    connect(&timer_, &QTimer::timeout, this, &Answerer::Look);
    timer_.start(10);
  }

  // The next message box gets `button`.
  void Box(QMessageBox::StandardButton button, std::function<void()> first = {}) {
    boxSteps_.push_back({button, std::move(first)});
  }
  // The next folder dialog chooses `folder`; an empty one cancels it.
  void Folder(const QString& folder) { folders_.push_back(folder); }

  QList<SeenBox> boxes;
  int unscripted = 0;
  bool Done() const { return boxSteps_.empty() && folders_.empty(); }

 private:
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || busy_) return;
    busy_ = true;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      Step step;
      if (boxSteps_.empty()) {
        ++unscripted;
      } else {
        step = boxSteps_.front();
        boxSteps_.pop_front();
      }
      if (step.first) step.first();
      boxes.append({box->windowTitle(), box->text(), box->icon()});
      QAbstractButton* button =
          step.button != QMessageBox::NoButton ? box->button(step.button) : nullptr;
      if (!button) button = box->button(QMessageBox::No);
      if (!button) button = box->buttons().value(0);
      if (button) button->click();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      QString folder;
      if (folders_.empty()) {
        ++unscripted;
      } else {
        folder = folders_.front();
        folders_.pop_front();
      }
      if (folder.isEmpty()) {
        dialog->reject();
      } else {
        // As a user would: the path typed into the dialog's name field.
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (field) field->setText(folder);
        static_cast<QDialog*>(dialog)->accept();
      }
    }
    busy_ = false;
  }

  QTimer timer_;
  std::deque<Step> boxSteps_;
  std::deque<QString> folders_;
  bool busy_ = false;
};

// A probe address that takes connections and closes them unanswered.
class MuteProbe {
 public:
  MuteProbe() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    thread_ = std::thread([this] {
      for (int fd; (fd = ::accept(fd_, nullptr, nullptr)) >= 0;) {
        ++accepted;
        ::close(fd);
      }
    });
  }
  ~MuteProbe() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  const std::string& url() const { return url_; }
  std::atomic<int> accepted{0};

 private:
  int fd_ = -1;
  std::string url_;
  std::thread thread_;
};

QByteArray Pattern(int size) {
  QByteArray data(size, '\0');
  for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return data;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  // A program on a loopback server that serves `clip` behind the share link.
  struct Fixture {
    explicit Fixture(int rate = 0, int size = 300000) : clip(Pattern(size)) {
      server.AddFile("/v/e/6/clip.mp4", clip.toStdString());
      server.SetRate(rate);
      server.Start();
      qputenv("ZORVANE_PROBE_URL", QByteArray::fromStdString(server.Url("/")));
      program = std::make_unique<Program>(engine);
    }
    ~Fixture() {
      program->Shutdown();
      program.reset();
      zorvane::WaitForTasksReleased(std::chrono::seconds(10));
      server.Stop();
    }
    MainWindow& window() { return program->window(); }
    QString link() const { return QString::fromStdString(server.Url("/v/e/1/clip.swf")); }
    QString folder() const { return dir.path(); }

    // Fills the window and presses 开始下载; the folder comes from the dialog.
    // False when the folder dialog did not give the folder.
    [[nodiscard]] bool Start(Answerer& answerer, const QString& name, const QString& link = {}) {
      window().编辑框_分享链接->setText(link.isEmpty() ? this->link() : link);
      if (window().编辑框_保存路径->text() != folder()) {
        answerer.Folder(folder());
        QTest::mouseClick(window().按钮_选择目录, Qt::LeftButton);
        if (window().编辑框_保存路径->text() != folder()) return false;
      }
      window().编辑框_文件名->setText(name);
      QTest::mouseClick(window().按钮_开始下载, Qt::LeftButton);
      return true;
    }

    QByteArray clip;
    DemoServer server;
    QTemporaryDir dir;
    EngineOperations engine;
    std::unique_ptr<Program> program;
  };

  static void VerifyReady(MainWindow& window) {
    QVERIFY(window.按钮_开始下载->isEnabled());
    QVERIFY(!window.时钟1->isActive());
    for (int part : {1, 3, 5, 7}) QCOMPARE(window.StatusPart(part)->text(), QString());
    QCOMPARE(window.进度条1->value(), 0);
  }

 private slots:
  void cleanup() { qunsetenv("ZORVANE_PROBE_URL"); }

  void controlsAtTheirPlaces() {
    Fixture f;
    MainWindow& w = f.window();
    QCOMPARE(w.windowTitle(), QStringLiteral("Zorvane"));
    QCOMPARE(w.objectName(), U("窗口"));
    const struct {
      const char* name;
      QRect place;
      const char* text;
      bool enabled;
    } controls[] = {
        {"标签1", {8, 17, 80, 14}, "swf分享链接：", true},
        {"编辑框_分享链接", {88, 13, 371, 23}, "", true},
        {"编辑框_下载链接", {240, 20, 86, 9}, "", true},
        {"标签2", {8, 55, 80, 14}, "保存路径：", true},
        {"编辑框_保存路径", {88, 51, 304, 23}, "请点右侧按钮选择您要保存的路径", false},
        {"按钮_选择目录", {402, 50, 58, 25}, "选择目录", true},
        {"标签3", {8, 93, 80, 14}, "文件名称：", true},
        {"编辑框_文件名", {88, 89, 238, 23}, "", true},
        {"按钮_开始下载", {335, 88, 59, 25}, "开始下载", true},
        {"按钮_打开目录", {402, 88, 58, 25}, "打开目录", true},
        {"标签4", {8, 130, 80, 14}, "下载进度：", true},
        {"进度条1", {88, 127, 372, 20}, nullptr, true},
    };
    for (const auto& c : controls) {
      auto* control = w.findChild<QWidget*>(U(c.name));
      QVERIFY2(control, c.name);
      QCOMPARE(control->geometry(), c.place);
      QCOMPARE(control->isEnabled(), c.enabled);
      if (c.text) QCOMPARE(control->property("text").toString(), U(c.text));
    }
    QCOMPARE(w.进度条1->value(), 0);
    QCOMPARE(w.进度条1->maximum(), 100);
    QVERIFY(!w.时钟1->isActive());

    const int widths[] = {65, 75, 44, 86, 31, 89, 31, 44};
    const char* captions[] = {"文件总大小", "", "已下载", "", "速度", "", "进度", ""};
    int left = 0;
    for (int part = 0; part < kStatusPartCount; ++part) {
      QCOMPARE(w.StatusPart(part)->geometry(), QRect(left, 0, widths[part], 20));
      QCOMPARE(w.StatusPart(part)->text(), U(captions[part]));
      left += widths[part];
    }
    QCOMPARE(left, 465);
    QVERIFY(f.program->Start({"zorvane"}));
    QCOMPARE(w.状态条1->geometry().bottom(), w.height() - 1);
    QCOMPARE(w.状态条1->height(), 20);
    QCOMPARE(w.frameGeometry().topLeft(), QPoint(50, 50));
  }

  void startShowsTheWindowWithTheFirstArgument() {
    const struct {
      QStringList arguments;
      QString shown;
    } cases[] = {
        {{"zorvane"}, {}},
        {{"zorvane", "http://host/my clip.swf", "second"}, "http://host/my clip.swf"},
    };
    for (const auto& c : cases) {
      Fixture f;
      QVERIFY(!f.window().isVisible());
      QVERIFY(f.program->Start(c.arguments));
      QVERIFY(f.window().isVisible());
      QCOMPARE(f.window().编辑框_下载链接->text(), c.shown);
      QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
      QCOMPARE(f.server.Requests(), 1);
    }
  }

  void startWithoutNetworkEndsAfterThreeTests() {
    MuteProbe probe;
    EngineOperations engine;
    Program program(engine);
    qputenv("ZORVANE_PROBE_URL", QByteArray::fromStdString(probe.url()));
    Answerer answerer;
    answerer.Box(QMessageBox::Ok, [&] { QVERIFY(!program.window().isVisible()); });
    QVERIFY(!program.Start({"zorvane"}));
    QVERIFY(!program.window().isVisible());
    QCOMPARE(probe.accepted.load(), 3);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("网络错误"), U("网络故障，请联网重试！"), QMessageBox::NoIcon}}));
  }

  void messagesOfTheButtons() {
    Fixture f;
    QVERIFY(f.program->Start({"zorvane"}));
    MainWindow& w = f.window();
    Answerer answerer;
    const struct {
      QString link;
      QPushButton* button;
      SeenBox box;
    } cases[] = {
        {"", w.按钮_选择目录, {U("请先输入网址"), U("请先输入网址"), QMessageBox::Information}},
        {"https://host/a.swf", w.按钮_选择目录,
         {U("网址错误"), U("网址错误，请输入swf分享链接"), QMessageBox::NoIcon}},
        {"http://host/a.SWF", w.按钮_开始下载,
         {U("网址错误"), U("网址错误，请输入swf分享链接"), QMessageBox::NoIcon}},
        {"", w.按钮_打开目录, {U("不能打开空路径"), U("不能打开空路径"), QMessageBox::Information}},
    };
    for (const auto& c : cases) {
      answerer.boxes.clear();
      answerer.Box(QMessageBox::Ok);
      w.编辑框_分享链接->setText(c.link);
      QTest::mouseClick(c.button, Qt::LeftButton);
      QCOMPARE(answerer.boxes, QList<SeenBox>{c.box});
    }

    // A cancelled folder dialog changes nothing and says nothing.
    answerer.boxes.clear();
    answerer.Folder({});
    w.编辑框_分享链接->setText(f.link());
    QTest::mouseClick(w.按钮_开始下载, Qt::LeftButton);
    QVERIFY(answerer.Done());
    QCOMPARE(w.编辑框_保存路径->text(), U("请点右侧按钮选择您要保存的路径"));
    QVERIFY(answerer.boxes.isEmpty());

    // With a folder but no name.
    answerer.Folder(f.folder());
    QTest::mouseClick(w.按钮_选择目录, Qt::LeftButton);
    QCOMPARE(w.编辑框_保存路径->text(), f.folder());
    answerer.Box(QMessageBox::Ok);
    QTest::mouseClick(w.按钮_开始下载, Qt::LeftButton);
    QCOMPARE(answerer.boxes, (QList<SeenBox>{{U("文件命名"), U("请输入文件名！"), QMessageBox::NoIcon}}));
    QCOMPARE(answerer.unscripted, 0);
    QVERIFY(w.按钮_开始下载->isEnabled());
  }

  void downloadThroughTheWindow() {
    Fixture f(16 * 1024);  // slow enough that a tick sees the download under way
    QVERIFY(f.program->Start({"zorvane"}));
    MainWindow& w = f.window();
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, U("我的视频")));

    QVERIFY(!w.按钮_开始下载->isEnabled());
    QVERIFY(w.时钟1->isActive());
    QCOMPARE(w.时钟1->interval(), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(w.StatusPart(1)->text(), QStringLiteral("0.29Mb"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(w.StatusPart(3)->text().endsWith("KB"), kWait);
    QVERIFY(w.StatusPart(5)->text().endsWith(U("kb/秒")));
    QVERIFY(w.StatusPart(7)->text().endsWith("%"));

    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("下载完成"), U("下载完成"), QMessageBox::Information}}));
    QCOMPARE(ReadAll(f.folder() + U("/我的视频.mp4")), f.clip);
    QVERIFY(!QFile::exists(f.folder() + "/clip.mp4"));
    VerifyReady(w);
    QVERIFY(f.server.RangedRequests() > 0);
  }

  // The offline demo's clip, behind the demo's share link, arrives playable.
  void demoClipThroughTheWindow() {
    const QByteArray clip = ReadAll(QStringLiteral(ZORVANE_DEMO_CLIP));
    QVERIFY2(!clip.isEmpty(), "no demo clip: the build makes it with ffmpeg (scripts/setup.sh)");
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    QVERIFY2(!ffprobe.isEmpty(), "ffprobe is missing: run scripts/setup.sh");

    DemoServer server;
    server.AddFile(kDemoClipPath, clip.toStdString());
    QVERIFY(server.Start());
    qputenv("ZORVANE_PROBE_URL", QByteArray::fromStdString(server.Url("/")));
    QTemporaryDir dir;
    EngineOperations engine;
    Program program(engine);
    QVERIFY(program.Start({"zorvane"}));
    MainWindow& w = program.window();

    Answerer answerer;
    w.编辑框_分享链接->setText(QString::fromStdString(server.Url(kDemoShareLinkPath)));
    answerer.Folder(dir.path());
    QTest::mouseClick(w.按钮_选择目录, Qt::LeftButton);
    w.编辑框_文件名->setText(U("演示"));
    answerer.Box(QMessageBox::Ok);
    QTest::mouseClick(w.按钮_开始下载, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes.first().text, U("下载完成"));
    const QString saved = dir.path() + U("/演示.mp4");
    QCOMPARE(ReadAll(saved), clip);

    QProcess probe;
    probe.start(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_type,width,height", "-of", "csv=p=0", saved});
    QVERIFY(probe.waitForFinished(kWait));
    QCOMPARE(probe.exitCode(), 0);
    QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("video,640,360"));
    program.Shutdown();
  }

  void sameNameTwice() {
    Fixture f;
    QVERIFY(f.program->Start({"zorvane"}));
    MainWindow& w = f.window();
    const QString target = f.folder() + "/clip2.mp4";
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    const SeenBox replace{U("请选择"), U("下载完成，是否替换同名文件（选是直接替换；选否重命名）？"),
                          QMessageBox::Question};
    const SeenBox done{U("下载完成"), U("下载完成"), QMessageBox::Information};

    // No: the old file stays and the new one gets a number from 1 to 1000.
    Answerer answerer;
    answerer.Box(QMessageBox::No);
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, "clip2"));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 2, kWait);
    QCOMPARE(answerer.boxes, (QList<SeenBox>{replace, done}));
    QCOMPARE(ReadAll(target), QByteArray("old"));
    const QStringList numbered = QDir(f.folder()).entryList({"clip2_*.mp4"});
    QCOMPARE(numbered.size(), 1);
    const int n = numbered[0].mid(6).chopped(4).toInt();
    QVERIFY(n >= 1 && n <= 1000);
    QCOMPARE(ReadAll(f.folder() + "/" + numbered[0]), f.clip);
    VerifyReady(w);

    // Yes: the file of that name is replaced.
    answerer.boxes.clear();
    answerer.Box(QMessageBox::Yes);
    answerer.Box(QMessageBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(zorvane::LiveTaskCount() == 0, kWait);
    QVERIFY(f.Start(answerer, "clip2"));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 2, kWait);
    QCOMPARE(answerer.boxes, (QList<SeenBox>{replace, done}));
    QCOMPARE(ReadAll(target), f.clip);
    QCOMPARE(QDir(f.folder()).entryList(QDir::Files).size(), 2);
    QCOMPARE(answerer.unscripted, 0);
  }

  void failedDownloadIsReported() {
    Fixture f;
    QVERIFY(f.program->Start({"zorvane"}));
    const QString target = f.folder() + "/gone.mp4";
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    // The server has nothing behind this link.
    QVERIFY(f.Start(answerer, "gone",
            QString::fromStdString(f.server.Url("/v/e/1/missing.swf"))));
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("下载失败"), U("下载失败，请重试！"), QMessageBox::NoIcon}}));
    VerifyReady(f.window());
    QCOMPARE(ReadAll(target), QByteArray());
  }

  void fileExistsQuestion() {
    Fixture f;
    QVERIFY(f.program->Start({"zorvane"}));
    const QString engineFile = f.folder() + "/clip.mp4";
    QFile taken(engineFile);
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.write("mine");
    taken.close();
    const SeenBox question{U("请选择"), U("文件已存在,继续下载吗?"), QMessageBox::NoIcon};

    // No: the engine gives up, which is a failed download.
    Answerer answerer;
    answerer.Box(QMessageBox::No);
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, "a"));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 2, kWait);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{question, {U("下载失败"), U("下载失败，请重试！"), QMessageBox::NoIcon}}));
    QVERIFY(!QFile::exists(f.folder() + "/a.mp4"));
    VerifyReady(f.window());

    // Yes: the engine picks a free name, and the download ends as usual.
    answerer.boxes.clear();
    answerer.Box(QMessageBox::Yes);
    answerer.Box(QMessageBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(zorvane::LiveTaskCount() == 0, kWait);
    QVERIFY(f.Start(answerer, "b"));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 2, kWait);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{question, {U("下载完成"), U("下载完成"), QMessageBox::Information}}));
    QCOMPARE(ReadAll(f.folder() + "/b.mp4"), f.clip);
    QCOMPARE(ReadAll(engineFile), QByteArray("mine"));
  }

  void closingWhileRunning() {
    Fixture f(16 * 1024, 2000000);
    QVERIFY(f.program->Start({"zorvane"}));
    Answerer answerer;
    QVERIFY(f.Start(answerer, "slow"));
    QTRY_VERIFY_WITH_TIMEOUT(!f.window().StatusPart(1)->text().isEmpty(), kWait);
    f.window().close();
    f.program->Shutdown();
    QVERIFY(zorvane::WaitForTasksReleased(std::chrono::seconds(10)));
    // The late end of the task reaches nobody.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(!QFile::exists(f.folder() + "/slow.mp4"));
  }

  // Closed mid-download, the engine's file and its control file stay; the
  // next start with the same link and folder asks, and Yes continues it. The
  // server's bytes change after the close only where the control file counts
  // them as here, so the finished file shows that they were not fetched again.
  void closingThenYesContinues() {
    Fixture f(16 * 1024, 2000000);
    QVERIFY(f.program->Start({"zorvane"}));
    const QString engineFile = f.folder() + "/clip.mp4";
    const std::string controlFile = zorvane::ControlFilePath(engineFile.toStdString());
    {
      Answerer answerer;
      QVERIFY(f.Start(answerer, "resumed"));
      QTRY_VERIFY_WITH_TIMEOUT(f.window().StatusPart(3)->text().endsWith("KB") &&
                                   f.window().StatusPart(3)->text() != "0KB",
                               kWait);
      f.window().close();
      f.program->Shutdown();
      QVERIFY(zorvane::WaitForTasksReleased(std::chrono::seconds(10)));
      QCoreApplication::processEvents();
      QVERIFY(answerer.boxes.isEmpty());
    }
    zorvane::ControlRecord record;
    std::string error;
    QCOMPARE(zorvane::ReadControlFile(controlFile, &record, &error),
             zorvane::ControlFileRead::kRead);
    QVERIFY(zorvane::ControlDoneBytes(record) > 0);
    QCOMPARE(QFileInfo(engineFile).size(), qint64(f.clip.size()));

    QByteArray changed = f.clip;
    for (const zorvane::ControlBlock& b : record.blocks) {
      for (qsizetype i = b.start; i < b.start + b.done; ++i) changed[i] = static_cast<char>(~changed[i]);
    }
    f.server.AddFile("/v/e/6/clip.mp4", changed.toStdString());
    f.server.SetRate(0);
    f.program.reset();
    f.program = std::make_unique<Program>(f.engine);
    QVERIFY(f.program->Start({"zorvane"}));

    Answerer answerer;
    answerer.Box(QMessageBox::Yes);
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, "resumed"));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 2, kWait);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("请选择"), U("文件已存在,继续下载吗?"), QMessageBox::NoIcon},
                             {U("下载完成"), U("下载完成"), QMessageBox::Information}}));
    QCOMPARE(ReadAll(f.folder() + "/resumed.mp4"), f.clip);
    QCOMPARE(QDir(f.folder()).entryList(QDir::Files), QStringList{"resumed.mp4"});
    QCOMPARE(answerer.unscripted, 0);
  }

  void closingWhileAsking() {
    Fixture f;
    QVERIFY(f.program->Start({"zorvane"}));
    QFile taken(f.folder() + "/clip.mp4");
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    Answerer answerer;
    // While the question is open, the window closes and the program cleans
    // up; the worker must get its answer without the user.
    bool released = false;
    answerer.Box(QMessageBox::Yes, [&] {
      f.window().close();
      f.program->Shutdown();
      released = zorvane::WaitForTasksReleased(std::chrono::seconds(10));
    });
    QVERIFY(f.Start(answerer, "asked"));
    QTRY_VERIFY_WITH_TIMEOUT(answerer.Done(), kWait);
    QVERIFY(released);
    QCoreApplication::processEvents();
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.unscripted, 0);
    QVERIFY(!QFile::exists(f.folder() + "/asked.mp4"));
  }
};

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
