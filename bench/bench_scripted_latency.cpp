// SPDX-License-Identifier: MIT
// A change made by a script against the same change made by the hands, to the new tone's
// first frame at the sound server's null sink (PulseRecording, monitor_recording.h), and how close
// ToneHeard's estimate of that moment comes.
//
//   - key press: a value typed into the left frequency field, timed from the Enter key
//     (the press that applies it) to the arrival of the first new frame from the monitor
//     (an upper bound, as in bench_change_latency);
//   - SetValue: the same values sent by another process over a private session bus
//     (this program again, as a client), timed from just before the call leaves it;
//   - ToneHeard: the time the window announced for each new tone against the time the
//     monitor delivered its first frame, less the play time of the rest of that chunk.
//     Positive: the announced time lies after the monitor's. And the announced time less
//     the change's: the server's own account of the change latency, with no recorder in
//     it (meaningful under PulseAudio; pipewire-pulse reports its sink latency as 0).
//
//   build/bench/bench_scripted_latency [--native=SOCKET] [--latency=MS] SERVER [STEPS]
//   (SERVER as for PULSE_SERVER; the route's options as in sound_route.h)

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/sound_route.h"
#include "bench/spread.h"
#include "core/remote_names.h"
#include "core/tone_image.h"
#include "support/form_access.h"
#include "support/loop_match.h"
#include "support/monitor_recording.h"
#include "support/test_support.h"
#include "widgets/float_spin_edit.h"
#include "window/main_form.h"
#include "window/remote_control.h"

using namespace tonvara;
using namespace tonvara::bench;

