// zorvane: the desktop program. Builds the window, runs the message loop and
// stops a running download on the way out.
#include <chrono>
#include <csignal>

#include <QApplication>

#include "app/demo_note.h"
#include "app/engine_port.h"
#include "app/program.h"
#include "engine/download.h"

int main(int argc, char** argv) {
#ifdef SIGPIPE  // Windows has none: a send to a closed peer only fails there
  std::signal(SIGPIPE, SIG_IGN);
#endif
  QApplication application(argc, argv);
  zorvane::app::EngineOperations engine;
  zorvane::Settings().tailSplit = true;  // idle connections help the slowest one
  {
    zorvane::app::Program program(engine);
    if (program.Start(application.arguments())) {
      zorvane::app::ShowDemoNote(&program.window());
      application.exec();
    }
    program.Shutdown();
  }
  // A stopped task ends within its stop wait; give it that long so that no
  // engine thread runs while the process ends.
  zorvane::WaitForTasksReleased(std::chrono::seconds(3));
  return 0;
}
