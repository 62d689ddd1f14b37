// SPDX-License-Identifier: MIT
// The automatic choice of sound server, step by step from what the servers answer.

#include <QTest>

#include "core/server_choice.h"

using namespace tonvara;
using Kind = ServerChoiceStep::Kind;

// Runs the choice of sound server as a table: each row is what is known so far, and the expected
// step is either a final choice, a question to ask next or a wait. Read in order, the rows follow
// the questions, first to the PulseAudio server and then to the graph, with each answer fed into
// the next call. The function under test gets all it knows as arguments, so the rows do not depend
// on each other.
Q_DECLARE_METATYPE(ServerAnswer)
Q_DECLARE_METATYPE(Kind)

class TestServerChoice : public QObject {
    Q_OBJECT

private slots:
    void steps_data()
    {
        QTest::addColumn<bool>("pipeWire");
        QTest::addColumn<bool>("pulse");
        QTest::addColumn<ServerAnswer>("pulseIsPipeWire");
        QTest::addColumn<ServerAnswer>("graphHasOutput");
        QTest::addColumn<Kind>("step");
        // Not asked and no answer must stay apart: the first leads to the question, the second
        // moves on. With the PulseAudio server silent, a graph not asked gives AskGraph, while a
        // silent graph gives UsePulseAudio.
        const auto no = ServerAnswer::No, yes = ServerAnswer::Yes, none = ServerAnswer::NotAsked,
                   silent = ServerAnswer::NoAnswer;
        QTest::newRow("nothing answers: wait") << false << false << none << none << Kind::Wait;
        QTest::newRow("PipeWire alone (with WirePlumber, no PulseAudio service)")
            << true << false << none << none << Kind::UsePipeWire;
        QTest::newRow("PulseAudio alone") << false << true << none << none << Kind::UsePulseAudio;
        QTest::newRow("both answer: ask the PulseAudio server first")
            << true << true << none << none << Kind::AskPulseServer;
        // A yes here settles the choice, so the graph is left unasked.
        QTest::newRow("the PulseAudio socket is PipeWire's service: native")
            << true << true << yes << none << Kind::UsePipeWire;
        QTest::newRow("a PulseAudio daemon beside PipeWire: ask the graph")
            << true << true << no << none << Kind::AskGraph;
        QTest::newRow("PulseAudio daemon, PipeWire without outputs: PulseAudio")
            << true << true << no << no << Kind::UsePulseAudio;
        QTest::newRow("PulseAudio daemon, PipeWire with an output: native")
            << true << true << no << yes << Kind::UsePipeWire;
        QTest::newRow("PulseAudio server silent: the graph decides")
            << true << true << silent << none << Kind::AskGraph;
        QTest::newRow("PulseAudio server silent, graph has an output: native")
            << true << true << silent << yes << Kind::UsePipeWire;
        QTest::newRow("neither says more: the PulseAudio client")
            << true << true << silent << silent << Kind::UsePulseAudio;
        QTest::newRow("PulseAudio daemon, graph silent: PulseAudio")
            << true << true << no << silent << Kind::UsePulseAudio;
    }

    void steps()
    {
        QFETCH(bool, pipeWire);
        QFETCH(bool, pulse);
        QFETCH(ServerAnswer, pulseIsPipeWire);
        QFETCH(ServerAnswer, graphHasOutput);
        QFETCH(Kind, step);
        // The values go in by position, and the first two are both bool: swapped, they would still
        // compile.
        const ServerChoiceStep got =
            chooseSoundServer({pipeWire, pulse, pulseIsPipeWire, graphHasOutput});
        QCOMPARE(got.kind, step);
        // Each step must carry a reason that is neither null nor empty, waits and questions
        // included.
        QVERIFY(got.reason && *got.reason);
    }
};

QTEST_APPLESS_MAIN(TestServerChoice)
#include "tst_server_choice.moc"
