// SPDX-License-Identifier: MIT
// A script that does not wait: CALLS SetValue calls sent to the running program over the
// session bus one after another without waiting for their answers, alternating the left
// frequency between two values, while the program plays. Reports how the window kept up
// (the last answer after the last call) and what ToneHeard said meanwhile: how many tones
// it announced, whether each time is later than the one before, and how long after its
// announced time each signal arrived here: all of them, and those announced after the last
// call was sent (while this program sends, its own thread reads no signal, so a signal
// that comes then is counted late by up to the sending time). Another client on a thread
// and connection of its own meanwhile asks for a property every 20 ms, each Get waiting
// for its answer, and hears ToneHeard too: how long a Get waited while the calls were
// handled, and how late each signal reached a client that was free to read it.
//
//   build/bench/bench_pipelined_calls [CALLS]     (default 10000)
//
// Run it on the session bus where the program runs, playing (bench/pipelined_calls.sh
// starts one per route).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/spread.h"
#include "core/remote_names.h"

using namespace tonvara;
using namespace tonvara::bench;

namespace {

std::int64_t monotonicUsec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

class Listener : public QObject {
    Q_OBJECT
public:
    std::vector<std::uint64_t> announced;
    std::vector<std::int64_t> arrived;

public slots:
    void onToneHeard(qulonglong usec)
    {
        arrived.push_back(monotonicUsec());
        announced.push_back(usec);
    }
};

QDBusMessage call(const char* method)
{
    return QDBusMessage::createMethodCall(
        QLatin1String(RemoteServiceName), QLatin1String(RemoteObjectPath),
        QLatin1String(RemoteInterfaceName), QLatin1String(method));
}

// The other client: lives in a thread of its own, which does nothing but read, so what it
// measures never waits for the sending thread. One Get is out at a time, the next 20 ms
// after the answer to the last.
class Observer : public QObject {
    Q_OBJECT
public:
    std::vector<std::int64_t> getSent;
    std::vector<double> getMs;
    std::vector<std::int64_t> heardArrived;
    std::vector<std::uint64_t> heardAnnounced;
    std::atomic<bool> asking{true};

    void begin()
    {
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("observer")));
        m_bus->connect(QLatin1String(RemoteServiceName), QLatin1String(RemoteObjectPath),
                       QLatin1String(RemoteInterfaceName), QStringLiteral("ToneHeard"), this,
                       SLOT(onToneHeard(qulonglong)));
        ask();
    }
    void end()
    {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("observer"));
    }

public slots:
    void onToneHeard(qulonglong usec)
    {
        heardArrived.push_back(monotonicUsec());
        heardAnnounced.push_back(usec);
    }

private:
    void ask()
    {
        if (!asking)
            return;
        QDBusMessage get = QDBusMessage::createMethodCall(
            QLatin1String(RemoteServiceName), QLatin1String(RemoteObjectPath),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QLatin1String(RemoteInterfaceName) << QStringLiteral("LeftFrequency");
        const std::int64_t sent = monotonicUsec();
        auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(get, 600'000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, sent](auto* w) {
            getSent.push_back(sent);
            getMs.push_back(double(monotonicUsec() - sent) / 1e3);
            w->deleteLater();
            QTimer::singleShot(20, this, [this] { ask(); });
        });
    }

    std::unique_ptr<QDBusConnection> m_bus;
};

