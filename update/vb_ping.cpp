/*
 * Tells whether an IPv4 host answers. PingAddress sends one ICMP echo through a datagram ICMP
 * socket, or a raw socket when that cannot be opened, and waits for the matching reply. When no
 * socket can be had and the method is not Icmp, or when the method is Tcp, TcpProbe tries a TCP
 * connection instead. Both fill the caller's IcmpEchoReply and return its Status. LocalWait ties a
 * deadline and the program-wide abort signal to one event loop, and gSequence gives each echo a
 * fresh sequence number.
 */
#include "update/vb_ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <cerrno>

#include "core/timers.h"

namespace tl {

Q_LOGGING_CATEGORY(lcPing, "ternlink.ping", QtWarningMsg)

namespace {

// Atomic so pings on different threads draw distinct numbers; it wraps from 65535 to 0.
std::atomic<quint16> gSequence{0};

// The ones'-complement sum of big-endian 16-bit words, with an odd last byte padded by a zero.
// Carries fold back in: 0x1fffe becomes 0xfffe + 0x1 = 0xffff, whose complement is 0.
quint16 Checksum(const QByteArray& bytes) {
    quint32 sum = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype n = bytes.size();
    for (; n > 1; p += 2, n -= 2) sum += static_cast<quint32>((p[0] << 8) | p[1]);
    if (n == 1) sum += static_cast<quint32>(p[0] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<quint16>(~sum & 0xffff);
}

QByteArray EchoRequest(quint16 id, quint16 seq, const QByteArray& payload) {
    // Eight header bytes: type, code 0, checksum, identifier and sequence, both big-endian. The
    // checksum field stays zero while the sum over header and payload is taken, and is filled in
    // after.
    QByteArray packet(8, '\0');
    packet[0] = static_cast<char>(ICMP_ECHO);
    packet[4] = static_cast<char>(id >> 8);
    packet[5] = static_cast<char>(id & 0xff);
    packet[6] = static_cast<char>(seq >> 8);
    packet[7] = static_cast<char>(seq & 0xff);
    packet += payload;
    const quint16 sum = Checksum(packet);
    packet[2] = static_cast<char>(sum >> 8);
    packet[3] = static_cast<char>(sum & 0xff);
    return packet;
}

// Runs a local event loop until finished() is called, the deadline passes or the program ends.
class LocalWait {
  public:
    explicit LocalWait(int timeoutMs) {
        deadline_.setSingleShot(true);
        deadline_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline_, &QTimer::timeout, &loop_, &QEventLoop::quit);
        QObject::connect(&AbortSignal::Instance(), &AbortSignal::Requested, &loop_,
                         &QEventLoop::quit);
        deadline_.start(timeoutMs > 0 ? timeoutMs : 0);
    }
    void Run() {
        // Returns at once when Finish came before Run or shutdown is under way. The deadline runs
        // from construction, so time spent before Run counts.
        if (!done_ && !AbortRequested()) loop_.exec();
    }
    void Finish() {
        done_ = true;
        loop_.quit();
    }
    bool Done() const { return done_; }

  private:
    QEventLoop loop_;
    QTimer deadline_;
    bool done_ = false;
};

// Success when the connection is made or refused. Any other socket error is a general failure, and
// no answer before the deadline is a time-out.
qint32 TcpProbe(const in_addr& dst, quint16 port, int timeoutMs, IcmpEchoReply& reply) {
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    LocalWait wait(timeoutMs);
    bool answered = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        answered = true;
        wait.Finish();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError e) {
        // A refusal comes from the host itself: it is reachable.
        answered = e == QAbstractSocket::ConnectionRefusedError;
        wait.Finish();
    });
    socket.connectToHost(QHostAddress(ntohl(dst.s_addr)), port);
    wait.Run();
    socket.abort();
    reply.Address = ntohl(dst.s_addr);
    reply.RoundTripTime = static_cast<quint32>(clock.elapsed());
    if (answered) return reply.Status = kIpSuccess;
    return reply.Status = wait.Done() ? kIpGeneralFailure : kIpReqTimedOut;
}

}  // namespace

qint32 PingAddress(const QString& address, const QByteArray& payload, IcmpEchoReply& reply,
                   int timeoutMs, PingMethod method, quint16 tcpPort) {
    reply = IcmpEchoReply{};
    in_addr dst{};
    const QByteArray text = address.toLatin1();
    if (address.isEmpty() || inet_pton(AF_INET, text.constData(), &dst) != 1)
        return reply.Status = kIpBadAddress;

    int fd = -1;
    bool raw = false;
    if (method != PingMethod::Tcp) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0) {
            fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
            raw = fd >= 0;
        }
        // PingMethod::Icmp allows no TCP fallback.
        if (fd < 0 && method == PingMethod::Icmp) {
            qCDebug(lcPing) << "no ICMP socket:" << strerror(errno);
            return reply.Status = kIpGeneralFailure;
        }
    }
    if (fd < 0) return TcpProbe(dst, tcpPort, timeoutMs, reply);

    // A datagram ICMP socket gets its identifier from the system and only sees its own echoes;
    // a raw socket sees every ICMP packet, so the identifier and sequence pick out ours.
    const quint16 id = static_cast<quint16>(::getpid() & 0xffff);
    const quint16 seq = ++gSequence;
    const QByteArray request = EchoRequest(id, seq, payload);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = dst;
    QElapsedTimer clock;
    clock.start();
    if (::sendto(fd, request.constData(), static_cast<size_t>(request.size()), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        qCDebug(lcPing) << "echo request to" << address << "not sent:" << strerror(errno);
        ::close(fd);
        return reply.Status = kIpGeneralFailure;
    }

    LocalWait wait(timeoutMs);
    // The handler drains every queued datagram, since the socket is non-blocking and recvfrom
    // returns -1 once it is empty.
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buffer[1500];
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0) return;
            const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
            qsizetype offset = 0;
            if (raw) {
                if (n < 20) continue;
                // A raw socket delivers the IP header as well; its length is the low nibble times
                // 4, so 0x45 gives 20 bytes.
                offset = (bytes[0] & 0x0f) * 4;
            }
            if (n < offset + 8) continue;
            const unsigned char* icmp = bytes + offset;
            const quint16 gotId = static_cast<quint16>((icmp[4] << 8) | icmp[5]);
            const quint16 gotSeq = static_cast<quint16>((icmp[6] << 8) | icmp[7]);
            // The system sets the identifier on a datagram socket, so there only the sequence is
            // compared.
            if (icmp[0] != ICMP_ECHOREPLY || gotSeq != seq || (raw && gotId != id)) continue;
            if (from.sin_addr.s_addr != dst.s_addr) continue;
            const QByteArray data(buffer + offset + 8, static_cast<qsizetype>(n - offset - 8));
            // The echoed data must equal what was sent, byte for byte.
            if (data != payload) continue;
            reply.Address = ntohl(from.sin_addr.s_addr);
            reply.RoundTripTime = static_cast<quint32>(clock.elapsed());
            reply.DataSize = static_cast<quint16>(data.size());
            reply.Data = data;
            reply.Status = kIpSuccess;
            wait.Finish();
            return;
        }
    });
    wait.Run();
    notifier.setEnabled(false);
    ::close(fd);
    // Anything short of success, an abort included, is reported as a time-out.
    if (reply.Status != kIpSuccess) reply.Status = kIpReqTimedOut;
    return reply.Status;
}

}  // namespace tl
