// Talker end to end: the real worker, espeak-ng, QAudioSink and the test PulseAudio server, whose
// null sink is recorded back and checked.
#include "SinkRecorder.h"
#include "SpeechEngine.h"
#include "SpeechTexts.h"
#include "TestMain.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <limits>

using speech::EngineError;
using speech::SpeechEngine;

namespace {

// Waits until speech has ended and been played out.
bool waitUntilQuiet(SpeechEngine &engine, int timeoutMs) {
    return QTest::qWaitFor([&] { return !engine.isSpeaking(); }, timeoutMs);
}

// Waits until the word being heard lies past `offset` into the text: speech is under way and
// some of it has been heard.
bool waitUntilHeardPast(SpeechEngine &engine, qsizetype offset, int timeoutMs = 10000) {
    return QTest::qWaitFor(
        [&] {
            const auto word = engine.currentWord();
            return word && word->offset > offset;
        },
        timeoutMs);
}

} // namespace

class TestSpeechEngine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QMediaDevices::defaultAudioOutput().isNull())
            QSKIP("no sound server: run through the project's test command");
    }

    void speechReachesTheSink() {
        SinkRecorder rec;
        QVERIFY(rec.start());
        SpeechEngine engine;
        const qint64 spokeAt = rec.elapsedMs();
        engine.speak(QStringLiteral("Hello world. This is a test."));
        QVERIFY(engine.isSpeaking());
        QVERIFY(waitUntilQuiet(engine, 10000));
        rec.stop();
        const qint64 first = rec.firstLoudMs(spokeAt);
        QVERIFY2(first >= 0, "nothing audible reached the sink");
        // Two short sentences: well over a second of speech, not a click.
        QVERIFY2(rec.loudMs() > 800, qPrintable(QString::number(rec.loudMs())));
        QVERIFY(rec.peak(0) > 3000);
    }

    // A preview (Options' test sentence) is heard at once whatever the engine is doing, and
    // afterwards what it interrupted is exactly where it was: speaking goes on from the word it
    // was cut at, paused stays paused there until resume(), idle stays idle.
    void previewInterruptsAndGivesBack_data() {
        QTest::addColumn<QString>("before");
        QTest::newRow("speaking") << "speaking";
        QTest::newRow("paused") << "paused";
        QTest::newRow("idle") << "idle";
    }
    void previewInterruptsAndGivesBack() {
        QFETCH(QString, before);
        SinkRecorder rec;
        QVERIFY(rec.start());
        SpeechEngine engine;
        std::optional<speech::TextRange> cut;
        quint64 session = 0;
        if (before != "idle") {
            engine.speak(kLong);
            session = engine.speechSession();
            QVERIFY(waitUntilHeardPast(engine, 40));
            if (before == "paused") {
                engine.pause();
                // The pause takes hold on the audio thread and at the sound server: only then is
                // the word it cut at final and the sink quiet for the preview to be heard in.
                QTest::qWait(300);
            }
            cut = engine.currentWord();
        }
        const qint64 previewAt = rec.elapsedMs();
        engine.speakPreview(QStringLiteral("This is a test of the diction settings."));
        QVERIFY(engine.isPreviewing() == (before != "idle"));
        QCOMPARE(engine.isPaused(), before == "paused");
        QTRY_VERIFY_WITH_TIMEOUT(engine.speechSession() == session || !engine.isSpeaking(), 15000);
        const qint64 previewEnd = rec.elapsedMs();
        QCOMPARE(engine.isSpeaking(), before != "idle");
        QCOMPARE(engine.isPaused(), before == "paused");
        if (before == "paused") {
            QTest::qWait(800); // still paused: nothing of the document is heard
            engine.resume();
        }
        std::optional<speech::TextRange> goesOnAt;
        if (cut) {
            QTRY_VERIFY_WITH_TIMEOUT((goesOnAt = engine.currentWord()).has_value(), 5000);
            engine.stop();
        }
        QTest::qWait(300);
        rec.stop();
        // The sentence was heard at once, also through the pause.
        const qint64 heardAt = rec.firstLoudMs(previewAt);
        QVERIFY2(heardAt >= 0 && heardAt - previewAt < 500, qPrintable(QString::number(heardAt)));
        QVERIFY(rec.loudMs(previewAt, previewEnd) > 1000);
        if (before == "paused")
            QCOMPARE(rec.loudMs(previewEnd + 300, previewEnd + 800), qint64(0));
        if (cut) {
            // From the word it was cut at (or, if that one was just ending, the next).
            const qsizetype next = kLong.indexOf(u' ', cut->offset + cut->length) + 1;
            QVERIFY2(goesOnAt->offset == cut->offset || goesOnAt->offset == next,
                     qPrintable(QStringLiteral("cut at %1, went on at %2")
                                    .arg(cut->offset)
                                    .arg(goesOnAt->offset)));
        }
    }

    void pauseIsSilentAndResumeLosesNothing() {
        // Reference: the same text without a pause.
        const QString text = kLong;
        qint64 reference = 0;
        {
            SinkRecorder rec;
            QVERIFY(rec.start());
            SpeechEngine engine;
            engine.speak(text);
            QVERIFY(waitUntilQuiet(engine, 60000));
            rec.stop();
            reference = rec.loudMs();
        }
        SinkRecorder rec;
        QVERIFY(rec.start());
        SpeechEngine engine;
        engine.speak(text);
        // Into the first sentence, with most of the text still to come after the resume.
        QVERIFY(waitUntilHeardPast(engine, 20));
        const qint64 pausedAt = rec.elapsedMs();
        engine.pause();
        QTest::qWait(1500); // paused this long: all of it must be silence
        const qint64 resumedAt = rec.elapsedMs();
        engine.resume();
        QVERIFY(waitUntilQuiet(engine, 60000));
        rec.stop();
        // Silent from shortly after the pause until the resume.
        QCOMPARE(rec.loudMs(pausedAt + 150, resumedAt - 20), qint64(0));
        QVERIFY(rec.loudMs(resumedAt, resumedAt + 1500) > 200);
        // Nothing skipped or repeated: as much is heard as without the pause. (Audible time, not
        // the span, so that a moment of underrun on a busy machine does not count.)
        const qint64 spoken = rec.loudMs();
        QVERIFY2(std::abs(spoken - reference) < 150,
                 qPrintable(QStringLiteral("%1 ms vs %2 ms").arg(spoken).arg(reference)));
    }

    void stopIsSilentAndKeepsThePause() {
        SinkRecorder rec;
        QVERIFY(rec.start());
        SpeechEngine engine;
        engine.speak(kLong);
        // Five words heard: well over half a second of audio before the stop.
        QVERIFY(waitUntilHeardPast(engine, 30));
        const qint64 stoppedAt = rec.elapsedMs();
        engine.stop();
        QVERIFY(!engine.isSpeaking());
        QTest::qWait(1000); // nothing may be heard in the second after the stop
        rec.stop();
        QVERIFY(rec.loudMs(0, stoppedAt) > 500);
        QCOMPARE(rec.loudMs(stoppedAt + 150), qint64(0));

        engine.pause();
        engine.stop();
        QVERIFY(engine.isPaused());
    }

    // A pause in the last moment, when the sound server holds the final audio and no more is to
    // come: resume must play that out and end the speech, not leave it "speaking" for ever.
    void pauseAtTheVeryEndStillEnds() {
        SinkRecorder rec;
        QVERIFY(rec.start());
        SpeechEngine engine;
        // Heard through once, the text tells how many samples it makes: the same each time.
        const QString text = QStringLiteral("Nearly done.");
        engine.speak(text);
        QVERIFY(waitUntilQuiet(engine, 10000));
        const std::uint64_t whole = engine.heardSamples();
        QVERIFY(whole > 0);
        // The last moment: every sample is at the server, which has yet to play the last few
        // tens of milliseconds of them. Silence in what is sent says nothing on a loaded machine
        // (a late write looks the same), so wait until the server's share adds up to the whole
        // (give or take the rounding of its latency to samples). A loaded machine can still miss
        // that moment, and the speech then ends during the pause: try again.
        constexpr std::uint64_t kRounding = 50;
        bool caught = false;
        qint64 spokeAt = 0;
        for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            spokeAt = rec.elapsedMs();
            engine.speak(text);
            QElapsedTimer waited;
            waited.start();
            while (engine.isSpeaking() &&
                   engine.heardSamples() + engine.sinkBufferedSamples() + kRounding < whole &&
                   waited.elapsed() < 10000)
                QTest::qWait(1);
            engine.pause();
            QTest::qWait(200);
            caught = engine.isSpeaking();
            if (!caught)
                engine.resume();
        }
        QVERIFY2(caught, "ended each time before the pause could fall in its last moment");
        const qint64 resumedAt = rec.elapsedMs();
        engine.resume();
        QVERIFY(waitUntilQuiet(engine, 5000));
        QVERIFY(!engine.isPaused());
        rec.stop();
        QVERIFY(rec.loudMs(spokeAt, resumedAt) > 300);
    }

    // Pause and resume every 100 ms, on through the end of the speech: it still ends.
    void rapidPausingThroughTheEndStillEnds() {
        SpeechEngine engine;
        engine.speak(QStringLiteral("Short and sweet."));
        QTimer toggle;
        QObject::connect(&toggle, &QTimer::timeout,
                         [&] { engine.isPaused() ? engine.resume() : engine.pause(); });
        toggle.start(100);
        QVERIFY(waitUntilQuiet(engine, 20000));
        toggle.stop();
        QVERIFY(engine.lastFrameNs() != 0);
    }

    void speakWhilePausedWaitsForResume() {
        SinkRecorder rec;
        QVERIFY(rec.start());
        SpeechEngine engine;
        engine.pause(); // pausing while idle sets the state
        QVERIFY(engine.isPaused());
        const qint64 spokeAt = rec.elapsedMs();
        engine.speak(QStringLiteral("Waiting to be heard."));
        QTest::qWait(1000);
        QCOMPARE(engine.firstFrameNs(), qint64(0));
        const qint64 resumedAt = rec.elapsedMs();
        engine.resume();
        QVERIFY(waitUntilQuiet(engine, 10000));
        rec.stop();
        // Resumed speech is heard within a few milliseconds, closer than the recording's clock
        // can tell apart from the moment of the resume.
        QCOMPARE(rec.loudMs(spokeAt, resumedAt - 50), qint64(0));
        QVERIFY(rec.loudMs(resumedAt - 50) > 500);
    }

    void speedChangeAppliesToTheRest() {
        const QString text = kLong;
        auto timeToSay = [&](int changeTo) {
            SpeechEngine engine;
            QElapsedTimer t;
            t.start();
            engine.speak(text);
            // The change comes while speaking, after the first word has been heard.
            waitUntilHeardPast(engine, 0);
            if (changeTo)
                engine.setSpeed(changeTo);
            waitUntilQuiet(engine, 120000);
            return t.elapsed();
        };
        const qint64 normal = timeToSay(0);
        const qint64 faster = timeToSay(400);
        const qint64 slower = timeToSay(90);
        QVERIFY2(faster < normal * 0.75,
                 qPrintable(QStringLiteral("%1 vs %2").arg(faster).arg(normal)));
        QVERIFY2(slower > normal * 1.4,
                 qPrintable(QStringLiteral("%1 vs %2").arg(slower).arg(normal)));
    }

    void speedChangeContinuesFromTheWordHeard() {
        SpeechEngine engine;
        engine.speak(kLong);
        // Well past the start, so that going back to it would show.
        QVERIFY(waitUntilHeardPast(engine, 40));
        const auto before = engine.currentWord();
        QVERIFY(before);
        engine.setSpeed(300);
        QTRY_VERIFY_WITH_TIMEOUT(engine.currentWord().has_value(), 3000);
        const auto after = engine.currentWord();
        // Re-synthesis starts at the word that was being heard, not further on or back at the
        // start.
        QVERIFY(after->offset >= before->offset);
        QVERIFY2(after->offset - before->offset < 40,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before->offset).arg(after->offset)));
        engine.stop();
    }

    void voiceChangeContinuesFromTheWordHeard() {
        SinkRecorder rec;
        QVERIFY(rec.start());
        SpeechEngine engine;
        engine.speak(kLong);
        QVERIFY(waitUntilHeardPast(engine, 40));
        const auto before = engine.currentWord();
        QVERIFY(before);
        const qint64 switchedAt = rec.elapsedMs();
        engine.setVoice(QStringLiteral("flite:slt"));
        QCOMPARE(engine.voice(), QStringLiteral("flite:slt"));
        QTest::qWait(1500); // the span after the switch that is checked for speech below
        const auto after = engine.currentWord();
        engine.stop();
        rec.stop();
        QVERIFY(after);
        QVERIFY(after->offset >= before->offset);
        QVERIFY(after->offset - before->offset < 80);
        // The rest goes on being heard, in the new voice, at its own sample rate.
        QVERIFY(rec.loudMs(switchedAt + 200, switchedAt + 1500) > 300);
    }

    void rapidControlChangesKeepWorking() {
        // Requests, stops, pauses and resumes in quick succession reopen and close the stream
        // while the audio thread still has queued work (this once crashed in the sink's close).
        SpeechEngine engine;
        for (int i = 0; i < 30; ++i) {
            engine.resume();
            engine.speak(kLong);
            QTest::qWait(i % 3 * 15);
            (i % 2) ? engine.pause() : engine.stop();
            QTest::qWait(10);
        }
        engine.resume();
        engine.stop();
        engine.speak(QStringLiteral("Still speaking."));
        QTRY_VERIFY_WITH_TIMEOUT(engine.firstFrameNs() != 0, 5000);
        QVERIFY(waitUntilQuiet(engine, 10000));
    }

    void crashingTextLeavesTheEngineUsable() {
        SpeechEngine engine;
        QSignalSpy errors(&engine, &SpeechEngine::errorOccurred);
        QTRY_VERIFY(engine.workerPid() > 0);
        const qint64 pid = engine.workerPid();
        engine.speak(QStringLiteral("Before. ") + QStringLiteral("s'").repeated(80));
        QTRY_VERIFY_WITH_TIMEOUT(engine.workerPid() != pid, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 10000);
        QCOMPARE(errors.at(0).at(0).value<EngineError>().number(), int(EngineError::WorkerDied));

        SinkRecorder rec;
        QVERIFY(rec.start());
        const qint64 spokeAt = rec.elapsedMs();
        engine.speak(QStringLiteral("Normal text is spoken again."));
        QVERIFY(waitUntilQuiet(engine, 10000));
        rec.stop();
        QVERIFY(rec.loudMs(spokeAt) > 500);
        QCOMPARE(errors.size(), 1); // reported once
    }

    void killedWorkerIsReportedAndReplaced() {
        SpeechEngine engine;
        QSignalSpy errors(&engine, &SpeechEngine::errorOccurred);
        engine.speak(kLong);
        QTRY_VERIFY_WITH_TIMEOUT(engine.firstFrameNs() != 0, 5000);
        const qint64 pid = engine.workerPid();
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isSpeaking(), 5000);
        engine.speak(QStringLiteral("Speaking again."));
        QVERIFY(engine.workerPid() != pid);
        QTRY_VERIFY_WITH_TIMEOUT(engine.firstFrameNs() != 0, 5000);
        QVERIFY(waitUntilQuiet(engine, 10000));
    }

    void hostileTextsReturnAtOnce_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("10 MB") << kLong.repeated(10 * 1024 * 1024 / kLong.size());
        QTest::newRow("NULs") << QStringLiteral("a\0b\0c. Done.");
        QString surrogates = QStringLiteral("lone ");
        surrogates += QChar(0xD800);
        surrogates += QStringLiteral(" and ");
        surrogates += QChar(0xDC00);
        surrogates += QStringLiteral(" halves.");
        QTest::newRow("invalid surrogates") << surrogates;
        QTest::newRow("1 MB word") << QStringLiteral("a").repeated(1024 * 1024);
    }
    void hostileTextsReturnAtOnce() {
        QFETCH(QString, text);
        SpeechEngine engine;
        QTRY_VERIFY_WITH_TIMEOUT(engine.workerPid() > 0, 5000);
        // The text goes to the worker in pieces from another thread: speak() itself neither
        // copies nor converts it, whatever its size. It takes well under a millisecond;
        // converting the 10 MB text to UTF-8 on the calling thread takes about 8. The best of
        // three calls, so that a preempted call on a loaded machine does not count.
        qint64 best = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer clock;
            clock.start();
            engine.speak(text);
            best = std::min(best, clock.nsecsElapsed());
        }
        QVERIFY2(best < 5'000'000,
                 qPrintable(QStringLiteral("speak() took %1 ms").arg(double(best) / 1e6)));
        // The engine keeps working: a normal request while the worker is on it.
        QTest::qWait(300);
        engine.speak(QStringLiteral("Fine."));
        QTRY_VERIFY_WITH_TIMEOUT(engine.firstFrameNs() != 0, 5000);
        QVERIFY(waitUntilQuiet(engine, 10000));
    }
};

PARLIVO_TEST_GUILESS_MAIN(TestSpeechEngine)
#include "tst_speechengine.moc"