void printSpread(const char* what, const std::vector<double>& values)
{
    if (values.empty())
        return;
    const Spread s = spread(values);
    std::printf("  %s: median %.1f ms (min %.1f, max %.1f)\n", what, s.median, s.min, s.max);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QElapsedTimer waited;
    waited.start();
    while (!bus.interface()->isServiceRegistered(QLatin1String(RemoteServiceName))) {
        if (waited.elapsed() > 30'000) {
            std::fprintf(stderr, "the program did not take its name on the session bus\n");
            return 1;
        }
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Listener listener;
    bus.connect(QLatin1String(RemoteServiceName), QLatin1String(RemoteObjectPath),
                QLatin1String(RemoteInterfaceName), QStringLiteral("ToneHeard"), &listener,
                SLOT(onToneHeard(qulonglong)));
    bus.call(call(RemoteMethodStart));

    QThread observerThread;
    Observer observer;
    observer.moveToThread(&observerThread);
    observerThread.start();
    QMetaObject::invokeMethod(
        &observer, [&] { observer.begin(); }, Qt::BlockingQueuedConnection);
    QThread::msleep(300); // the observer listens, and its first Gets set the scale at rest

    int answered = 0;
    int refused = 0;
    std::int64_t lastAnswerUsec = 0;
    const std::int64_t firstSentUsec = monotonicUsec();
    for (int i = 0; i < calls; ++i) {
        QDBusMessage m = call(RemoteMethodSetValue);
        m << QStringLiteral("LeftFrequency") << (i % 2 ? 500.0 : 983.75);
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(m, 600'000), &app);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&](auto* w) {
            ++answered;
            if (w->isError())
                ++refused;
            lastAnswerUsec = monotonicUsec();
            w->deleteLater();
        });
    }
    const std::int64_t lastSentUsec = monotonicUsec();
    // Until every call is answered and no ToneHeard came for two seconds.
    std::size_t seen = 0;
    QElapsedTimer quiet;
    quiet.start();
    while (answered < calls || quiet.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (listener.announced.size() != seen) {
            seen = listener.announced.size();
            quiet.restart();
        }
        if (quiet.elapsed() > 120'000)
            break;
    }
    observer.asking = false;
    QMetaObject::invokeMethod(
        &observer, [&] { observer.end(); }, Qt::BlockingQueuedConnection);
    observerThread.quit();
    observerThread.wait();

    int backwards = 0;
    std::vector<double> lateMs;
    std::vector<double> lateListeningMs; // announced once this program listened again
    for (std::size_t i = 0; i < listener.announced.size(); ++i) {
        if (i > 0 && listener.announced[i] <= listener.announced[i - 1])
            ++backwards;
        const double late = double(listener.arrived[i] - std::int64_t(listener.announced[i])) / 1e3;
        lateMs.push_back(late);
        if (std::int64_t(listener.announced[i]) >= lastSentUsec)
            lateListeningMs.push_back(late);
    }
    std::printf("%d SetValue calls sent in %.2f s without waiting; %d answered (%d refused), the "
                "last %.2f s after the last call\n",
                calls, double(lastSentUsec - firstSentUsec) / 1e6, answered, refused,
                double(lastAnswerUsec - lastSentUsec) / 1e6);
    std::printf("ToneHeard: %zu signals, %d not later than the one before\n",
                listener.announced.size(), backwards);
    if (!lateMs.empty()) {
        const Spread s = spread(lateMs);
        std::printf("  arrival here less the announced time: median %.1f ms (min %.1f, max "
                    "%.1f)\n",
                    s.median, s.min, s.max);
    }
    if (!lateListeningMs.empty()) {
        const Spread s = spread(lateListeningMs);
        std::printf("  the same for the %zu announced after the last call was sent: median %.1f "
                    "ms (min %.1f, max %.1f)\n",
                    lateListeningMs.size(), s.median, s.min, s.max);
    }
    std::vector<double> getsAtRest;
    std::vector<double> getsMeanwhile; // sent from the first call to the last answer
    for (std::size_t i = 0; i < observer.getMs.size(); ++i) {
        if (observer.getSent[i] < firstSentUsec)
            getsAtRest.push_back(observer.getMs[i]);
        else if (observer.getSent[i] <= lastAnswerUsec)
            getsMeanwhile.push_back(observer.getMs[i]);
    }
    std::printf("The other client, reading on a thread of its own:\n");
    printSpread((std::to_string(getsAtRest.size()) + " Gets before the calls").c_str(), getsAtRest);
    printSpread(
        (std::to_string(getsMeanwhile.size()) + " Gets from the first call to the last answer")
            .c_str(),
        getsMeanwhile);
    std::vector<double> heardLateMs;
    for (std::size_t i = 0; i < observer.heardAnnounced.size(); ++i)
        heardLateMs.push_back(
            double(observer.heardArrived[i] - std::int64_t(observer.heardAnnounced[i])) / 1e3);
    std::printf("  ToneHeard: %zu signals\n", heardLateMs.size());
    printSpread("arrival less the announced time", heardLateMs);
    return 0;
}

#include "bench_pipelined_calls.moc"
