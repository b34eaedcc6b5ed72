#pragma once

#include <QByteArray>
#include <QString>

namespace tl {

// The payload of the internet access probe: 36 bytes.
inline constexpr char kPingPayload[] = "1234567890abcdefghijklmnopqrstuvwxyz";
inline constexpr int kPingTimeoutMs = 500;

// Echo statuses, as the ICMP layer reports them.
inline constexpr qint32 kIpSuccess = 0;
inline constexpr qint32 kIpBadAddress = -1;
inline constexpr qint32 kIpReqTimedOut = 11010;
inline constexpr qint32 kIpGeneralFailure = 11050;

// What came back from one echo request.
struct IcmpEchoReply {
    quint32 Address = 0;  // replying IPv4 address, host order
    qint32 Status = kIpGeneralFailure;
    quint32 RoundTripTime = 0;  // milliseconds
    quint16 DataSize = 0;
    QByteArray Data;  // the echoed payload
};

// How the echo goes out. Auto: a datagram ICMP socket where the system allows one, a raw ICMP
// socket when privileged, otherwise a TCP connection to tcpPort (a refused connection counts as
// an answer: the host is there).
enum class PingMethod { Auto, Icmp, Tcp };

// Sends one echo request with payload to the dotted IPv4 address and waits at most timeoutMs for
// the answer, letting events run meanwhile. Returns the echo status (kIpSuccess = answered);
// an address that is not dotted IPv4 gives kIpBadAddress without sending anything.
qint32 PingAddress(const QString& address, const QByteArray& payload, IcmpEchoReply& reply,
                   int timeoutMs = kPingTimeoutMs, PingMethod method = PingMethod::Auto,
                   quint16 tcpPort = 80);

}  // namespace tl
