// Progress on the desktop's launcher (the dock or task bar entry of the
// program's menu file), told with the com.canonical.Unity.LauncherEntry
// Update signal on the session bus, which docks and task bars of several
// desktops follow. Without a session bus nothing is sent.
#pragma once

#include <optional>

#include <QDBusConnection>
#include <QString>

namespace zorvane::app {

// The session bus where the desktop has one (its address in the
// environment, or the user's bus socket); else a connection to nothing, so
// that no bus is started just for this.
QDBusConnection SessionBusIfAny();

class LauncherEntry {
 public:
  // The entry of `desktopFile` (such as "zorvane.desktop") on `bus`.
  explicit LauncherEntry(QDBusConnection bus = SessionBusIfAny(),
                         QString desktopFile = QStringLiteral("zorvane.desktop"));

  // `fraction` within 0..1; sent when it or the visibility changed (by a
  // whole percent or more), so that a tick does not flood the bus.
  void Update(double fraction, bool visible);

 private:
  QDBusConnection bus_;
  QString appUri_;
  std::optional<std::pair<int, bool>> sent_;
};

// The object path the signal comes from.
inline constexpr const char* kLauncherEntryPath = "/com/zorvane/LauncherEntry";

}  // namespace zorvane::app
