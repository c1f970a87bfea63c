/*
 * Picks the bus for the launcher's progress signal and sends it. SessionBusIfAny looks at the
 * environment before touching the session bus, so a desktop without one gets a connection that is
 * never opened. LauncherEntry::Update clamps the fraction, cuts it to a whole percent and sends
 * only when that percent or the visibility differs from the pair it last sent.
 */
#include "app/launcher_entry.h"

#include <algorithm>
#include <cmath>

#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

namespace zorvane::app {

QDBusConnection SessionBusIfAny() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
      (!runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists())) {
    return QDBusConnection::sessionBus();
  }
  // A named connection that was never opened is not connected, so Update returns at its first
  // check.
  return QDBusConnection(QStringLiteral("zorvane-no-bus"));
}

LauncherEntry::LauncherEntry(QDBusConnection bus, QString desktopFile)
    : bus_(std::move(bus)), appUri_(QStringLiteral("application://") + desktopFile) {}

void LauncherEntry::Update(double fraction, bool visible) {
  if (!bus_.isConnected()) return;
  // NaN or infinity counts as 0, and values outside 0..1 are clamped, so 1.3 is sent as 1.0.
  const double kept = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  // The cast truncates: 0.428 gives 42, so every fraction from 0.42 up to 0.4299 compares equal to
  // the last pair and sends nothing.
  const std::pair<int, bool> now{static_cast<int>(kept * 100), visible};
  if (sent_ == now) return;
  // Nothing shown yet, nothing to take away.
  if (!sent_ && !visible) return;
  sent_ = now;
  QDBusMessage update =
      QDBusMessage::createSignal(QString::fromUtf8(kLauncherEntryPath),
                                 QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                 QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), kept);
  properties.insert(QStringLiteral("progress-visible"), visible);
  update << appUri_ << properties;
  bus_.send(update);
}

}  // namespace zorvane::app
