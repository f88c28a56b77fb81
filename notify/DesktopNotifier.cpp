#include "DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// The name of the desktop entry and of the icon it installs.
constexpr const char* kDesktopEntry = "korvane";
// A service that takes longer than this is not answering.
constexpr int kCallTimeoutMs = 10000;

QString Text(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

DesktopNotifier::DesktopNotifier(const QString& appName, QObject* parent)
    : QObject(parent), m_appName(appName) {}

void DesktopNotifier::Show(const DesktopNotice& notice) {
    // A desktop session says where its bus is; without that a bus would be started just for this
    // notice (D-Bus's autolaunch), and no one would see it.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        emit answered(0, QStringLiteral("没有会话总线"));
        return;
    }
    // Connected at the first notice, through a local socket; the answer never waited for.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        emit answered(0, QStringLiteral("没有会话总线: ") + bus.lastError().message());
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(notice.critical ? 2 : 1));
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
    hints.insert(QStringLiteral("category"), QStringLiteral("device.error"));
    // The body may be read as markup by the service: our texts are plain.
    call << m_appName << uint(0) << QString::fromLatin1(kDesktopEntry) << Text(notice.summary)
         << Text(notice.body).toHtmlEscaped() << QStringList() << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            emit answered(0, reply.error().message());
        } else {
            emit answered(reply.value(), QString());
        }
        w->deleteLater();
    });
}
