/*
 * Feeds synthetic 16 kHz audio to a SegmentSession and checks where it cuts, which samples reach
 * the uploader and what remains as the tail after the last cut. Pcm builds the signal, and Capture
 * supplies an uploader that needs no network and keeps the samples of each segment, so they can be
 * compared with slices of the input. A test feeds the audio, flushes, and only then reads cuts,
 * counts or tails, because the flush is what guarantees that everything fed so far has been worked
 * through. The last tests write real AAC files and check their length, their access rights and
 * that none is left behind.
 */
#include "cloud/SegmentSession.h"
#include "platform/foundation/Paths.h"
#include "platform/media/Decode.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {

// Synthetic microphone signal in frames of 512 samples: speech is a 0.3-amplitude tone with a
// slow wobble (about -13 dB), silence is faint deterministic noise (about -63 dB).
struct Pcm {
    std::vector<float> s;
    // A fixed start value gives the same noise on each run, so the cut positions can be compared
    // exactly.
    quint32 seed = 12345;
    float noise()
    {
        // The multiplication wraps at 32 bits, which unsigned arithmetic defines. The upper 24
        // bits fit a float exactly and are scaled to 0..1, then shifted to the range from -0.001
        // to 0.001.
        seed = seed * 1664525u + 1013904223u;
        return (float(seed >> 8) / float(1 << 24) - 0.5f) * 0.002f;
    }
    // One frame is 512 samples, or 32 ms. The phase comes from the total sample count, so the tone
    // carries on in step after a silence. The wobble moves the amplitude between 0.6 and 1.0 of
    // its peak, which gives long speech a quietest place.
    Pcm& speech(int frames)
    {
        for (int i = 0; i < frames * 512; ++i) {
            const double n = double(s.size());
            s.push_back(float(0.3 * std::sin(2 * M_PI * 220 * n / 16000) * (0.8 + 0.2 * std::sin(n / 3000))) + noise());
        }
        return *this;
    }
    Pcm& silence(int frames)
    {
        for (int i = 0; i < frames * 512; ++i)
            s.push_back(noise());
        return *this;
    }
};

// An uploader whose encoder records the segments it gets and whose transport answers at once.
struct Capture {
    // Guards segments, since the uploader may run the encoder on a thread other than the test's.
    // The tests read the list once finish has returned.
    std::mutex m;
    std::vector<std::vector<float>> segments;
    // The encoder keeps a pointer to this Capture, so the Capture has to outlive the uploader. The
    // tests declare it before the session for that reason. No file exists at the returned path,
    // and the transport doesn't look at it.
    std::shared_ptr<SegmentUploader> uploader()
    {
        return std::make_shared<SegmentUploader>(
            [](const QString&, std::stop_token) -> Cloud::Outcome<SegResult> { return SegResult{"t", "1", "g"}; },
            [this](const std::vector<float>& samples) -> std::optional<QString> {
                std::lock_guard<std::mutex> g(m);
                segments.push_back(samples);
                return QStringLiteral("/nonexistent/seg.m4a");
            });
    }
};

// The default chunk of 1600 samples is 3.125 frames, so frames regularly straddle two calls and
// the session has to carry the remainder over. The last chunk is cut to what is left.
void feedInChunks(SegmentSession& s, const std::vector<float>& pcm, int chunk = 1600)
{
    for (std::size_t i = 0; i < pcm.size(); i += std::size_t(chunk))
        s.feed(pcm.data() + i, qsizetype(std::min<std::size_t>(std::size_t(chunk), pcm.size() - i)));
}

}  // namespace

