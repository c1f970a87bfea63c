// zorvane: the desktop program. Builds the window, runs the message loop and
// stops a running download on the way out.
#include <chrono>
#include <csignal>

#include <QApplication>
#include <QLocale>

#include "app/demo_note.h"
#include "app/engine_port.h"
#include "app/program.h"
#include "app/qt_translations.h"
#include "download/download.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE  // Windows has none: a send to a closed peer only fails there
  std::signal(SIGPIPE, SIG_IGN);
#endif
  QApplication application(argc, argv);
  zorvane::app::LoadQtTranslations(QLocale::system());
  zorvane::app::EngineOperations engine;
  zorvane::Settings().tailSplit = true;  // idle connections help the slowest one
  {
    zorvane::app::Program program(engine);
    program.Start(application.arguments(), [&](bool passed) {
      if (passed) {
        zorvane::app::ShowDemoNote(&program.window());
      } else {
        application.exit(0);
      }
    });
    application.exec();
    program.Shutdown();
  }
  // A stopped task ends within its stop wait; give it that long so that no
  // engine thread runs while the process ends.
  zorvane::WaitForTasksReleased(std::chrono::seconds(3));
  return 0;
}
