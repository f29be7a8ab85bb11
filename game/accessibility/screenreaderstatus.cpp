/*
 * Follows the accessibility bus's ScreenReaderEnabled property on the session bus and reports each
 * change through enabledChanged. The constructor watches the service's registration and
 * unregistration, subscribes to its PropertiesChanged signal and asks once. query asks without
 * waiting, and any failed or invalid reply reads as false. setEnabled emits only on a real change,
 * so repeated answers emit nothing.
 */
#include "game/accessibility/screenreaderstatus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const QString service = QStringLiteral("org.a11y.Bus");
const QString path = QStringLiteral("/org/a11y/bus");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString enabledProperty = QStringLiteral("ScreenReaderEnabled");

} // namespace

ScreenReaderStatus::ScreenReaderStatus(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nothing is watched, and isEnabled stays false for good.
    if (!bus.isConnected())
        return;
    // The desktop starts the accessibility bus, before the game or after it (a screen reader
    // started later); the game never starts it.
    auto *watcher = new QDBusServiceWatcher(service, bus,
                                            QDBusServiceWatcher::WatchForRegistration
                                                | QDBusServiceWatcher::WatchForUnregistration,
                                            this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &ScreenReaderStatus::query);
    // With the bus gone, no screen reader can be reported running.
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { setEnabled(false); });
    bus.connect(service, path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    query();
}

void ScreenReaderStatus::query()
{
    QDBusMessage get
        = QDBusMessage::createMethodCall(service, path, propertiesInterface, QStringLiteral("Get"));
    get << statusInterface << enabledProperty;
    // Without this, the call could launch an activatable bus service; here an absent one just
    // gives an error reply, read as false.
    get.setAutoStartService(false);
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // Deleted later, since the watcher is still emitting its finished signal.
        call->deleteLater();
        setEnabled(reply.isValid() && reply.value().variant().toBool());
    });
}

void ScreenReaderStatus::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                           const QStringList &invalidated)
{
    if (interface != statusInterface)
        return;
    if (changed.contains(enabledProperty))
        setEnabled(changed.value(enabledProperty).toBool());
    else if (invalidated.contains(enabledProperty))
        query();
}

void ScreenReaderStatus::setEnabled(bool enabled)
{
    // Keeps duplicate answers, from a query and a signal alike, from emitting twice.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged(enabled);
}