class SegmentSessionTest : public QObject {
    Q_OBJECT

private slots:
    void levelAndProbability_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<float>("threshold");
        QTest::addColumn<float>("p");
        // Above the threshold the value starts at 0.35 and gains 0.55 over 30 dB, up to 0.9 at
        // most. One dB above gives about 0.368.
        QTest::newRow("just above") << -37.0f << -38.0f << (0.35f + 0.55f / 30.0f);
        QTest::newRow("30 dB above caps at 0.9") << -8.0f << -38.0f << 0.9f;
        QTest::newRow("equal is not speech") << -38.0f << -38.0f << 0.34f;
        // At or below the threshold the value is 0.34 scaled by the height above -90 dB: (-64 +
        // 90) / (-38 + 90) = 26 / 52, so 0.17. A level under -90 gives 0, not a negative value.
        QTest::newRow("below: scaled") << -64.0f << -38.0f << 0.34f * 26.0f / 52.0f;
        QTest::newRow("far below: 0") << -160.0f << -38.0f << 0.0f;
        // The threshold is only 0.5 dB above -90. Dividing 0.2 by 0.5 would give 0.136, while the
        // expected 0.068 is what a divisor of 1 gives.
        QTest::newRow("threshold near -90: no division") << -89.8f << -89.5f << 0.34f * 0.2f;
    }
    void levelAndProbability()
    {
        QFETCH(float, level);
        QFETCH(float, threshold);
        QFETCH(float, p);
        QVERIFY(std::fabs(SegmentSession::speechProbability(level, threshold) - p) < 1e-5f);
    }

    // A constant 0.5 has a mean square of 0.25, about -6.02 dB. Zeros, an empty buffer and
    // anything quieter than the floor all give exactly -160, so a logarithm of zero can't leak
    // out.
    void meanSquare()
    {
        std::vector<float> half(800, 0.5f);
        QVERIFY(std::fabs(SegmentSession::meanSquareDb(half.data(), half.size()) - float(10 * std::log10(0.25))) < 1e-4f);
        std::vector<float> zero(800, 0.0f);
        QCOMPARE(SegmentSession::meanSquareDb(zero.data(), zero.size()), -160.0f);
        QCOMPARE(SegmentSession::meanSquareDb(nullptr, 0), -160.0f);
        // 1e-18 would be -180 dB, so the floor applies although the samples are not zero.
        std::vector<float> tiny(10, 1e-9f);  // mean square 1e-18: below the floor
        QCOMPARE(SegmentSession::meanSquareDb(tiny.data(), tiny.size()), -160.0f);
    }

    void cutsAtPausesAndHandsOverInOrder()
    {
        Pcm pcm;
        // 319 frames in all. Both pauses are longer than the 12 frames that a cut needs.
        pcm.speech(125).silence(19).speech(125).silence(19).speech(31);
        Capture cap;
        auto up = cap.uploader();
        SegmentSession s(true, QStringLiteral("hant"), up);
        feedInChunks(s, pcm.s);
        // Closing stops further input but doesn't drop what was already fed: the flush after it
        // still delivers both cuts.
        s.close();
        s.flush();
        // Every cut has reached the uploader by the time the flush returns, so a finish started
        // now waits for all of them.
        QCOMPARE(up->submitted(), 2);
        // First pause starts at frame 125: cut at 131 on its 12th frame. The second starts at 269
        // (the frame that mixes the last speech counts as speech): cut at 275.
        QCOMPARE(s.cuts(), (std::vector<int>{131, 275}));
        QCOMPARE(s.cutCount(), 2);
        const std::vector<double> lengths = s.segmentLengths();
        QCOMPARE(lengths.size(), std::size_t(2));
        // 131 frames are 4.192 s. The second segment runs from frame 131 to 275, so 144 frames or
        // 4.608 s: lengths are counted from the previous cut, not from the start.
        QVERIFY(std::fabs(lengths[0] - 131 * 512 / 16000.0) < 1e-9);
        QVERIFY(std::fabs(lengths[1] - 144 * 512 / 16000.0) < 1e-9);

        const auto results = up->finish(4.0);
        QVERIFY(results.has_value());
        QCOMPARE(results->size(), std::size_t(2));
        QCOMPARE(cap.segments.size(), std::size_t(2));
        // Compared sample by sample, so a sample lost, doubled or changed at a cut would show. The
        // second segment starts on the very sample where the first one ends.
        QVERIFY(cap.segments[0] == std::vector<float>(pcm.s.begin(), pcm.s.begin() + 131 * 512));
        QVERIFY(cap.segments[1] == std::vector<float>(pcm.s.begin() + 131 * 512, pcm.s.begin() + 275 * 512));

        const auto tail = s.lastTailSamples();
        QVERIFY(tail.has_value());
        // The 44 frames from 275 to the end: 13 of the second pause and the 31 of speech.
        QVERIFY(tail->samples == std::vector<float>(pcm.s.begin() + 275 * 512, pcm.s.end()));
        QVERIFY(!tail->silent);  // speech after the cut
        QCOMPARE(s.lastSpeechFrame(), s.frames() - 1);
    }

    // The cut at frame 131 of 137 leaves 6 frames, or 3072 samples. Such a short tail is filled up
    // with zeros to 4800 samples (0.3 s), so 1728 are added, and with no speech after the cut it
    // is marked silent.
    void shortSilentTailIsPadded()
    {
        Pcm pcm;
        pcm.speech(125).silence(12);  // the recording ends on the frame that makes the cut
        Capture cap;
        SegmentSession s(true, QStringLiteral("hant"), cap.uploader());
        feedInChunks(s, pcm.s, 512);
        s.flush();
        QCOMPARE(s.cuts(), std::vector<int>{131});
        const auto tail = s.lastTailSamples();
        QVERIFY(tail.has_value());
        QCOMPARE(tail->samples.size(), std::size_t(4800));
        QVERIFY(std::equal(tail->samples.begin(), tail->samples.begin() + 6 * 512, pcm.s.begin() + 131 * 512));
        QVERIFY(std::all_of(tail->samples.begin() + 6 * 512, tail->samples.end(), [](float v) { return v == 0.0f; }));
        QVERIFY(tail->silent);
    }

    // Speech without a pause is cut anyway once 312 frames (9.984 s) have gone by. Speech goes on
    // after the cut, so the tail must not count as silent.
    void forcedCutInSpeechIsNotSilent()
    {
        Capture cap;
        SegmentSession s(true, QStringLiteral("hant"), cap.uploader());
        Pcm pcm;
        pcm.speech(312);  // forced cut on the 312th frame, at its quietest frame from 156 on
        feedInChunks(s, pcm.s);
        s.flush();
        QCOMPARE(s.cutCount(), 1);
        QVERIFY(s.cuts()[0] >= 156 && s.cuts()[0] <= 311);
        QCOMPARE(s.lastSpeechFrame(), 311);
        QVERIFY(!s.lastTailSamples()->silent);
        QVERIFY(!s.tailSamplesAfter(0)->silent);
    }

    // 311 frames are one short of the forced cut. Without a cut every tail call comes back empty,
    // except tailSamplesAfter(0), which needs none.
    void noCutMeansNoTail()
    {
        Pcm pcm;
        pcm.speech(311);
        Capture cap;
        SegmentSession s(true, QStringLiteral("hant"), cap.uploader());
        feedInChunks(s, pcm.s);
        s.flush();
        QCOMPARE(s.cutCount(), 0);
        QVERIFY(s.segmentLengths().empty());
        QVERIFY(!s.lastTailSamples().has_value());
        QVERIFY(!s.tailFile().has_value());
        QVERIFY(!s.speculativeTailFile(1).has_value());
        const auto all = s.tailSamplesAfter(0);
        QVERIFY(all.has_value());
        QVERIFY(all->samples == pcm.s);  // k = 0: the whole recording so far
        QVERIFY(!all->silent);
    }

    // The argument is the number of cuts to skip: 1 gives everything after frame 131, 2 everything
    // after 275. With two cuts made, asking for the audio after a third gives nothing.
    void speculativeTails()
    {
        Pcm pcm;
        pcm.speech(125).silence(19).speech(125).silence(19).speech(31);
        Capture cap;
        SegmentSession s(true, QStringLiteral("hant"), cap.uploader());
        feedInChunks(s, pcm.s);
        s.flush();
        QCOMPARE(s.tailSamplesAfter(1)->samples.size(), pcm.s.size() - 131 * 512);
        QCOMPARE(s.tailSamplesAfter(2)->samples.size(), pcm.s.size() - 275 * 512);
        QVERIFY(!s.tailSamplesAfter(3).has_value());
        QVERIFY(!s.speculativeTailFile(3).has_value());
    }

    // A pause of 40 frames would be cut in an enabled session. Here nothing reaches the uploader,
    // yet the last speech frame is still found: 124, since frames count from 0.
    void disabledSessionMakesNoCutsButTracksSpeech()
    {
        Pcm pcm;
        pcm.speech(125).silence(40);
        Capture cap;
        SegmentSession s(false, QStringLiteral("en"), cap.uploader());
        feedInChunks(s, pcm.s);
        s.flush();
        QCOMPARE(s.cutCount(), 0);
        QCOMPARE(s.lastSpeechFrame(), 124);
        QVERIFY(s.tailSamplesAfter(0)->silent == false);
        QVERIFY(cap.segments.empty());
    }

    void atMost18Cuts()
    {
        Pcm pcm;
        // 25 pauses, each just the 12 frames long that a cut needs, so there are more places to
        // cut than the 18 that are allowed.
        for (int i = 0; i < 25; ++i)
            pcm.speech(100).silence(12);
        Capture cap;
        auto up = cap.uploader();
        SegmentSession s(true, QStringLiteral("hant"), up);
        feedInChunks(s, pcm.s, 4096);
        s.flush();
        QCOMPARE(s.cutCount(), 18);
        QCOMPARE(up->submitted(), 18);
        QVERIFY(up->finish(4.0).has_value());
        QCOMPARE(cap.segments.size(), std::size_t(18));
        // In cut order: each segment is the audio between two consecutive cuts.
        const std::vector<int> cuts = s.cuts();
        int prev = 0;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            QCOMPARE(cap.segments[i].size(), std::size_t(cuts[i] - prev) * 512);
            // Length alone wouldn't reveal a segment handed over from the wrong place, so the
            // first sample is compared with the recording as well.
            QCOMPARE(cap.segments[i].front(), pcm.s[std::size_t(prev) * 512]);
            prev = cuts[i];
        }
        // Everything after the 18th cut belongs to the tail.
        QCOMPARE(s.lastTailSamples()->samples.size(), pcm.s.size() - std::size_t(s.cuts().back()) * 512);
    }

    void sampleCap()
    {
        Capture cap;
        SegmentSession s(true, QStringLiteral("hant"), cap.uploader());
        Pcm pcm;
        // Long enough to come close to the cap without reaching it, so the session must still be
        // running here.
        pcm.speech(3900);  // 1,996,800 samples, 12 forced cuts so far
        feedInChunks(s, pcm.s, 16000);
        s.flush();
        QVERIFY(!s.stopped());
        const int cutsBefore = s.cutCount();
        Pcm more;
        more.speech(20).silence(100).speech(20);  // crosses the cap in the middle of a pause
        feedInChunks(s, more.s, 700);
        s.flush();
        QVERIFY(s.stopped());
        // The count stops exactly at the cap. The audio fed beyond it is dropped, and the single
        // sample fed below changes nothing either.
        QCOMPARE(s.sampleCount(), SegmentSession::kMaxSamples);
        QCOMPARE(s.cutCount(), cutsBefore);  // the pause after the cap is never cut
        const float one = 0.5f;
        s.feed(&one, 1);
        s.flush();
        QCOMPARE(s.sampleCount(), SegmentSession::kMaxSamples);
    }

    // A length of zero or less is ignored before the pointer matters, and audio fed after close()
    // is dropped. Only the one valid call counts: 10 frames, or 5120 samples.
    void feedAfterCloseAndEmptyFeedChangeNothing()
    {
        Capture cap;
        SegmentSession s(true, QStringLiteral("hant"), cap.uploader());
        Pcm pcm;
        pcm.speech(10);
        s.feed(pcm.s.data(), 0);
        s.feed(pcm.s.data(), -5);
        s.flush();
        QCOMPARE(s.sampleCount(), std::size_t(0));
        s.feed(pcm.s.data(), qsizetype(pcm.s.size()));
        s.close();
        s.feed(pcm.s.data(), qsizetype(pcm.s.size()));
        s.flush();
        QCOMPARE(s.sampleCount(), pcm.s.size());
        QCOMPARE(s.frames(), 10);
    }

    void encodeWritesAPrivateM4a()
    {
        // No samples means no file, rather than an empty one.
        QVERIFY(!SegmentSession::encode({}).has_value());
        Pcm pcm;
        pcm.speech(250);  // 8 s
        const auto file = SegmentSession::encode(pcm.s);
        QVERIFY(file.has_value());
        const QFileInfo fi(*file);
        QVERIFY(fi.fileName().startsWith(QLatin1String("seg-")));
        QVERIFY(fi.fileName().endsWith(QLatin1String(".m4a")));
        // 4 characters for "seg-", 4 for ".m4a" and 36 for the part between them.
        QCOMPARE(fi.fileName().size(), 4 + 36 + 4);
        // Only the owner may read or write the file, as it holds recorded speech.
        QCOMPARE(TestSupport::fileMode(*file), 0600);
        const auto decoded = decodeAudioFile(*file);
        QVERIFY(decoded.ok());
        QCOMPARE(decoded.value().sampleRate, 16000.0);
        QCOMPARE(decoded.value().channels, 1);
        // 250 frames of 512 samples are exactly 8 s. The tolerance is there because AAC stores
        // whole frames of its own size, so the decoded length can differ a little.
        QVERIFY(std::fabs(decoded.value().durationSec() - 8.0) < 0.1);
        const auto info = probeAudioFile(*file);
        QVERIFY(info.ok());
        QCOMPARE(info.value().codec, QStringLiteral("aac"));
        removeFileQuietly(*file);
        QVERIFY(!QFileInfo::exists(*file));
        removeFileQuietly(*file);  // already gone: ignored
    }

    // The 6 frames after the cut would be only 0.192 s. The file lasts about 0.3 s, so the padding
    // is part of the encoded tail too. The caller removes the file once it has it.
    void tailFileIsEncoded()
    {
        Pcm pcm;
        pcm.speech(125).silence(12);
        Capture cap;
        SegmentSession s(true, QStringLiteral("hant"), cap.uploader());
        feedInChunks(s, pcm.s);
        s.flush();
        const auto tail = s.tailFile();
        QVERIFY(tail.has_value());
        QVERIFY(tail->silent);
        const auto decoded = decodeAudioFile(tail->file);
        QVERIFY(decoded.ok());
        QVERIFY(std::fabs(decoded.value().durationSec() - 0.3) < 0.05);
        removeFileQuietly(tail->file);
    }

    // The tail is encoded while it grows and restarted at every cut: what tailFile() gives is the
    // audio after the last cut, whole, and a tail nobody takes leaves no file behind.
    void streamedTailFollowsTheLastCut()
    {
        // Counts the segment files in the private temp folder. The checks compare with the count
        // at the start, so files from elsewhere don't disturb them.
        const auto temp = [] { return QDir(Paths::privateTempFolder()).entryList({"seg-*.m4a"}, QDir::Files).size(); };
        const qsizetype before = temp();
        Pcm pcm;
        pcm.silence(10).speech(110).silence(25).speech(110).silence(25).speech(60);
        {
            Capture cap;
            SegmentSession s(true, QStringLiteral("hant"), cap.uploader());
            feedInChunks(s, pcm.s);
            s.flush();
            QCOMPARE(s.cutCount(), 2);
            QCOMPARE(temp(), before + 1);  // the growing tail's file
            const auto samples = s.lastTailSamples();
            QCOMPARE(samples->samples.size(), pcm.s.size() - std::size_t(s.cuts().back()) * 512);
            const auto tail = s.tailFile();
            QVERIFY(tail.has_value());
            QVERIFY(!tail->silent);
            // The same audio as the tail encoded in one piece (AAC rounds both up to whole frames).
            const auto whole = SegmentSession::encode(samples->samples);
            QVERIFY(whole.has_value());
            const auto decoded = decodeAudioFile(tail->file);
            const auto reference = decodeAudioFile(*whole);
            removeFileQuietly(*whole);
            QVERIFY(decoded.ok() && reference.ok());
            // The last speech is 60 frames, or 1.92 s. More than 2 s means the rest of the pause
            // after the cut is in the file as well.
            QVERIFY(decoded.value().durationSec() > 2.0);
            QCOMPARE(decoded.value().durationSec(), reference.value().durationSec());
            // tailFile() hands the file over, so removing it is the test's job. The count after
            // the block then shows that the session left nothing else.
            removeFileQuietly(tail->file);
        }
        QCOMPARE(temp(), before);
        {
            // The same recording, but nobody asks for the tail. Its file is there while the
            // session lives and has to be gone once the session is destroyed.
            Capture cap;
            SegmentSession s(true, QStringLiteral("hant"), cap.uploader());
            feedInChunks(s, pcm.s);
            s.flush();
            QCOMPARE(temp(), before + 1);
        }
        QCOMPARE(temp(), before);
    }
};

SHUOJIAN_TEST_MAIN(SegmentSessionTest)
#include "test_segment_session.moc"