namespace {

using Clock = test::PulseRecording::Clock;

std::int64_t usecOf(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Client mode: connects to the bus at `address`, then for each line "FIELD VALUE" on its
// input times a Get call's round trip, stamps the time (steady clock = CLOCK_MONOTONIC),
// calls SetValue and prints the stamp and the round trip in microseconds.
int runClient(const QString& address)
{
    registerBusTypes();
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("client"));
    std::cout << "ready" << std::endl;
    std::string field;
    double value = 0;
    while (std::cin >> field >> value) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(RemoteServiceName), QString::fromLatin1(RemoteObjectPath),
            QString::fromLatin1(RemoteInterfaceName), QStringLiteral("SetValue"));
        call << QString::fromStdString(field) << value;
        // A call that changes nothing first, for the bus's own round trip.
        QDBusMessage get = QDBusMessage::createMethodCall(
            QString::fromLatin1(RemoteServiceName), QString::fromLatin1(RemoteObjectPath),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QString::fromLatin1(RemoteInterfaceName) << QStringLiteral("Playing");
        const std::int64_t asked = usecOf(Clock::now());
        bus.call(get, QDBus::Block, 10'000);
        const std::int64_t roundTrip = usecOf(Clock::now()) - asked;
        const std::int64_t at = usecOf(Clock::now());
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10'000);
        std::cout << (reply.type() == QDBusMessage::ReplyMessage ? at : -1) << ' ' << roundTrip
                  << std::endl;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    return 0;
}

struct Result {
    std::vector<double> latencyMs;
    std::vector<double> announcedMs;  // ToneHeard less the rendering bound
    std::vector<double> heardAfterMs; // ToneHeard less the change's time
    int fromFrameZero = 0;
    int steps = 0;
};

void print(const char* what, const Result& r)
{
    if (r.latencyMs.empty()) {
        std::printf("  %-52s no new tone found (%d steps)\n", what, r.steps);
        return;
    }
    const Spread latency = spread(r.latencyMs);
    std::printf("  %-52s median %6.1f ms (min %5.1f, max %6.1f); %d of %d from frame 0\n", what,
                latency.median, latency.min, latency.max, r.fromFrameZero, r.steps);
    if (!r.announcedMs.empty()) {
        const Spread announced = spread(r.announcedMs);
        std::printf("  %-52s median %+6.1f ms (min %+5.1f, max %+6.1f), %zu tones\n",
                    "  ToneHeard less the monitor's time of the frame", announced.median,
                    announced.min, announced.max, r.announcedMs.size());
        const Spread after = spread(r.heardAfterMs);
        std::printf("  %-52s median %6.1f ms (min %5.1f, max %6.1f)\n",
                    "  ToneHeard less the change's time", after.median, after.min, after.max);
    }
}

class Bench {
public:
    explicit Bench(const SoundRoute& route) : m_server(route.server), m_sound(route.makeService())
    {
    }

    // What the window announces as ToneHeard, the value its D-Bus signal carries.
    void heard(std::uint64_t usec)
    {
        std::lock_guard lock(m_mutex);
        m_heard.push_back(std::int64_t(usec));
    }

    // `change(i)` makes step i's change and returns when it was made (or a time point of
    // max() when it failed).
    Result measure(TMainForm& form, int steps, const std::function<Clock::time_point(int)>& change)
    {
        Result result;
        test::PulseRecording monitor(m_server, steps * 3 + 30);
        test::access(form).Timer1Timer();
        QTest::mouseClick(form.findChild<QPushButton*>("StartButton"), Qt::LeftButton);
        QTest::qWait(3000); // connected, playing, the sink settled
        for (int i = 0; i < steps; ++i) {
            QTest::qWait(1000 + 37 * (i % 7)); // not in step with the sink's period
            {
                std::lock_guard lock(m_mutex);
                m_heard.clear();
            }
            const Clock::time_point at = change(i);
            const std::vector<std::uint8_t> samples = test::access(form).state().SampleBuffer;
            QTest::qWait(900);
            ++result.steps;
            if (at == Clock::time_point::max())
                continue;
            const auto rec = monitor.bytes();
            const std::size_t start =
                test::firstLoopStartFrom(rec, monitor.indexAt(at), samples, 8820);
            if (start >= rec.size())
                continue;
            ++result.fromFrameZero;
            result.latencyMs.push_back(
                std::chrono::duration<double, std::milli>(monitor.timeOf(start) - at).count());
            std::lock_guard lock(m_mutex);
            if (!m_heard.empty()) {
                result.announcedMs.push_back(
                    double(m_heard.back() - usecOf(monitor.renderedBy(start))) / 1000.0);
                result.heardAfterMs.push_back(double(m_heard.back() - usecOf(at)) / 1000.0);
            }
        }
        QTest::mouseClick(form.findChild<QPushButton*>("StartButton"), Qt::LeftButton);
        return result;
    }

    ProbedSoundService& sound() { return *m_sound; }

private:
    std::string m_server;
    std::unique_ptr<ProbedSoundService> m_sound;
    std::mutex m_mutex;
    std::vector<std::int64_t> m_heard;
};

// Waits for a line from `client` in an event loop, as the program's own loop waits: the
// D-Bus call reaches the window the moment it arrives. (QTest's waits look at the events
// only every 10 ms, which would hold each call up to that long.)
bool waitForLine(QProcess& client)
{
    if (client.canReadLine())
        return true;
    QEventLoop loop;
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    QObject::connect(&client, &QProcess::readyReadStandardOutput, &loop, [&] {
        if (client.canReadLine())
            loop.quit();
    });
    loop.exec();
    return client.canReadLine();
}

// The frequency of step i: a new tone each time, never the one before.
double frequencyOf(int i)
{
    return 900 + 10 * (i % 2) + i;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && std::string(argv[1]) == "--client") {
        QCoreApplication app(argc, argv);
        return runClient(QString::fromLocal8Bit(argv[2]));
    }
    SoundRoute route;
    if (!takeRouteOptions(argc, argv, route) || argc < 2) {
        std::fprintf(
            stderr,
            "usage: bench_scripted_latency [--native=SOCKET] [--latency=MS] SERVER [STEPS]\n");
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int steps = argc > 2 ? std::atoi(argv[2]) : 12;

    // A private session bus for the window's scripting interface.
    QTemporaryDir dir;
    const QString address = QStringLiteral("unix:path=") + dir.filePath("bus");
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--address=") + address});
    daemon.waitForStarted();
    QTest::qWait(300);

    Bench bench(route);
    TMainForm form(bench.sound());
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    registerBusTypes();
    RemoteControl remote(form);
    remote.registerOn(QDBusConnection::connectToBus(address, QStringLiteral("window")));
    QObject::connect(&remote, &RemoteControl::ToneHeard, &remote,
                     [&bench](qulonglong usec) { bench.heard(usec); });

    // By the hands: typed, then Enter.
    FloatSpinEditEx* field = test::fieldOf(form, LeftFreq);
    const Result typed = bench.measure(form, steps, [&](int i) {
        field->setFocus();
        field->findChild<QLineEdit*>()->selectAll();
        QTest::keyClicks(field, QString::number(frequencyOf(i)));
        const auto at = Clock::now();
        QTest::keyClick(field, Qt::Key_Return);
        return at;
    });

    // By a script in another process.
    QProcess client;
    client.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--client"), address});
    client.waitForStarted();
    if (!waitForLine(client))
        return 1;
    client.readLine(); // ready
    std::vector<double> roundTrips;
    const Result scripted = bench.measure(form, steps, [&](int i) {
        client.write(QByteArray("LeftFrequency ") + QByteArray::number(frequencyOf(i) + 0.5) +
                     "\n");
        if (!waitForLine(client))
            return Clock::time_point::max();
        const QList<QByteArray> line = client.readLine().simplified().split(' ');
        const long long stamp = line.value(0).toLongLong();
        roundTrips.push_back(line.value(1).toDouble() / 1000.0);
        return stamp < 0 ? Clock::time_point::max()
                         : Clock::time_point(std::chrono::microseconds(stamp));
    });
    client.closeWriteChannel();
    client.waitForFinished();
    daemon.kill();
    daemon.waitForFinished();

    std::printf("  Tonvara through the %s\n", route.clientName());
    print("key press (Enter on a typed value) -> first new frame", typed);
    print("SetValue from another process -> first new frame", scripted);
    if (!roundTrips.empty()) {
        const Spread bus = spread(roundTrips);
        std::printf("  %-52s median %6.2f ms (min %5.2f, max %6.2f)\n",
                    "  of which the bus: a Get call's round trip", bus.median, bus.min, bus.max);
    }
    return 0;
}
