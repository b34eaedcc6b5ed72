// The simulator's virtual N2 bus: its scenario, the traffic it makes, and that it flows only
// while the relay connects the bus.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/timers.h"
#include "n2/n2_decoder.h"
#include "sim/demo_session.h"
#include "sim/n2_bus.h"
#include "sim/scenario.h"
#include "sim/virtual_adapters.h"

namespace {

using tl::N2BusScenario;
using tl::N2BusTraffic;

const char* kFiveDevices = R"({"poll": [5, 9, 200, 12, 30], "command": "0A",
    "devices": {"5": {"answer": "ack"}, "9": {"answer": "ack", "delay_ms": 40},
                "200": {"answer": "ack_data", "data": "1F2E"},
                "12": {"answer": "nak", "nak_code": "07"},
                "30": {"answer": "silent"}}})";

N2BusScenario Bus(const char* json) {
    N2BusScenario s;
    QString error;
    EXPECT_TRUE(N2BusScenario::FromJson(QJsonDocument::fromJson(json).object(), s, "", &error))
        << error.toStdString();
    return s;
}

// The bus's bytes, read every stepMs as a listener would, decoded.
tl::n2::BusStats Listen(const N2BusScenario& s, int ms, int stepMs) {
    N2BusTraffic bus(s);
    tl::n2::Decoder d(s.replyTimeoutMs);
    for (int t = 0; t <= ms; t += stepMs) d.Feed(bus.Due(t), qint64(t) * 1000);
    d.Finish(qint64(ms) * 1000);
    return d.Stats();
}

TEST(N2BusTraffic, FiveDevicesDecodeAsTheScenarioSays) {
    const tl::n2::BusStats s = Listen(Bus(kFiveDevices), 10000, 1);
    ASSERT_EQ(s.addresses.size(), 5u);
    EXPECT_EQ(s.checksumErrors, 0u);
    EXPECT_EQ(s.unrecognisedBytes, 0u);
    EXPECT_FALSE(s.secondController);
    for (int address : {5, 9, 200}) {
        const auto& a = s.addresses.at(address);
        EXPECT_GT(a.acks, 0u) << address;
        EXPECT_EQ(a.acks, a.polls) << address;
        EXPECT_EQ(a.timeouts + a.retries + a.naks, 0u) << address;
    }
    // Frames reach the listener whole: the delay and the reply's own two characters.
    EXPECT_NEAR(s.addresses.at(9).latency.MedianMs(), 40.0 + 2 * N2BusTraffic::kCharMs, 1.0);
    const auto& nak = s.addresses.at(12);
    EXPECT_EQ(nak.naks, nak.polls);
    EXPECT_EQ(nak.nakCodes.begin()->first, "07");
    // The silent device: asked, then retried three times, each time-out waited for.
    const auto& silent = s.addresses.at(30);
    EXPECT_EQ(silent.acks + silent.naks, 0u);
    EXPECT_EQ(silent.retries * 4, silent.polls * 3);
    EXPECT_EQ(silent.timeouts, silent.polls);
    // A cycle: four answered exchanges with their pauses, and four waits of 250 ms.
    EXPECT_GT(s.PollCycleMs(), 4 * 350.0);
    EXPECT_LT(s.PollCycleMs(), 4 * 350.0 + 4 * 160.0);
}

TEST(N2BusTraffic, FaultsShowAsTheDecoderCountsThem) {
    N2BusScenario s = Bus(kFiveDevices);
    s.devices[200].badChecksumEvery = 2;
    s.devices[5].delayMs = 300;  // slower than the controller waits
    s.noiseBytesPerSecond = 50;
    const tl::n2::BusStats stats = Listen(s, 10000, 7);
    EXPECT_GT(stats.checksumErrors, 0u);
    EXPECT_EQ(stats.addresses.at(200).badReplies, stats.checksumErrors);
    // Each spoilt answer is retried.
    EXPECT_EQ(stats.addresses.at(200).retries, stats.checksumErrors);
    const auto& late = stats.addresses.at(5);
    EXPECT_EQ(late.acks, 0u);
    EXPECT_EQ(late.timeouts, late.polls);
    // The noise, and every answer that came too late, is unrecognised.
    EXPECT_GE(stats.unrecognisedBytes, 10000u * 50 / 1000);
    EXPECT_FALSE(stats.secondController);

    N2BusScenario two = Bus(kFiveDevices);
    two.secondController = true;
    EXPECT_TRUE(Listen(two, 10000, 1).secondController);
}

TEST(N2BusScenario, RefusesWhatNoBusHas) {
    struct Row {
        const char* json;
        const char* error;
    };
    for (const Row& r : std::initializer_list<Row>{
             {R"({"poll": [0]})", "poll lists addresses from 1 to 253"},
             {R"({"poll": [254]})", "poll lists addresses from 1 to 253"},
             {R"({"command": "0G"})", "command must be 1 to 100 hex digits"},
             {R"({"reply_timeout_ms": 0})", "reply_timeout_ms must be a whole number"},
             {R"({"devices": {"300": {}}})", "devices are named by addresses"},
             {R"({"devices": {"5": {"answer": "maybe"}}})", "answer is ack"},
             {R"({"devices": {"5": {"nak_code": "7"}}})", "nak_code must be 2 to 2 hex digits"},
             {R"({"second_controller": 1})", "second_controller must be true or false"}}) {
        N2BusScenario s;
        QString error;
        EXPECT_FALSE(
            N2BusScenario::FromJson(QJsonDocument::fromJson(r.json).object(), s, "", &error))
            << r.json;
        EXPECT_TRUE(error.contains(QLatin1String(r.error))) << error.toStdString();
    }
    tl::Scenario scenario;
    QString error;
    ASSERT_TRUE(
        tl::Scenario::FromJson(R"({"adapters":[{"n2_bus":{"poll":[7]}}]})", scenario, &error))
        << error.toStdString();
    ASSERT_TRUE(scenario.adapters[0].n2Bus.has_value());
    EXPECT_EQ(scenario.adapters[0].n2Bus->poll, QList<int>{7});
    EXPECT_EQ(scenario.adapters[0].n2Bus->replyTimeoutMs, 250);
    EXPECT_FALSE(tl::Scenario::FromJson(R"({"adapters":[{"n2_bus":[]}]})", scenario, &error));
}

}  // namespace
