#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// A small device root on disk: sysfs entries for ttys, as the kernel lays them out.
class DeviceRootFixture {
  public:
    QString Root() const { return dir_.path(); }

    struct Usb {
        QString vid = "0403", pid = "dcba";
        const char* serial = "TL000001";  // nullptr: the device has no serial attribute
        QString product = "Ternlink N2 Adapter";
        int busnum = 1;
        QString devpath = "1";
        // The kernel's own layout: the link leads to the serial port device below the interface.
        bool portDevice = false;
    };

    void AddUsbTty(const QString& tty, const Usb& u) {
        const QString usb = Path("sys/devices/pci0000:00/usb%1/%1-%2").arg(u.busnum).arg(u.devpath);
        QString target = usb + QStringLiteral("/%1-%2:1.0").arg(u.busnum).arg(u.devpath);
        if (u.portDevice) target += "/" + tty;
        QDir().mkpath(target);
        Write(usb + "/idVendor", u.vid + "\n");
        Write(usb + "/idProduct", u.pid + "\n");
        if (u.serial) Write(usb + "/serial", QString::fromLatin1(u.serial) + "\n");
        Write(usb + "/product", u.product + "\n");
        Write(usb + "/busnum", QString::number(u.busnum) + "\n");
        Write(usb + "/devpath", u.devpath + "\n");
        Link(target, "sys/class/tty/" + tty);
    }
    // A tty of the machine itself (no USB device above it).
    void AddPlainTty(const QString& tty) {
        const QString dev = Path("sys/devices/platform/serial8250/") + tty;
        QDir().mkpath(dev);
        Link(dev, "sys/class/tty/" + tty);
    }
    void AddDriver() { QDir().mkpath(Path("sys/bus/usb-serial/drivers/ftdi_sio")); }

  private:
    QString Path(const QString& rel) const { return QDir(dir_.path()).filePath(rel); }
    static void Write(const QString& path, const QString& text) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(text.toUtf8());
    }
    void Link(const QString& target, const QString& ttyRel) {
        const QString ttyDir = Path(ttyRel);
        QDir().mkpath(ttyDir);
        QFile::link(QDir(ttyDir).relativeFilePath(target), ttyDir + "/device");
    }
    QTemporaryDir dir_;
};
