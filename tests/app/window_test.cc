// The window on Qt's offscreen platform: controls and texts, start-up, the
// buttons' messages, and whole downloads from a loopback server through the
// engine, with every message box answered by the test.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMimeData>
#include <QLabel>
#include <QSettings>
#include <QTranslator>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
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

#include "app/download_list.h"
#include "app/engine_port.h"
#include "app/launcher_entry.h"
#include "app/program.h"
#include "app/qt_translations.h"
#include "app/qt_window_port.h"
#include "demo/demo_server.h"
#include "download/download.h"
#include "engine/control_file.h"
#include "engine/task_param.h"
#include "support/nginx_fixture.h"

using namespace zorvane::app;
using zorvane::demo::DemoServer;
using zorvane::demo::kDemoClipPath;
using zorvane::demo::kDemoShareLinkPath;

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
  QStringList folderDialogStarts;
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
      // A step may have answered the box itself, with the keyboard.
      if (button && box->isVisible()) button->click();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      folderDialogStarts.append(dialog->directory().absolutePath());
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

// A probe address on loopback. Without a delay it takes connections and
// closes them unanswered; with one, it answers each request after it.
class ProbeServer {
 public:
  explicit ProbeServer(std::optional<std::chrono::milliseconds> answerAfter = std::nullopt)
      : answerAfter_(answerAfter) {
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
        if (answerAfter_) Answer(fd);
        ::close(fd);
      }
    });
  }
  ~ProbeServer() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    stop_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  const std::string& url() const { return url_; }
  std::atomic<int> accepted{0};

 private:
  void Answer(int fd) {
    char request[1024];
    if (::recv(fd, request, sizeof request, 0) <= 0) return;
    std::unique_lock<std::mutex> hold(lock_);
    if (stop_.wait_for(hold, *answerAfter_, [this] { return stopping_; })) return;
    static constexpr char kHead[] =
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(fd, kHead, sizeof kHead - 1, MSG_NOSIGNAL);
  }

  std::optional<std::chrono::milliseconds> answerAfter_;
  int fd_ = -1;
  std::string url_;
  std::mutex lock_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

// A loopback port that nothing listens on (for now).
std::uint16_t UnusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

QByteArray Pattern(int size) {
  QByteArray data(size, '\0');
  for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return data;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The clip with every byte the control record holds as done inverted. Served
// for the rest of a download, it gives the clip itself only where the
// download continues from the bytes it kept; one that starts over ends with
// the inverted bytes.
QByteArray InvertDoneBytes(const QByteArray& clip, const zorvane::ControlRecord& record) {
  QByteArray changed = clip;
  for (const zorvane::ControlBlock& b : record.blocks) {
    for (qsizetype i = b.start; i < b.start + b.done; ++i) changed[i] = static_cast<char>(~changed[i]);
  }
  return changed;
}

// Takes the URLs the program hands the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls.append(url); }
};

// Records the launcher's Update signals heard on a bus.
class LauncherRecorder : public QObject {
  Q_OBJECT

 public:
  struct Heard {
    QString path;
    QString appUri;
    double progress;
    bool visible;
  };
  QList<Heard> heard;

 public slots:
  void update(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() != 2) return;
    const QVariantMap properties = qdbus_cast<QVariantMap>(args.at(1));
    heard.append({message.path(), args.at(0).toString(),
                  properties.value(QStringLiteral("progress"), -1.0).toDouble(),
                  properties.value(QStringLiteral("progress-visible")).toBool()});
  }
};

// A private session bus for one test, ended with it.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(kWait)) return;
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(kWait)) {
    }
    address = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    daemon_.terminate();
    daemon_.waitForFinished(kWait);
  }
  QString address;

 private:
  QProcess daemon_;
};

// The rows of the list as drawn: name and state.
QList<QPair<QString, QString>> Rows(MainWindow& w) {
  QList<QPair<QString, QString>> rows;
  for (int i = 0; i < w.列表_下载->topLevelItemCount(); ++i) {
    rows.append({w.列表_下载->topLevelItem(i)->text(0), w.列表_下载->topLevelItem(i)->text(4)});
  }
  return rows;
}

void SelectRow(MainWindow& w, int row) {
  w.列表_下载->clearSelection();
  w.列表_下载->topLevelItem(row)->setSelected(true);
}

// Makes another window the active one, then the program's window again.
void Reactivate(QWidget& window) {
  QWidget other;
  other.show();
  other.activateWindow();
  QTRY_VERIFY(other.isActiveWindow());
  window.activateWindow();
  QTRY_VERIFY(window.isActiveWindow());
}

