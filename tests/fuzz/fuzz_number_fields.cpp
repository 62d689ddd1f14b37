// SPDX-License-Identifier: MIT
// Arbitrary texts into the six number fields of a live window (offscreen platform),
// typed key by key or pasted from the clipboard, then Enter and leaving the field; the
// window's invariants are checked after every step.
//
// Input: a sequence of steps, each an operation byte, a length byte and that many bytes
// of text (UTF-8; fewer at the end of the input). The operation byte:
//   bits 0-2  the field (modulo 6, in the order of the pair table)
//   bit 3     paste the text instead of typing it
//   bit 4     press Enter afterwards
//   bit 5     leave the field afterwards (Tab)
//   bit 6     add to the text at its end instead of replacing it
//   bit 7     first toggle the lock of the field's kind (the frequency lock for a phase)
// Typed characters go to the field only while it has the focus: a typed Tab moves it on
// and ends the step's typing, as it would for a user.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/field_text.h"
#include "support/form_access.h"
#include "support/key_of.h"
#include "support/test_support.h"
#include "support/window_invariants.h"

using namespace tonvara;

namespace {

constexpr int MaxSteps = 24;

struct Harness {
    test::RecordingReporter reporter;
    test::RecordingSoundService sound;
    TMainForm form{sound};
    QPushButton* start = form.findChild<QPushButton*>(QStringLiteral("StartButton"));
    QCheckBox* frequencyLock = form.findChild<QCheckBox*>(QStringLiteral("FrequencyCheckBox"));
    QCheckBox* volumeLock = form.findChild<QCheckBox*>(QStringLiteral("VolumeCheckBox"));

    QCheckBox* lockOf(int pair) const
    {
        return ChannelPairs[static_cast<std::size_t>(pair)].lock == Lock::Volume ? volumeLock
                                                                                 : frequencyLock;
    }
};

Harness* harness = nullptr;

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "Broken: %s\n", qPrintable(what));
    std::abort();
}

void check(const char* step)
{
    const TMainForm& form = harness->form;
    for (const QString& broken :
         {test::detachedHandler(form), test::sliderOutOfRange(form), test::sampleBeyondLimit(form),
          test::unexpectedReport(harness->reporter.errors, harness->reporter.messages)}) {
        if (!broken.isEmpty())
            fail(QStringLiteral("%1 (after %2)").arg(broken, QString::fromLatin1(step)));
    }
}

// Back to the state just after start-up: focus off the fields, locks off, defaults
// written, nothing recorded.
void reset()
{
    Harness& h = *harness;
    h.start->setFocus(Qt::TabFocusReason);
    h.frequencyLock->setChecked(false);
    h.volumeLock->setChecked(false);
    test::access(h.form).Timer1Timer();
    h.reporter.errors.clear();
    h.reporter.messages.clear();
    h.sound.played.clear();
    h.sound.stops = 0;
}

// After a field's change handler ran to its end without an error, the pair (and a
// locked partner) shows, holds and places one value within the limits.
void checkApplied(int pair, const char* step)
{
    const Harness& h = *harness;
    const bool lockOn = ChannelPairs[static_cast<std::size_t>(pair)].lock != Lock::None &&
                        h.lockOf(pair)->isChecked();
    const QString broken = test::fieldNotApplied(h.form, pair, lockOn);
    if (!broken.isEmpty())
        fail(QStringLiteral("%1 (after %2)").arg(broken, QString::fromLatin1(step)));
}

void runStep(std::uint8_t operation, const QString& text)
{
    Harness& h = *harness;
    const int pair = (operation & 7) % PairCount;
    FloatSpinEditEx* field = test::fieldOf(h.form, pair);
    auto* edit = field->findChild<QLineEdit*>();

    if (operation & 0x80)
        h.lockOf(pair)->setChecked(!h.lockOf(pair)->isChecked());

    field->setFocus(Qt::MouseFocusReason);
    check("focus");
    if (operation & 0x40)
        edit->end(false);
    else
        edit->selectAll();

    if (operation & 0x08) {
        QGuiApplication::clipboard()->setText(text);
        edit->paste();
        check("paste");
    } else {
        for (const QChar c : text) {
            if (!field->hasFocus())
                break;
            QTest::sendKeyEvent(QTest::Click, field, test::keyOf(c), QString(c), Qt::NoModifier);
            check("typing");
        }
    }
    if ((operation & 0x10) && field->hasFocus()) {
        // Releasing Enter rewrites the text in two-decimal form; a rewrite that alters
        // the text is applied in full.
        const auto errorsBefore = h.reporter.errors.size();
        const QString before = field->text();
        QTest::keyClick(field, Qt::Key_Return);
        check("Enter");
        const bool rewritten =
            QString::fromStdString(endOfEditingText(before.toStdString())) != before;
        if (rewritten && h.reporter.errors.size() == errorsBefore)
            checkApplied(pair, "Enter");
    }
    if ((operation & 0x20) && field->hasFocus()) {
        // Leaving rewrites the text and then applies it in full.
        const auto errorsBefore = h.reporter.errors.size();
        QTest::keyClick(field, Qt::Key_Tab);
        check("leaving");
        if (h.reporter.errors.size() == errorsBefore)
            checkApplied(pair, "leaving");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt gets its own arguments: libFuzzer's options are not meant for it.
    static int argc = 1;
    static char name[] = "fuzz_number_fields";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    harness = new Harness;
    harness->form.show();
    harness->form.activateWindow();
    if (!QTest::qWaitForWindowActive(&harness->form))
        fail(QStringLiteral("the window did not become active"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    reset();
    check("reset");
    std::size_t i = 0;
    for (int step = 0; step < MaxSteps && i < size; ++step) {
        const std::uint8_t operation = data[i++];
        const std::size_t length = i < size ? data[i++] : 0;
        const std::size_t taken = std::min(length, size - i);
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + i),
                                               static_cast<qsizetype>(taken));
        i += taken;
        runStep(operation, text);
    }
    return 0;
}
