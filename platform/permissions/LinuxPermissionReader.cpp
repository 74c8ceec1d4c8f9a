/*
 * Derives each grant from what the session lets this process do: input devices for the microphone,
 * key access for input monitoring, a D-Bus property for accessibility. The constructor fills in
 * defaults for the probes it wasn't given, then builds the watch whose question is accessibility()
 * itself. The polled variants go through watchers, while the plain ones ask directly.
 */
#include "platform/permissions/LinuxPermissionReader.h"

#include "platform/Environment.h"
#include "platform/audio/AudioDevices.h"
#include "platform/eventtap/EvdevDevice.h"
#include "platform/permissions/A11yStatusWatch.h"
#include "platform/permissions/XInputPresence.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QThread>

namespace {
const QString kA11yService = QStringLiteral("org.a11y.Bus");
const QString kA11yPath = QStringLiteral("/org/a11y/bus");
const QString kPropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatusIface = QStringLiteral("org.a11y.Status");
const QString kIsEnabled = QStringLiteral("IsEnabled");
}  // namespace

LinuxPermissionReader::LinuxPermissionReader(std::shared_ptr<AudioDevices> devices,
                                             std::function<bool()> inputPreflight,
                                             std::function<QString()> sessionType, QString keyboardFolder)
    : devices_(std::move(devices)),
      inputPreflight_(std::move(inputPreflight)),
      sessionType_(std::move(sessionType)),
      keyboardFolder_(std::move(keyboardFolder)) {
    if (!inputPreflight_) {
        // Shared, because a std::function must be copyable; all copies use the one presence
        // object.
        auto presence = std::make_shared<XInputPresence>();
        inputPreflight_ = [presence] { return presence->available(); };
    }
    if (!sessionType_)
        sessionType_ = [] { return Platform::sessionType(); };
    // The last owner may be a worker thread: the watch then goes on its own thread's event loop.
    a11y_ = std::shared_ptr<A11yStatusWatch>(new A11yStatusWatch([this] { return accessibility(); }), [](A11yStatusWatch* w) {
        // A QObject must not be deleted from another thread while its own may be delivering events
        // to it.
        if (w->thread() == QThread::currentThread())
            delete w;
        else
            w->deleteLater();
    });
}

LinuxPermissionReader::~LinuxPermissionReader() = default;

namespace {
// A failed count is tested first, so its number is never taken for "no devices". A successful
// count of 0 gives restricted, 1 or more authorized.
MicState micStateOf(const InputDeviceCount& n) {
    if (n.failed)
        return MicState::denied;
    return n.count > 0 ? MicState::authorized : MicState::restricted;
}
}  // namespace

MicState LinuxPermissionReader::microphone() {
    return devices_ ? micStateOf(devices_->countInputDevices()) : MicState::denied;
}

MicState LinuxPermissionReader::polledMicrophone() {
    return devices_ ? micStateOf(devices_->watchedInputCount()) : MicState::denied;
}

// Blocks on the bus only when the watch has no value to give.
bool LinuxPermissionReader::polledAccessibility() { return a11y_->value(); }

bool LinuxPermissionReader::inputMonitoring() { return listenState() == Listen::granted; }

// The session type is asked at each call. Outside Wayland there is no noKeyboard answer: the
// preflight yields only granted or refused.
PermissionReader::Listen LinuxPermissionReader::listenState() {
    // Under Wayland the display tells no client about another's keys: the keyboards are read.
    if (sessionType_() == QLatin1String("wayland")) {
        switch (Evdev::keyboardAccess(keyboardFolder_)) {
        case Evdev::KeyboardAccess::readable: return Listen::granted;
        case Evdev::KeyboardAccess::refused: return Listen::refused;
        case Evdev::KeyboardAccess::none: return Listen::noKeyboard;
        }
    }
    return inputPreflight_() ? Listen::granted : Listen::refused;
}

// Empty outside Wayland, where group membership plays no part in the check above.
QString LinuxPermissionReader::inputMonitoringCommand() {
    if (sessionType_() != QLatin1String("wayland"))
        return {};
    // The event devices belong to the group "input" (udev's default rules).
    return QStringLiteral("sudo usermod -aG input \"$USER\"");
}

// Blocks for at most kBusTimeoutMs. No bus, an error, a timeout or an empty reply all read as off.
bool LinuxPermissionReader::accessibility() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kA11yService, kA11yPath, kPropertiesIface, QStringLiteral("Get"));
    call << kStatusIface << kIsEnabled;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Get wraps its result in a D-Bus variant, which has to be opened first. Only a real boolean
    // counts; any other type reads as off.
    const QVariant v = reply.arguments().constFirst().value<QDBusVariant>().variant();
    return v.typeId() == QMetaType::Bool && v.toBool();
}

void LinuxPermissionReader::requestMicrophone(std::function<void()> done) {
    // Nothing to ask: the sound server gives every local program its inputs.
    if (done)
        done();
}

// Switches accessibility on for the session by writing the same property accessibility() reads.
void LinuxPermissionReader::promptAccessibility() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kA11yService, kA11yPath, kPropertiesIface, QStringLiteral("Set"));
    // Set takes its value as a variant, so a bare bool would not match the method's signature.
    call << kStatusIface << kIsEnabled << QVariant::fromValue(QDBusVariant(true));
    // The answer is not used: the next poll reads the switch.
    bus.call(call, QDBus::Block, kBusTimeoutMs);
}