// Sends a drag of `text` onto the window, then drops it; whether the drag
// was taken.
bool DragAndDrop(QWidget& window, const QString& text) {
  QMimeData data;
  data.setText(text);
  const QPoint at(window.width() / 2, window.height() / 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&window, &drop);
  return drop.isAccepted();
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
    // Starts the program and waits for its network check.
    [[nodiscard]] bool Started(const QStringList& arguments = {"zorvane"}) {
      return StartProgram(*program, arguments);
    }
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

  // Starts `program` and waits for the result of its network check.
  static bool StartProgram(Program& program, const QStringList& arguments = {"zorvane"}) {
    std::optional<bool> passed;
    program.Start(arguments, [&](bool result) { passed = result; });
    return QTest::qWaitFor([&] { return passed.has_value(); }, kWait) && *passed;
  }

  static void VerifyReady(MainWindow& window) {
    QVERIFY(window.按钮_开始下载->isEnabled());
    QCOMPARE(window.按钮_开始下载->text(), U("开始下载"));
    QVERIFY(!window.时钟1->isActive());
    for (int part : {1, 3, 5, 7}) QCOMPARE(window.StatusPart(part)->text(), QString());
    QCOMPARE(window.进度条1->value(), 0);
  }

 private slots:
  void cleanup() {
    qunsetenv("ZORVANE_PROBE_URL");
    // Each test starts with no list kept.
    QSettings(QStringLiteral("Zorvane"), QStringLiteral("Zorvane")).remove("downloadList");
  }
  void init() { cleanup(); }

  // While the window's download runs, Enter with another link puts it in
  // the list, where it waits; it runs once the first has finished.
  void listTakesLinksWhileADownloadRuns() {
    Fixture f(64 * 1024);
    const QByteArray two = Pattern(200000).right(150000);
    f.server.AddFile("/v/e/6/two.mp4", two.toStdString());
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, U("甲")));
    QTRY_COMPARE_WITH_TIMEOUT(w.按钮_开始下载->text(), U("停止下载"), kWait);

    w.编辑框_分享链接->setText(QString::fromStdString(f.server.Url("/v/e/1/two.swf")));
    QTest::keyClick(w.编辑框_分享链接, Qt::Key_Return);
    QCOMPARE(Rows(w), (QList<QPair<QString, QString>>{{"two.mp4", U("等待中")}}));
    QCOMPARE(w.编辑框_分享链接->text(), QString());
    QCOMPARE(w.按钮_开始下载->text(), U("停止下载"));
    QCOMPARE(zorvane::LiveTaskCount(), 1);

    // The row runs only after the window's download has ended.
    QTRY_VERIFY_WITH_TIMEOUT(Rows(w).first().second != U("等待中"), kWait);
    QCOMPARE(ReadAll(f.folder() + U("/甲.mp4")), f.clip);
    QTRY_COMPARE_WITH_TIMEOUT(Rows(w).first().second, U("已完成"), kWait);
    QCOMPARE(w.列表_下载->topLevelItem(0)->text(2), QStringLiteral("100%"));
    QCOMPARE(ReadAll(f.folder() + "/two.mp4"), two);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("下载完成"), U("下载完成"), QMessageBox::Information}}));
    QCOMPARE(answerer.unscripted, 0);

    // A finished row opens its file and its folder.
    UrlRecorder desktop;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
    SelectRow(w, 0);
    QVERIFY(w.按钮_打开->isEnabled());
    QVERIFY(!w.按钮_暂停->isEnabled());
    QVERIFY(!w.按钮_继续->isEnabled());
    QTest::mouseClick(w.按钮_打开, Qt::LeftButton);
    w.动作_打开所在文件夹->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(desktop.urls.size(), 2);
    QCOMPARE(desktop.urls.at(0).toLocalFile(), f.folder() + "/two.mp4");
    QCOMPARE(desktop.urls.at(1).toLocalFile(), f.folder());
    // Removed, the row goes and its file stays.
    QTest::mouseClick(w.按钮_删除, Qt::LeftButton);
    QCOMPARE(w.列表_下载->topLevelItemCount(), 0);
    QVERIFY(QFile::exists(f.folder() + "/two.mp4"));
  }

  // A row paused mid-download and continued fetches only what it lacked:
  // the server's bytes change where the control file counts them as here,
  // and the finished file shows they were not fetched again. 开始下载 while
  // the list downloads adds to the list as well; 删除 takes a row away.
  void listRowPausesAndContinues() {
    Fixture f(16 * 1024, 2000000);
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    Answerer answerer;
    w.编辑框_分享链接->setText(f.link());
    answerer.Folder(f.folder());
    QTest::mouseClick(w.按钮_选择目录, Qt::LeftButton);
    QCOMPARE(w.编辑框_保存路径->text(), f.folder());
    w.编辑框_文件名->setText(U("行"));
    QTest::mouseClick(w.按钮_加入列表, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Rows(w), (QList<QPair<QString, QString>>{{U("行.mp4"), U("下载中")}}),
                              kWait);
    // The window's own controls stay free.
    QCOMPARE(w.按钮_开始下载->text(), U("开始下载"));

    w.编辑框_分享链接->setText(f.link());
    w.编辑框_文件名->setText(U("第二"));
    QTest::mouseClick(w.按钮_开始下载, Qt::LeftButton);
    QCOMPARE(Rows(w), (QList<QPair<QString, QString>>{{U("行.mp4"), U("下载中")},
                                                      {U("第二.mp4"), U("等待中")}}));
    QCOMPARE(zorvane::LiveTaskCount(), 1);
    SelectRow(w, 1);
    QTest::mouseClick(w.按钮_删除, Qt::LeftButton);
    QCOMPARE(w.列表_下载->topLevelItemCount(), 1);

    const ListEntry* row = &f.program->list().list().entries().front();
    QTRY_VERIFY_WITH_TIMEOUT(row->done > 200000, kWait);
    QVERIFY(!w.列表_下载->topLevelItem(0)->text(3).isEmpty());
    SelectRow(w, 0);
    QVERIFY(w.按钮_暂停->isEnabled());
    QTest::mouseClick(w.按钮_暂停, Qt::LeftButton);
    QCOMPARE(Rows(w).first().second, U("已暂停"));
    QTRY_VERIFY_WITH_TIMEOUT(zorvane::LiveTaskCount() == 0, kWait);

    const QString engineFile = f.folder() + "/clip.mp4";
    zorvane::ControlRecord record;
    std::string error;
    QCOMPARE(zorvane::ReadControlFile(zorvane::ControlFilePath(engineFile.toStdString()), &record,
                                      &error),
             zorvane::ControlFileRead::kRead);
    QVERIFY(zorvane::ControlDoneBytes(record) > 0);
    f.server.AddFile("/v/e/6/clip.mp4", InvertDoneBytes(f.clip, record).toStdString());
    f.server.SetRate(0);

    QVERIFY(w.按钮_继续->isEnabled());
    QTest::mouseClick(w.按钮_继续, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Rows(w).first().second, U("已完成"), kWait);
    QCOMPARE(ReadAll(f.folder() + U("/行.mp4")), f.clip);
    QCOMPARE(QDir(f.folder()).entryList(QDir::Files), QStringList{U("行.mp4")});
    QVERIFY(answerer.boxes.isEmpty());
    QCOMPARE(answerer.unscripted, 0);
  }

  // The list and its unfinished download outlive the program: the next run
  // shows the rows as they were and finishes the download from where it was.
  void listSurvivesARestart() {
    Fixture f(16 * 1024, 2000000);
    QVERIFY(f.Started());
    {
      MainWindow& w = f.window();
      Answerer answerer;
      w.编辑框_分享链接->setText(f.link());
      answerer.Folder(f.folder());
      QTest::mouseClick(w.按钮_选择目录, Qt::LeftButton);
      w.编辑框_文件名->setText(U("续"));
      QTest::mouseClick(w.按钮_加入列表, Qt::LeftButton);
      w.编辑框_分享链接->setText(QString::fromStdString(f.server.Url("/v/e/1/two.swf")));
      w.编辑框_文件名->setText(U("停"));
      QTest::mouseClick(w.按钮_加入列表, Qt::LeftButton);
      // Paused while it waits; then there would be room for it.
      QCOMPARE(Rows(w).last().second, U("等待中"));
      SelectRow(w, 1);
      QTest::mouseClick(w.按钮_暂停, Qt::LeftButton);
      QCOMPARE(Rows(w).last().second, U("已暂停"));
      w.数值框_同时下载->setValue(2);
      QTRY_VERIFY_WITH_TIMEOUT(f.program->list().list().entries().front().done > 200000, kWait);
      // No question: nothing of the list is lost by closing.
      QVERIFY(w.close());
      QVERIFY(answerer.boxes.isEmpty());
      QVERIFY(zorvane::WaitForTasksReleased(std::chrono::seconds(10)));
    }
    const QString engineFile = f.folder() + "/clip.mp4";
    zorvane::ControlRecord record;
    std::string error;
    QCOMPARE(zorvane::ReadControlFile(zorvane::ControlFilePath(engineFile.toStdString()), &record,
                                      &error),
             zorvane::ControlFileRead::kRead);
    f.server.AddFile("/v/e/6/clip.mp4", InvertDoneBytes(f.clip, record).toStdString());
    f.server.SetRate(0);

    f.program.reset();
    f.program = std::make_unique<Program>(f.engine);
    MainWindow& w = f.window();
    QCOMPARE(Rows(w), (QList<QPair<QString, QString>>{{U("续.mp4"), U("等待中")},
                                                      {U("停.mp4"), U("已暂停")}}));
    QCOMPARE(w.数值框_同时下载->value(), 2);
    QVERIFY(w.列表_下载->topLevelItem(0)->text(2) != QStringLiteral("0%"));
    QVERIFY(f.Started());
    QTRY_COMPARE_WITH_TIMEOUT(Rows(w).first().second, U("已完成"), kWait);
    QCOMPARE(ReadAll(f.folder() + U("/续.mp4")), f.clip);
    QCOMPARE(Rows(w).last().second, U("已暂停"));
    QCOMPARE(QDir(f.folder()).entryList(QDir::Files), QStringList{U("续.mp4")});
  }

  // A damaged or hostile kept list: rows that break the rules are dropped,
  // nothing is written outside a row's folder, the good row runs.
  void damagedListIsTolerated() {
    Fixture f;
    const QString folder = f.folder() + "/in";
    QVERIFY(QDir().mkpath(folder));
    const QString link = f.link();
    const auto row = [&](const QString& rowFolder, const QString& engine, const QString& name) {
      return "row\nlink " + link + "\nfolder " + rowFolder + "\nname " + name + "\nengine " +
             engine + "\nsaved \nsize -1\ndone 0\nstate waiting\nend\n";
    };
    QString text = "zorvane-list 1\nat-once 9\n" + row(folder, "", U("好")) +
                   row(folder, f.folder() + "/victim.mp4", "a") +
                   row(folder + "/..", "", "b") + row(folder, "", "../c") +
                   row(folder, folder + "/../d.mp4", "d") + "row\nlink %ZZ\n\x01\x02junk";
    // Kept while no program runs: one that ends keeps its own list.
    f.program.reset();
    QSettings(QStringLiteral("Zorvane"), QStringLiteral("Zorvane")).setValue("downloadList", text);
    f.program = std::make_unique<Program>(f.engine);
    MainWindow& w = f.window();
    QCOMPARE(Rows(w), (QList<QPair<QString, QString>>{{U("好.mp4"), U("等待中")}}));
    QCOMPARE(w.数值框_同时下载->value(), 1);
    QVERIFY(f.Started());
    QTRY_COMPARE_WITH_TIMEOUT(Rows(w).first().second, U("已完成"), kWait);
    QCOMPARE(ReadAll(folder + U("/好.mp4")), f.clip);
    QCOMPARE(QDir(f.folder()).entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{U("好.mp4")});

    // Not text at all, and a settings file with junk in it: no list, and a
    // program that works.
    for (int damage = 0; damage < 2; ++damage) {
      f.program.reset();
      QSettings settings(QStringLiteral("Zorvane"), QStringLiteral("Zorvane"));
      if (damage == 0) {
        settings.setValue("downloadList", QStringList{"zorvane-list 1", "row"});
        settings.sync();
      } else {
        settings.sync();
        QFile file(settings.fileName());
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray("\n[General]\ndownloadList=@Variant(\0\0\0\x7f\xff\xff", 30));
        file.write(QByteArray(4096, '\xff'));
        file.close();
      }
      f.program = std::make_unique<Program>(f.engine);
      QCOMPARE(f.window().列表_下载->topLevelItemCount(), 0);
      QVERIFY(f.Started());
      QVERIFY(f.window().按钮_开始下载->isEnabled());
    }
  }

  // The launcher hears the progress of the downloads on the session bus:
  // shown while one runs, rising, and taken away at the end.
  void launcherProgressOnTheSessionBus() {
    PrivateBus bus;
    QVERIFY2(!bus.address.isEmpty(), "dbus-daemon did not start");
    QDBusConnection listener = QDBusConnection::connectToBus(bus.address, "listener");
    QVERIFY(listener.isConnected());
    LauncherRecorder recorder;
    QVERIFY(listener.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                             QStringLiteral("Update"), &recorder, SLOT(update(QDBusMessage))));

    // The entry on its own: a change of a whole percent or of visibility is
    // sent, the rest is not; the fraction stays within 0..1.
    {
      LauncherEntry entry(QDBusConnection::connectToBus(bus.address, "sender"));
      entry.Update(0.5, false);  // nothing shown yet: nothing to hide
      entry.Update(0.25, true);
      entry.Update(0.251, true);
      entry.Update(7, true);
      entry.Update(std::nan(""), false);
      QTRY_COMPARE_WITH_TIMEOUT(recorder.heard.size(), 3, kWait);
      QCOMPARE(recorder.heard[0].appUri, QStringLiteral("application://zorvane.desktop"));
      QCOMPARE(recorder.heard[0].path, QString::fromUtf8(kLauncherEntryPath));
      QCOMPARE(recorder.heard[0].progress, 0.25);
      QVERIFY(recorder.heard[0].visible);
      QCOMPARE(recorder.heard[1].progress, 1.0);
      QCOMPARE(recorder.heard[2].progress, 0.0);
      QVERIFY(!recorder.heard[2].visible);
    }
    QDBusConnection::disconnectFromBus("sender");
    recorder.heard.clear();

    // The program's: a download's progress.
    Fixture f(32 * 1024, 400000);
    f.program->SetLauncherBus(QDBusConnection::connectToBus(bus.address, "program"));
    QVERIFY(f.Started());
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, "bus"));
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.heard.isEmpty() && !recorder.heard.last().visible, kWait);
    QVERIFY(recorder.heard.size() >= 2);
    double last = 0;
    for (qsizetype i = 0; i + 1 < recorder.heard.size(); ++i) {
      QVERIFY(recorder.heard[i].visible);
      QVERIFY(recorder.heard[i].progress >= last);
      last = recorder.heard[i].progress;
    }
    QVERIFY(last > 0);
    QCOMPARE(ReadAll(f.folder() + "/bus.mp4"), f.clip);
  }

  // After a download the window names the file and its folder; its buttons
  // hand the desktop file URLs of both, whatever the name holds, and the
  // close button takes the box away.
  void finishedBoxOpensTheFileAndItsFolder() {
    Fixture f;
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    QVERIFY(w.完成框->isHidden());
    UrlRecorder desktop;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
    Answerer answerer;
    bool boxBesideTheQuestion = false;
    answerer.Box(QMessageBox::Ok, [&] { boxBesideTheQuestion = w.完成框->isVisible(); });
    const QString name = U("完成 #1?&x");
    QVERIFY(f.Start(answerer, name));
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QTRY_VERIFY(w.按钮_开始下载->isEnabled());
    // The completion box is as it always was; the file's box came with it.
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("下载完成"), U("下载完成"), QMessageBox::Information}}));
    QVERIFY(boxBesideTheQuestion);
    QVERIFY(w.完成框->isVisible());
    const QString file = f.folder() + "/" + name + ".mp4";
    QCOMPARE(ReadAll(file), f.clip);
    QCOMPARE(w.完成框_文件名->text(), name + ".mp4");
    QCOMPARE(w.完成框_文件夹->text(), f.folder());
    QCOMPARE(w.完成框_文件夹->toolTip(), f.folder());
    QVERIFY(w.按钮_打开文件->isEnabled());

    QTest::mouseClick(w.按钮_打开文件, Qt::LeftButton);
    QTest::mouseClick(w.按钮_打开所在文件夹, Qt::LeftButton);
    QCOMPARE(desktop.urls.size(), 2);
    QCOMPARE(desktop.urls.at(0).scheme(), QStringLiteral("file"));
    QCOMPARE(desktop.urls.at(0).toLocalFile(), file);
    QCOMPARE(desktop.urls.at(1).toLocalFile(), f.folder());

    QTest::mouseClick(w.按钮_关闭完成框, Qt::LeftButton);
    QVERIFY(w.完成框->isHidden());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(answerer.unscripted, 0);
  }

  // The window carries the program's icon, drawn from its SVG.
  void windowHasTheIcon() {
    MainWindow w;
    QVERIFY(!w.windowIcon().isNull());
    const QImage icon = w.windowIcon().pixmap(64, 64).toImage();
    QCOMPARE(icon.size(), QSize(64, 64));
    // The blue of the icon's square, between its top edge and first bar.
    const QColor blue = icon.pixelColor(32, 8);
    QVERIFY2(qAbs(blue.red() - 0x1f) < 8 && qAbs(blue.green() - 0x6f) < 8 &&
                 qAbs(blue.blue() - 0xeb) < 8,
             qPrintable(blue.name()));
    // Outside the rounded square it is clear.
    QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
  }

  // Coming back to the window with a share link on the clipboard fills the
  // empty link box and selects it; other text is left alone, and so is a
  // box that holds something.
  void clipboardLinkIsOffered() {
    Fixture f;
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    QClipboard* clipboard = QGuiApplication::clipboard();

    clipboard->setText(U("hello"));
    Reactivate(w);
    QCOMPARE(w.编辑框_分享链接->text(), QString());

    clipboard->setText(U("\t") + f.link() + U(" "));
    Reactivate(w);
    QTRY_COMPARE(w.编辑框_分享链接->text(), f.link());
    QCOMPARE(w.编辑框_分享链接->selectedText(), f.link());
    QVERIFY(w.编辑框_分享链接->hasFocus());

    w.编辑框_分享链接->setText(U("typed"));
    clipboard->setText(f.link() + U("?from=share"));
    Reactivate(w);
    QCOMPARE(w.编辑框_分享链接->text(), U("typed"));

    // Pasted as offered, it downloads.
    w.编辑框_分享链接->clear();
    Reactivate(w);
    QCOMPARE(w.编辑框_分享链接->text(), f.link() + U("?from=share"));
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, U("剪贴板"), w.编辑框_分享链接->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes.first().text, U("下载完成"));
    QCOMPARE(ReadAll(f.folder() + U("/剪贴板.mp4")), f.clip);
    clipboard->clear();
  }

  // A link dropped onto the window replaces the link box's text; other text
  // is refused at the drag.
  void droppedLinkFillsTheLinkBox() {
    Fixture f;
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    w.编辑框_分享链接->setText(U("old"));
    QVERIFY(!DragAndDrop(w, U("hello")));
    QVERIFY(!DragAndDrop(w, U("file:///etc/passwd")));
    QCOMPARE(w.编辑框_分享链接->text(), U("old"));
    QVERIFY(DragAndDrop(w, f.link() + U("\r\n")));
    QCOMPARE(w.编辑框_分享链接->text(), f.link());
    // Dropped onto the link box itself, the window takes it: the box's own
    // drop would insert the link into what it holds.
    QVERIFY(!w.编辑框_分享链接->acceptDrops());
    QVERIFY(w.acceptDrops());
  }

  // The network checks run aside: while a slow probe page takes two seconds
  // the window is on screen, says that it checks, and takes events and keys.
  void slowCheckKeepsTheWindowResponsive() {
    Fixture f;
    ProbeServer probe(std::chrono::seconds(2));
    qputenv("ZORVANE_PROBE_URL", QByteArray::fromStdString(probe.url()));
    MainWindow& w = f.window();
    const QString checking = U("Zorvane - 正在检测网络连接…");

    auto verifyResponsive = [&](QLineEdit* edit, const QString& typed) {
      bool fired = false;
      QTimer::singleShot(10, [&] { fired = true; });
      QTRY_VERIFY_WITH_TIMEOUT(fired, 1000);
      QTest::keyClicks(edit, typed);
      QVERIFY(edit->text().endsWith(typed));
      QCOMPARE(w.windowTitle(), checking);
    };

    std::optional<bool> passed;
    f.program->Start({"zorvane"}, [&](bool result) { passed = result; });
    QVERIFY(w.isVisible());
    QCOMPARE(w.windowTitle(), checking);
    QVERIFY(!w.按钮_开始下载->isEnabled());
    verifyResponsive(w.编辑框_文件名, "ab");
    QVERIFY(!passed.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(passed.has_value(), kWait);
    QVERIFY(*passed);
    QCOMPARE(w.windowTitle(), U("Zorvane"));
    QVERIFY(w.按钮_开始下载->isEnabled());

    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, "checked"));
    QVERIFY(!w.按钮_开始下载->isEnabled());
    // The link of the press counts; what is typed meanwhile lands in the box.
    verifyResponsive(w.编辑框_分享链接, "zz");
    QCOMPARE(zorvane::LiveTaskCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes.first().text, U("下载完成"));
    QCOMPARE(ReadAll(f.folder() + "/checked.mp4"), f.clip);
    QCOMPARE(probe.accepted.load(), 2);
  }

  // A worker that waits to retry says why in the caption until data flows.
  void retryReasonShows() {
    const zorvane::LibrarySettings saved = zorvane::Settings();
    zorvane::ApplyLibraryDefaults();
    zorvane::Settings().retryWait = 1000;
    Fixture f;
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    const std::uint16_t port = UnusedPort();
    const QString link = QStringLiteral("http://127.0.0.1:%1/v/e/1/clip.swf").arg(port);
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, "retried", link));
    // The try's number grows by one a second; the count stays.
    const QString reason = QStringLiteral("Zorvane - 连接 [127.0.0.1:%1]失败，1秒后重试 (第").arg(port);
    QTRY_VERIFY_WITH_TIMEOUT(
        w.windowTitle().startsWith(reason) && w.windowTitle().endsWith(U("次，共20次)")), kWait);
    QCOMPARE(w.按钮_开始下载->text(), U("停止下载"));

    // The server comes up: the next try gets data and the notice goes.
    DemoServer late;
    late.AddFile("/v/e/6/clip.mp4", f.clip.toStdString());
    QVERIFY(late.Start(port));
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes.first().text, U("下载完成"));
    QCOMPARE(w.windowTitle(), U("Zorvane"));
    QCOMPARE(ReadAll(f.folder() + "/retried.mp4"), f.clip);
    f.program->Shutdown();
    zorvane::WaitForTasksReleased(std::chrono::seconds(10));
    zorvane::Settings() = saved;
  }

  // A pasted link with blanks around it passes the check and downloads.
  void trimmedLinkDownloads() {
    Fixture f;
    QVERIFY(f.Started());
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, "trimmed", U("  ") + f.link() + U(" \u3000")));
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("下载完成"), U("下载完成"), QMessageBox::Information}}));
    QCOMPARE(ReadAll(f.folder() + "/trimmed.mp4"), f.clip);
  }

  // Under a Chinese locale Qt's own buttons and labels are Chinese; the
  // program's texts stay as they are.
  void qtDialogsSpeakTheLocale() {
    QVERIFY(LoadQtTranslations(QLocale(QLocale::Chinese, QLocale::China)));
    MainWindow window;
    QtWindowPort port(window);
    Answerer answerer;
    QStringList buttons;
    answerer.Box(QMessageBox::Yes, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      for (auto button : {QMessageBox::Yes, QMessageBox::No}) buttons << box->button(button)->text();
    });
    QCOMPARE(port.ShowMessage("文件已存在,继续下载吗?", "请选择", Buttons::kYesNo, Icon::kNone),
             kAnswerYes);
    QCOMPARE(answerer.boxes, (QList<SeenBox>{{U("请选择"), U("文件已存在,继续下载吗?"),
                                              QMessageBox::NoIcon}}));
    QCOMPARE(buttons, (QStringList{U("是(&Y)"), U("否(&N)")}));

    // The folder dialog's own labels.
    QString lookIn;
    QTimer::singleShot(0, [&] {
      QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      lookIn = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))->text();
      dialog->reject();
    });
    QCOMPARE(port.ChooseFolder("请选择您要保存的位置"), std::string());
    QCOMPARE(lookIn, U("查找范围："));
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  }

  // The folder dialog opens at the last folder chosen (while it exists),
  // else at Downloads, else at home.
  void folderDialogStartsAtTheLastFolder() {
    const QString home = QDir::homePath();
    QSettings(QStringLiteral("Zorvane"), QStringLiteral("Zorvane")).clear();
    QDir(home + "/Downloads").removeRecursively();
    QTemporaryDir chosen;
    MainWindow window;
    QtWindowPort port(window);
    Answerer answerer;
    answerer.Folder({});
    port.ChooseFolder("请选择您要保存的位置");
    QVERIFY(QDir().mkpath(home + "/Downloads"));
    answerer.Folder(chosen.path());
    QCOMPARE(port.ChooseFolder("请选择您要保存的位置"), chosen.path().toStdString());
    answerer.Folder({});
    port.ChooseFolder("请选择您要保存的位置");
    QVERIFY(chosen.remove());
    answerer.Folder({});
    port.ChooseFolder("请选择您要保存的位置");
    QCOMPARE(answerer.folderDialogStarts,
             (QStringList{home, home + "/Downloads", chosen.path(), home + "/Downloads"}));
    QDir(home + "/Downloads").removeRecursively();
  }

  // The controls in their rows, left to right, with their texts; the boxes
  // take the window's width, and the status bar lies along its bottom.
  void controlsInTheirLayout() {
    Fixture f;
    MainWindow& w = f.window();
    QCOMPARE(w.windowTitle(), QStringLiteral("Zorvane"));
    QCOMPARE(w.objectName(), U("窗口"));
    const struct {
      const char* name;
      const char* text;
      bool enabled;
    } controls[] = {
        {"标签1", "swf分享链接：", true},
        {"编辑框_分享链接", "", true},
        {"标签2", "保存路径：", true},
        {"编辑框_保存路径", "请点右侧按钮选择您要保存的路径", false},
        {"按钮_选择目录", "选择目录", true},
        {"标签3", "文件名称：", true},
        {"编辑框_文件名", "", true},
        {"按钮_开始下载", "开始下载", true},
        {"按钮_打开目录", "打开目录", true},
        {"标签4", "下载进度：", true},
        {"进度条1", nullptr, true},
    };
    QVERIFY(f.Started());
    for (const auto& c : controls) {
      auto* control = w.findChild<QWidget*>(U(c.name));
      QVERIFY2(control, c.name);
      QVERIFY2(control->isVisible(), c.name);
      QCOMPARE(control->isEnabled(), c.enabled);
      if (c.text) QCOMPARE(control->property("text").toString(), U(c.text));
    }
    // The argument box is there for its text only.
    QVERIFY(!w.编辑框_下载链接->isVisible());
    // Rows top to bottom, each label on the left of its row.
    const QList<QList<QWidget*>> rows = {
        {w.标签1, w.编辑框_分享链接},
        {w.标签2, w.编辑框_保存路径, w.按钮_选择目录},
        {w.标签3, w.编辑框_文件名, w.按钮_开始下载, w.按钮_打开目录},
        {w.标签4, w.进度条1},
    };
    for (qsizetype row = 0; row < rows.size(); ++row) {
      for (qsizetype column = 1; column < rows[row].size(); ++column) {
        QVERIFY(rows[row][column - 1]->geometry().right() < rows[row][column]->geometry().left());
      }
      if (row > 0) {
        QVERIFY(rows[row - 1][1]->geometry().bottom() < rows[row][1]->geometry().top());
      }
    }
    QCOMPARE(w.进度条1->value(), 0);
    QCOMPARE(w.进度条1->maximum(), 100);
    QVERIFY(!w.时钟1->isActive());

    const char* captions[] = {"文件总大小", "", "已下载", "", "速度", "", "进度", "", ""};
    int left = 0;
    for (int part = 0; part < kStatusPartCount; ++part) {
      QLabel* label = w.StatusPart(part);
      QCOMPARE(label->text(), U(captions[part]));
      QCOMPARE(label->geometry().left(), left);
      // Captions are shown whole.
      QVERIFY2(label->contentsRect().width() >=
                   label->fontMetrics().horizontalAdvance(label->text()),
               captions[part]);
      left = label->geometry().right() + 1;
    }
    QCOMPARE(left, w.width());
    QCOMPARE(w.状态条1->geometry().bottom(), w.height() - 1);
    QCOMPARE(w.状态条1->height(), 20);
    QVERIFY(w.进度条1->geometry().bottom() < w.状态条1->geometry().top());
    QCOMPARE(w.frameGeometry().topLeft(), QPoint(50, 50));
    QVERIFY(w.width() >= 460);
  }

  // Enlarged, the boxes and the bar grow and the buttons keep to the right
  // edge; made small, the window stops at a size where nothing is hidden or
  // covered. A long folder shows its start and all of it in its tooltip.
  void layoutFollowsTheWindowsSize() {
    Fixture f;
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    const int linkWidth = w.编辑框_分享链接->width();
    const int grown = 900 - w.width();
    w.resize(900, 400);
    QTRY_VERIFY(w.编辑框_分享链接->width() >= linkWidth + grown - 10);
    QCOMPARE(w.width(), 900);
    QVERIFY(w.width() - w.按钮_打开目录->geometry().right() < 20);
    QVERIFY(w.width() - w.进度条1->geometry().right() < 20);
    QCOMPARE(w.状态条1->geometry().bottom(), w.height() - 1);
    QCOMPARE(w.状态条1->width(), w.width());
    if (qEnvironmentVariableIsSet("ZORVANE_SHOT_DIR")) {
      w.grab().save(qEnvironmentVariable("ZORVANE_SHOT_DIR") + "/enlarged.png");
    }

    w.resize(100, 40);
    QCoreApplication::processEvents();
    QVERIFY(w.width() >= w.minimumSizeHint().width());
    QVERIFY(w.height() >= w.minimumSizeHint().height());
    const QRect inside = w.rect();
    const QList<QWidget*> kept = {w.按钮_选择目录, w.按钮_开始下载, w.按钮_打开目录, w.进度条1,
                                  w.编辑框_文件名};
    for (QWidget* control : kept) {
      QVERIFY2(inside.contains(control->geometry()), qPrintable(control->objectName()));
      QVERIFY2(control->width() >= control->minimumSizeHint().width(),
               qPrintable(control->objectName()));
    }
    QVERIFY(w.进度条1->geometry().bottom() < w.状态条1->geometry().top());
    if (qEnvironmentVariableIsSet("ZORVANE_SHOT_DIR")) {
      w.grab().save(qEnvironmentVariable("ZORVANE_SHOT_DIR") + "/small.png");
    }

    const QString folder = QStringLiteral("/home/someone/视频/很长的文件夹名称/一层又一层/") +
                           QString(60, QLatin1Char('x'));
    QtWindowPort port(w);
    port.SetText(Control::编辑框_保存路径, folder.toStdString());
    QCOMPARE(w.编辑框_保存路径->cursorPosition(), 0);
    QCOMPARE(w.编辑框_保存路径->toolTip(), folder);
  }

  // Tab goes from box to button in reading order and never to a hidden or
  // disabled control;
  // Enter presses the focused button, and Enter in the name box starts.
  void keyboardReachesEveryControl() {
    Fixture f;
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    w.activateWindow();
    w.编辑框_分享链接->setFocus();
    QTRY_VERIFY(w.编辑框_分享链接->hasFocus());
    // Then the list's setting, 加入列表 and the list; its row buttons are
    // disabled with no row selected.
    const QList<QWidget*> chain = {w.按钮_选择目录,   w.编辑框_文件名,   w.按钮_开始下载,
                                   w.按钮_打开目录,   w.数值框_同时下载, w.按钮_加入列表,
                                   w.列表_下载,       w.编辑框_分享链接};
    for (QWidget* next : chain) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QTRY_COMPARE(QApplication::focusWidget(), next);
    }

    // Enter on 打开目录 presses it: without a folder it says so.
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    w.按钮_打开目录->setFocus();
    QTest::keyClick(w.按钮_打开目录, Qt::Key_Return);
    QTRY_COMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.first().text, U("不能打开空路径"));

    // Enter on 选择目录 opens the folder dialog.
    w.编辑框_分享链接->setText(f.link());
    answerer.Folder(f.folder());
    w.按钮_选择目录->setFocus();
    QTest::keyClick(w.按钮_选择目录, Qt::Key_Return);
    QTRY_COMPARE(w.编辑框_保存路径->text(), f.folder());

    // Enter in the name box starts the download.
    answerer.boxes.clear();
    answerer.Box(QMessageBox::Ok);
    w.编辑框_文件名->setText(U("回车"));
    w.编辑框_文件名->setFocus();
    QTest::keyClick(w.编辑框_文件名, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes.first().text, U("下载完成"));
    QCOMPARE(ReadAll(f.folder() + U("/回车.mp4")), f.clip);
    QCOMPARE(answerer.unscripted, 0);
  }

  // A name of a hundred Chinese characters (300 bytes) is cut to fit the
  // file system at a character's start and keeps its .mp4.
  void longNameIsCutToFit() {
    Fixture f;
    QVERIFY(f.Started());
    QString hundred;
    for (int i = 0; i < 100; ++i) hundred += QChar(0x89C6);  // 视
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, hundred));
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("下载完成"), U("下载完成"), QMessageBox::Information}}));
    const QString saved = hundred.left(83) + U(".mp4");
    QCOMPARE(saved.toUtf8().size(), 253);
    QCOMPARE(QDir(f.folder()).entryList(QDir::Files), QStringList{saved});
    QCOMPARE(ReadAll(f.folder() + "/" + saved), f.clip);
  }

  // When the finished file cannot take its name, a box says where it is.
  void unmovedFileIsReported() {
    Fixture f;
    QVERIFY(f.Started());
    // A folder holds the name; 是 cannot delete it.
    QVERIFY(QDir(f.folder()).mkdir(U("占用.mp4")));
    Answerer answerer;
    answerer.Box(QMessageBox::Yes);
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, U("占用")));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 2, kWait);
    const QString engineFile = f.folder() + "/clip.mp4";
    QCOMPARE(answerer.boxes.last(),
             (SeenBox{U("下载完成"),
                      U("下载完成，但文件未能命名为“占用.mp4”。\n文件保存在：") + engineFile,
                      QMessageBox::Warning}));
    QCOMPARE(ReadAll(engineFile), f.clip);
    VerifyReady(f.window());
    QCOMPARE(answerer.unscripted, 0);
  }

  // A server that never answers fails the download after twenty tries, each
  // counted in the caption, with the failure box.
  void deadServerGivesUpAfterCountedTries() {
    const zorvane::LibrarySettings saved = zorvane::Settings();
    zorvane::ApplyLibraryDefaults();
    zorvane::Settings().retryWait = 50;
    Fixture f;
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    QStringList captions;
    QObject::connect(&w, &QWidget::windowTitleChanged,
                     [&](const QString& title) { captions << title; });
    const std::uint16_t port = UnusedPort();
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    const QString link = QStringLiteral("http://127.0.0.1:%1/v/e/1/clip.swf").arg(port);
    QVERIFY(f.Start(answerer, "dead", link));
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("下载失败"), U("下载失败，请重试！"), QMessageBox::NoIcon}}));
    for (int attempt : {1, 3, 20}) {
      const QString caption =
          QStringLiteral("Zorvane - 连接 [127.0.0.1:%1]失败，0秒后重试 (第%2次，共20次)")
              .arg(port)
              .arg(attempt);
      QVERIFY2(captions.contains(caption), qPrintable(captions.join('\n')));
    }
    QVERIFY(!captions.join('\n').contains(U("第21次")));
    QCOMPARE(w.windowTitle(), U("Zorvane"));
    VerifyReady(w);
    f.program->Shutdown();
    zorvane::WaitForTasksReleased(std::chrono::seconds(10));
    zorvane::Settings() = saved;
  }

  // At every tick the percentage is the bar's; at the end both read 100
  // and the figures stay while the box is open.
  void progressAgreesAndEndsAtAHundred() {
    Fixture f(32 * 1024, 600000);
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    QStringList mismatches;
    int ticks = 0;
    QObject::connect(w.时钟1, &QTimer::timeout, &w, [&] {
      ++ticks;
      const QString percent = QString::number(w.进度条1->value()) + "%";
      if (w.StatusPart(7)->text() != percent) mismatches << w.StatusPart(7)->text() + "/" + percent;
    });
    struct {
      int bar = -1;
      QStringList parts;
      QString button;
    } atTheBox;
    Answerer answerer;
    answerer.Box(QMessageBox::Ok, [&] {
      atTheBox.bar = w.进度条1->value();
      atTheBox.button = w.按钮_开始下载->text();
      for (int part = 0; part < kStatusPartCount; ++part) {
        atTheBox.parts << w.StatusPart(part)->text();
      }
      if (qEnvironmentVariableIsSet("ZORVANE_SHOT_DIR")) {
        w.grab().save(qEnvironmentVariable("ZORVANE_SHOT_DIR") + "/completion.png");
      }
    });
    QVERIFY(f.Start(answerer, "bar"));
    QTRY_VERIFY_WITH_TIMEOUT(w.StatusPart(8)->text().startsWith(U("剩余 ")), kWait);
    if (qEnvironmentVariableIsSet("ZORVANE_SHOT_DIR")) {
      w.grab().save(qEnvironmentVariable("ZORVANE_SHOT_DIR") + "/mid-download.png");
    }
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes.first().text, U("下载完成"));
    QVERIFY(ticks >= 2);
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(", ")));
    QCOMPARE(atTheBox.bar, 100);
    QCOMPARE(atTheBox.parts.value(1), QStringLiteral("0.57Mb"));
    QCOMPARE(atTheBox.parts.value(3), QStringLiteral("585.94KB"));
    QVERIFY(atTheBox.parts.value(5).endsWith(U("kb/秒")));
    QVERIFY(atTheBox.parts.value(5) != U("0kb/秒"));
    QCOMPARE(atTheBox.parts.value(7), QStringLiteral("100%"));
    QCOMPARE(atTheBox.parts.value(8), U("剩余 0:00"));
    // Nothing runs while the box is open: the button no longer offers to stop.
    QCOMPARE(atTheBox.button, U("开始下载"));
    VerifyReady(w);
  }

  // With a folder chosen, a wrong link is still told as wrong; a pasted link
  // with a Tab, capitals, the page's query and fragment downloads.
  void linkIsCheckedFirst() {
    Fixture f;
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    Answerer answerer;
    answerer.Folder(f.folder());
    w.编辑框_分享链接->setText(f.link());
    QTest::mouseClick(w.按钮_选择目录, Qt::LeftButton);
    QCOMPARE(w.编辑框_保存路径->text(), f.folder());
    w.编辑框_文件名->setText("x");
    for (const QString& link : {U("hello"), U("\thello"), U("ftp://host/a.swf")}) {
      answerer.boxes.clear();
      answerer.Box(QMessageBox::Ok);
      w.编辑框_分享链接->setText(link);
      QTest::mouseClick(w.按钮_开始下载, Qt::LeftButton);
      QCOMPARE(answerer.boxes,
               (QList<SeenBox>{{U("网址错误"), U("网址错误，请输入swf分享链接"), QMessageBox::NoIcon}}));
      QCOMPARE(zorvane::LiveTaskCount(), 0);
    }
    answerer.boxes.clear();
    answerer.Box(QMessageBox::Ok);
    QString pasted = f.link();
    pasted.replace(".swf", ".SWF?from=share#t=1");
    QVERIFY(f.Start(answerer, "pasted", U("\t") + pasted + U("\n")));
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes.first().text, U("下载完成"));
    QCOMPARE(ReadAll(f.folder() + "/pasted.mp4"), f.clip);
  }

  // Name and folder are those of the press and cannot be edited until the
  // end; a name ending in .mp4 gets no second one.
  void nameAndFolderAreTakenAtThePress() {
    Fixture f(32 * 1024);
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, U("我的视频.mp4")));
    QVERIFY(!w.编辑框_文件名->isEnabled());
    QVERIFY(!w.按钮_选择目录->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(w.按钮_开始下载->text(), U("停止下载"), kWait);
    QVERIFY(!w.编辑框_文件名->isEnabled());
    QVERIFY(!w.按钮_选择目录->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes.first().text, U("下载完成"));
    QCOMPARE(QDir(f.folder()).entryList(QDir::Files), QStringList{U("我的视频.mp4")});
    QVERIFY(w.编辑框_文件名->isEnabled());
    QVERIFY(w.按钮_选择目录->isEnabled());
  }

  // The questions whose 是 stops or deletes something answer 否 to Enter.
  void destructiveQuestionsDefaultToNo() {
    Fixture f(16 * 1024, 2000000);
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    Answerer answerer;
    QVERIFY(f.Start(answerer, "slow"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.StatusPart(1)->text().isEmpty(), kWait);
    // Enter in the open close question: the download goes on.
    answerer.Box(QMessageBox::NoButton, [] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
      QCOMPARE(box->escapeButton(), static_cast<QAbstractButton*>(box->button(QMessageBox::No)));
      QTest::keyClick(box, Qt::Key_Return);
    });
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QCOMPARE(zorvane::LiveTaskCount(), 1);
    QCOMPARE(answerer.boxes.size(), 1);

    // The port's questions: the destructive kind and the plain kind.
    QtWindowPort port(w);
    QMessageBox::StandardButton defaults[2] = {};
    answerer.Box(QMessageBox::No, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      defaults[0] = box->standardButton(box->defaultButton());
    });
    port.ShowMessage("下载完成，是否替换同名文件（选是直接替换；选否重命名）？", "请选择",
                    Buttons::kYesNoDefaultNo, Icon::kQuestion);
    answerer.Box(QMessageBox::No, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      defaults[1] = box->standardButton(box->defaultButton());
    });
    port.ShowMessage("文件已存在,继续下载吗?", "请选择", Buttons::kYesNo, Icon::kNone);
    QCOMPARE(defaults[0], QMessageBox::No);
    // The other questions keep Qt's choice.
    QVERIFY(defaults[1] != QMessageBox::No);
    QCOMPARE(answerer.unscripted, 0);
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
      QVERIFY(f.Started(c.arguments));
      QVERIFY(f.window().isVisible());
      QCOMPARE(f.window().编辑框_下载链接->text(), c.shown);
      QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
      QCOMPARE(f.server.Requests(), 1);
    }
  }

  void startWithoutNetworkEndsAfterThreeTests() {
    ProbeServer probe;
    EngineOperations engine;
    Program program(engine);
    qputenv("ZORVANE_PROBE_URL", QByteArray::fromStdString(probe.url()));
    Answerer answerer;
    bool hiddenAtTheMessage = false;
    answerer.Box(QMessageBox::Ok, [&] { hiddenAtTheMessage = !program.window().isVisible(); });
    std::optional<bool> passed;
    program.Start({"zorvane"}, [&](bool result) { passed = result; });
    // On screen at once, saying that it checks.
    QVERIFY(program.window().isVisible());
    QCOMPARE(program.window().windowTitle(), U("Zorvane - 正在检测网络连接…"));
    QTRY_VERIFY_WITH_TIMEOUT(passed.has_value(), kWait);
    QVERIFY(!*passed);
    QVERIFY(hiddenAtTheMessage);
    QVERIFY(!program.window().isVisible());
    QCOMPARE(probe.accepted.load(), 3);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("网络错误"), U("网络故障，请联网重试！"), QMessageBox::NoIcon}}));
  }

  void messagesOfTheButtons() {
    Fixture f;
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    Answerer answerer;
    const struct {
      QString link;
      QPushButton* button;
      SeenBox box;
    } cases[] = {
        {"", w.按钮_选择目录, {U("请先输入网址"), U("请先输入网址"), QMessageBox::Information}},
        {"ftp://host/a.swf", w.按钮_选择目录,
         {U("网址错误"), U("网址错误，请输入swf分享链接"), QMessageBox::NoIcon}},
        {"http://host/a.swf.txt", w.按钮_开始下载,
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
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    Answerer answerer;
    answerer.Box(QMessageBox::Ok);
    QVERIFY(f.Start(answerer, U("我的视频")));

    // The button stops the download while it runs.
    QTRY_COMPARE_WITH_TIMEOUT(w.按钮_开始下载->text(), U("停止下载"), kWait);
    QVERIFY(w.按钮_开始下载->isEnabled());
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
    QVERIFY(StartProgram(program));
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

  // Direct addresses, served by nginx: an HLS playlist that ffmpeg makes
  // here arrives as one MP4 holding the source's frames, an MP4 address as
  // the file's own bytes; both under the names typed, nothing else left.
  void directAddressesThroughTheWindow() {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    QVERIFY2(!ffmpeg.isEmpty() && !ffprobe.isEmpty(), "ffmpeg is missing: run scripts/setup.sh");
    QTemporaryDir media;
    auto run = [&](const QString& program, const QStringList& args) {
      QProcess process;
      process.setWorkingDirectory(media.path());
      process.start(program, args);
      const bool done = process.waitForFinished(kWait) && process.exitStatus() == QProcess::NormalExit &&
                        process.exitCode() == 0;
      if (!done) qWarning() << program << args << process.readAllStandardError();
      return done ? std::optional<QByteArray>(process.readAllStandardOutput()) : std::nullopt;
    };
    auto videoFrames = [&](const QString& file) {
      QList<QByteArray> hashes;
      for (const QByteArray& line : run(ffmpeg, {"-v", "error", "-i", file, "-map", "0:v:0",
                                                 "-f", "framemd5", "-"}).value_or("").split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#')) hashes << line.mid(line.lastIndexOf(',') + 1);
      }
      return hashes;
    };
    // Two seconds of small video with a key frame every second, and a tone,
    // cut into one-second MPEG-TS segments.
    QVERIFY(run(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25",
                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2",
                          "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt",
                          "yuv420p", "-c:a", "aac", "-b:a", "32k", "-shortest", "source.mp4"}));
    QVERIFY(run(ffmpeg, {"-v", "error", "-i", "source.mp4", "-c", "copy", "-f", "hls",
                          "-hls_time", "1", "-hls_playlist_type", "vod",
                          "-hls_segment_filename", "seg%03d.ts", "index.m3u8"}));
    {
      QFile probe(media.path() + "/probe.txt");
      QVERIFY(probe.open(QIODevice::WriteOnly));
      probe.write("up\n");
    }
    const QList<QByteArray> sourceFrames = videoFrames(media.path() + "/source.mp4");
    QCOMPARE(sourceFrames.size(), 50);

    zorvane::testing::NginxFixture nginx({.root = media.path().toStdString()});
    qputenv("ZORVANE_PROBE_URL", QByteArray::fromStdString(nginx.Url("/probe.txt")));
    QTemporaryDir dir;
    EngineOperations engine;
    Program program(engine);
    QVERIFY(StartProgram(program));
    MainWindow& w = program.window();
    Answerer answerer;
    answerer.Folder(dir.path());
    // The playlist's query goes with it; its fragment does not.
    w.编辑框_分享链接->setText(
        QString::fromStdString(" " + nginx.Url("/index.m3u8") + "?from=devtools#t=0 "));
    QTest::mouseClick(w.按钮_选择目录, Qt::LeftButton);
    QCOMPARE(w.编辑框_保存路径->text(), dir.path());
    w.编辑框_文件名->setText(U("流"));
    answerer.Box(QMessageBox::Ok);
    QTest::mouseClick(w.按钮_开始下载, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("下载完成"), U("下载完成"), QMessageBox::Information}}));
    const QString stream = dir.path() + U("/流.mp4");
    QCOMPARE(videoFrames(stream), sourceFrames);
    QCOMPARE(run(ffprobe, {"-v", "error", "-show_entries", "stream=codec_type", "-of",
                           "default=nw=1:nk=1", stream}),
             std::optional<QByteArray>("video\naudio\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{U("流.mp4")});
    VerifyReady(w);

    // The source file itself, by its own address: downloaded as a file.
    answerer.boxes.clear();
    w.编辑框_分享链接->setText(QString::fromStdString(nginx.Url("/source.mp4")));
    w.编辑框_文件名->setText(U("文件"));
    answerer.Box(QMessageBox::Ok);
    QTest::mouseClick(w.按钮_开始下载, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes.isEmpty(), kWait);
    QCOMPARE(answerer.boxes,
             (QList<SeenBox>{{U("下载完成"), U("下载完成"), QMessageBox::Information}}));
    QCOMPARE(ReadAll(dir.path() + U("/文件.mp4")), ReadAll(media.path() + "/source.mp4"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{U("文件.mp4"), U("流.mp4")}));
    QCOMPARE(answerer.unscripted, 0);
    program.Shutdown();
    zorvane::WaitForTasksReleased(std::chrono::seconds(10));
  }

  void sameNameTwice() {
    Fixture f;
    QVERIFY(f.Started());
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
    QVERIFY(f.Started());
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
    QVERIFY(f.Started());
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

  // Closing mid-download asks first: No keeps it running, Yes stops it and
  // the partial file stays.
  void closingWhileRunning() {
    Fixture f(16 * 1024, 2000000);
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    Answerer answerer;
    QVERIFY(f.Start(answerer, "slow"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.StatusPart(1)->text().isEmpty(), kWait);
    const SeenBox question{U("请选择"), U("正在下载，是否停止下载并退出？"),
                           QMessageBox::Question};

    answerer.Box(QMessageBox::No);
    QVERIFY(!w.close());
    QCOMPARE(answerer.boxes, QList<SeenBox>{question});
    QVERIFY(w.isVisible());
    QCOMPARE(zorvane::LiveTaskCount(), 1);
    const int doneBefore = f.engine.GetDoneLength();
    QTRY_VERIFY_WITH_TIMEOUT(f.engine.GetDoneLength() > doneBefore, kWait);

    answerer.Box(QMessageBox::Yes);
    QVERIFY(w.close());
    QCOMPARE(answerer.boxes, (QList<SeenBox>{question, question}));
    QVERIFY(!w.isVisible());
    QVERIFY(zorvane::WaitForTasksReleased(std::chrono::seconds(10)));
    // The late end of the task reaches nobody.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.unscripted, 0);
    QCOMPARE(QFileInfo(f.folder() + "/clip.mp4").size(), qint64(2000000));
    QVERIFY(!QFile::exists(f.folder() + "/slow.mp4"));
  }

  // 停止下载 ends the task without a word of failure; the engine's file stays.
  void stopKeepsThePartialFile() {
    Fixture f(16 * 1024, 2000000);
    QVERIFY(f.Started());
    MainWindow& w = f.window();
    Answerer answerer;
    QVERIFY(f.Start(answerer, "slow"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.StatusPart(1)->text().isEmpty(), kWait);
    QCOMPARE(w.按钮_开始下载->text(), U("停止下载"));
    // Long enough for every worker to have written a buffer.
    QTRY_VERIFY_WITH_TIMEOUT(f.engine.GetDoneLength() > 200000, kWait);

    QTest::mouseClick(w.按钮_开始下载, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(zorvane::LiveTaskCount() == 0, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(w.按钮_开始下载->text(), U("开始下载"), kWait);
    VerifyReady(w);
    QCOMPARE(w.windowTitle(), U("Zorvane - 已停止下载，未下完的文件已保留"));
    QVERIFY(answerer.boxes.isEmpty());
    QCOMPARE(answerer.unscripted, 0);
    // The engine's file at its full size, with what arrived in its place.
    const QByteArray partial = ReadAll(f.folder() + "/clip.mp4");
    QCOMPARE(partial.size(), f.clip.size());
    QVERIFY(partial != f.clip);
    QCOMPARE(partial.left(1000), f.clip.left(1000));
    QVERIFY(!QFile::exists(f.folder() + "/slow.mp4"));
  }

  // Closed mid-download, the engine's file and its control file stay; the
  // next start with the same link and folder asks, and Yes continues it. The
  // server's bytes change after the close only where the control file counts
  // them as here, so the finished file shows that they were not fetched again.
  void closingThenYesContinues() {
    Fixture f(16 * 1024, 2000000);
    QVERIFY(f.Started());
    const QString engineFile = f.folder() + "/clip.mp4";
    const std::string controlFile = zorvane::ControlFilePath(engineFile.toStdString());
    {
      Answerer answerer;
      QVERIFY(f.Start(answerer, "resumed"));
      QTRY_VERIFY_WITH_TIMEOUT(f.window().StatusPart(3)->text().endsWith("KB") &&
                                   f.window().StatusPart(3)->text() != "0KB",
                               kWait);
      // Yes to the close question stops the download and ends the program.
      answerer.Box(QMessageBox::Yes);
      QVERIFY(f.window().close());
      f.program->Shutdown();
      QVERIFY(zorvane::WaitForTasksReleased(std::chrono::seconds(10)));
      QCoreApplication::processEvents();
      QCOMPARE(answerer.boxes.size(), 1);
      QCOMPARE(answerer.unscripted, 0);
    }
    zorvane::ControlRecord record;
    std::string error;
    QCOMPARE(zorvane::ReadControlFile(controlFile, &record, &error),
             zorvane::ControlFileRead::kRead);
    QVERIFY(zorvane::ControlDoneBytes(record) > 0);
    QCOMPARE(QFileInfo(engineFile).size(), qint64(f.clip.size()));

    f.server.AddFile("/v/e/6/clip.mp4", InvertDoneBytes(f.clip, record).toStdString());
    f.server.SetRate(0);
    f.program.reset();
    f.program = std::make_unique<Program>(f.engine);
    QVERIFY(f.Started());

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
    QVERIFY(f.Started());
    QFile taken(f.folder() + "/clip.mp4");
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    Answerer answerer;
    // While the question is open, the window closes and the program cleans
    // up; the worker must get its answer without the user.
    bool released = false;
    answerer.Box(QMessageBox::Yes, [&] {
      f.program->Shutdown();
      f.window().close();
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
  // A home and settings of the test's own: the folder dialog's start and the
  // remembered folder must not touch the user's.
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
  QApplication application(argc, argv);
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
