// zorvane.exe: the desktop program on Windows. Makes the window, runs its
// messages and stops a running download on the way out.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/engine_port.h"
#include "app/win32_program.h"
#include "download/download.h"
#include "net/wide_text-win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The folder dialog is a COM object of this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::vector<std::string> arguments;
  int count = 0;
  if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(zorvane::Utf8Text(wide[i], -1));
    ::LocalFree(wide);
  }
  zorvane::app::EngineOperations engine;
  zorvane::Settings().tailSplit = true;  // idle connections help the slowest one
  int status = 0;
  {
    zorvane::app::Win32Program program(engine);
    if (!program.Start(arguments, [](bool passed) {
          if (!passed) ::PostQuitMessage(0);
        })) {
      status = 1;
    } else {
      status = program.Run();
    }
    program.Shutdown();
  }
  // A stopped task ends within its stop wait; give it that long so that no
  // engine thread runs while the process ends.
  zorvane::WaitForTasksReleased(std::chrono::seconds(3));
  if (SUCCEEDED(com)) ::CoUninitialize();
  return status;
}
