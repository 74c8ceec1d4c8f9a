#include "platform/eventtap/EvdevDevice.h"

#include <QFile>
#include <QRegularExpression>

#include <libevdev/libevdev.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

class LibevdevDevice : public EvdevDevice {
public:
    LibevdevDevice(int fd, libevdev* dev) : fd_(fd), dev_(dev) {}
    ~LibevdevDevice() override {
        libevdev_free(dev_);
        ::close(fd_);
    }
    LibevdevDevice(const LibevdevDevice&) = delete;
    LibevdevDevice& operator=(const LibevdevDevice&) = delete;

    int fd() const override { return fd_; }
    QString name() const override { return QString::fromUtf8(libevdev_get_name(dev_)); }
    bool isKeyboard() const override {
        return libevdev_has_event_code(dev_, EV_KEY, KEY_LEFTCTRL) || libevdev_has_event_code(dev_, EV_KEY, KEY_RIGHTCTRL);
    }
    bool hasMouseButtons() const override { return libevdev_has_event_code(dev_, EV_KEY, BTN_LEFT); }

    Read read(std::vector<input_event>& out) override {
        for (;;) {
            input_event ev{};
            int rc = libevdev_next_event(dev_, LIBEVDEV_READ_FLAG_NORMAL, &ev);
            if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
                out.push_back(ev);
                continue;
            }
            if (rc == LIBEVDEV_READ_STATUS_SYNC) {
                // The kernel dropped events: libevdev hands the differences to its state (keys
                // released or pressed meanwhile) as events of their own.
                while ((rc = libevdev_next_event(dev_, LIBEVDEV_READ_FLAG_SYNC, &ev)) == LIBEVDEV_READ_STATUS_SYNC)
                    out.push_back(ev);
                continue;
            }
            if (rc == -EAGAIN || rc == -EINTR)
                return Read::ok;
            return Read::gone;  // -ENODEV: unplugged; anything else leaves the device unusable
        }
    }

    // Only keys and the frames around them wake us: motion and the rest are masked in the kernel
    // for this open file (a mouse reports up to a thousand moves a second). Older kernels ignore it.
    void maskAllButKeys() {
        for (unsigned type : {EV_REL, EV_ABS, EV_MSC, EV_SW, EV_LED, EV_SND}) {
            if (!libevdev_has_event_type(dev_, type))
                continue;
            input_mask mask{type, 0, 0};
            ::ioctl(fd_, EVIOCSMASK, &mask);
        }
    }

private:
    int fd_;
    libevdev* dev_;
};

// From sysfs: whether the character device has a Control key; none when sysfs does not say.
std::optional<bool> sysfsHasControl(dev_t rdev) {
    QFile f(QStringLiteral("/sys/dev/char/%1:%2/device/capabilities/key").arg(major(rdev)).arg(minor(rdev)));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Hexadecimal words of the key bitmap, the highest bits first, each as wide as a long.
    const QList<QByteArray> words = f.readAll().trimmed().split(' ');
    const int bitsPerWord = int(sizeof(long)) * 8;
    const auto has = [&](int bit) {
        const qsizetype index = words.size() - 1 - bit / bitsPerWord;
        if (index < 0)
            return false;
        bool ok = false;
        const quint64 word = words[index].toULongLong(&ok, 16);
        return ok && (word >> (bit % bitsPerWord)) & 1;
    };
    return has(KEY_LEFTCTRL) || has(KEY_RIGHTCTRL);
}

}  // namespace

namespace Evdev {

Result<std::unique_ptr<EvdevDevice>> openNode(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Error::posix(errno, path);
    libevdev* dev = nullptr;
    if (const int rc = libevdev_new_from_fd(fd, &dev); rc < 0) {
        ::close(fd);
        return Error::posix(-rc, path);
    }
    auto device = std::make_unique<LibevdevDevice>(fd, dev);
    device->maskAllButKeys();
    return std::unique_ptr<EvdevDevice>(std::move(device));
}

bool isEventNode(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^event[0-9]+$"));
    return re.match(name).hasMatch();
}

KeyboardAccess keyboardAccess(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR ? KeyboardAccess::none : KeyboardAccess::refused;
    KeyboardAccess access = KeyboardAccess::none;
    while (access != KeyboardAccess::readable) {
        const dirent* e = ::readdir(dir);
        if (!e)
            break;
        const QString name = QFile::decodeName(e->d_name);
        if (!isEventNode(name))
            continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat st {};
        if (::stat(path.constData(), &st) != 0)
            continue;
        if (S_ISCHR(st.st_mode) && !sysfsHasControl(st.st_rdev).value_or(true))
            continue;  // a mouse, a power button, a lid switch ...
        // Asked with the effective ids and groups, as the open would be.
        access = ::faccessat(AT_FDCWD, path.constData(), R_OK, AT_EACCESS) == 0 ? KeyboardAccess::readable
                                                                                : KeyboardAccess::refused;
    }
    ::closedir(dir);
    return access;
}

bool keyboardsReadable(const QString& folder) { return keyboardAccess(folder) == KeyboardAccess::readable; }

}  // namespace Evdev
