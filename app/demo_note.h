// The offline demo's instructions: a small window beside the main window with
// the share link to paste. Shown only when ZORVANE_DEMO_LINK is set.
#pragma once

#include <QWidget>

namespace zorvane::app {

// Null when ZORVANE_DEMO_LINK is not set.
QWidget* ShowDemoNote(QWidget* mainWindow);

}  // namespace zorvane::app
