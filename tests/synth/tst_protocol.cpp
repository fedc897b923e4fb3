/*
 * Checks the framed message codec on its own. Each message type is encoded, fed back through a
 * FrameReader and compared field by field. Frames cut into single bytes, some written through
 * room() and commit(), must come back whole. Bodies built by hand, each wrapped in a valid length
 * prefix, must make next() throw ProtocolError. The audio test also requires AudioFrameBuilder's
 * output to match encode() byte for byte, and samples to be decoded into memory handed in through
 * recycle().
 */
#include "Protocol.h"

#include <QTest>

using namespace parlivo::proto;

namespace {
std::vector<std::uint8_t> bytesOf(const std::string &s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()),
            reinterpret_cast<const std::uint8_t *>(s.data()) + s.size()};
}
// Decodes one whole frame, length prefix included.
Message decodeFrame(const std::string &frame) {
    // A fresh reader for each call keeps bytes from an earlier frame out of this decode. An
    // incomplete frame makes next() give nothing, and that becomes a ProtocolError so the test
    // fails instead of dereferencing an empty optional.
    FrameReader reader;
    const auto bytes = bytesOf(frame);
    reader.feed(bytes);
    auto message = reader.next();
    if (!message)
        throw ProtocolError("incomplete");
    return *message;
}
} // namespace

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void speakRoundTripKeepsEveryUnit() {
        Speak s;
        // Every byte of the id differs, so a byte that is swapped, dropped or truncated changes
        // the value; the two flags are set opposite ways so that mixing them up shows.
        s.id = 0x0102030405060708ull;
        s.wpm = 510;
        s.baseOffset = 123456;
        s.final = false;
        s.batch = true;
        s.voice = "espeak:pt-br";
        // NUL, a lone surrogate and an emoji must travel untouched.
        s.text = std::u16string{u'a', u'\0', u'b', char16_t(0xD800), 0xD83D, 0xDE00, u' ', u'é'};
        const auto m = std::get<Speak>(decodeFrame(encode(s)));
        QCOMPARE(m.id, s.id);
        QCOMPARE(m.wpm, s.wpm);
        QCOMPARE(m.baseOffset, s.baseOffset);
        QCOMPARE(m.final, false);
        QCOMPARE(m.batch, true);
        QCOMPARE(m.voice, s.voice);
        QVERIFY(m.text == s.text);
    }

    void audioRoundTrip() {
        Audio a;
        a.id = 9;
        a.sampleRate = 22050;
        a.firstSample = 1ull << 40;
        // The second mark holds a 40-bit and a full 32-bit value, and the samples include -1 and
        // both int16 extremes, so narrowing or sign errors show.
        a.marks = {{1, 2, 3}, {0xFFFFFFFFFFull, 0xFFFFFFFFu, 7}};
        a.samples = {0, -1, 32767, -32768, 5};
        const auto m = std::get<Audio>(decodeFrame(encode(a)));
        QCOMPARE(m.firstSample, a.firstSample);
        QVERIFY(m.marks == a.marks);
        QVERIFY(m.samples == a.samples);

        // Built block by block, frame after frame in one buffer: the same frames as encode()'s,
        // and nothing of the one before left in the next.
        AudioFrameBuilder builder(a.id, a.sampleRate, 2);
        a.marks.clear();
        for (const std::uint64_t first : {a.firstSample, a.firstSample + 5}) {
            a.firstSample = first;
            // The samples arrive in two appends. In the second round a.samples holds only two
            // values, so the second append adds zero samples and must change nothing.
            builder.append(a.samples.data(), 2);
            builder.append(a.samples.data() + 2, a.samples.size() - 2);
            QCOMPARE(builder.samples(), a.samples.size());
            QCOMPARE(builder.frame(first), encode(a));
            builder.clear();
            a.samples = {-7, 7};
        }
        // After clear() with nothing appended, the frame is still valid: no samples, the
        // first-sample index given here and the constructor's id.
        const auto empty = std::get<Audio>(decodeFrame(builder.frame(3)));
        QVERIFY(empty.samples.empty() && empty.firstSample == 3 && empty.id == a.id);

        // Decoded into memory given back from earlier blocks, longer or shorter than the next:
        // the new block's samples and nothing else, in the memory given back.
        FrameReader reader;
        const std::vector<std::int16_t> samples{4, -4, 4};
        for (std::vector<std::int16_t> spare : {std::vector<std::int16_t>(9, 99), {99}}) {
            // With room for 64 samples reserved, the three decoded samples fit without a
            // reallocation, whether the spare held nine (shrunk) or one (grown). The pointer taken
            // before the move is what data() must equal afterwards.
            spare.reserve(64);
            const std::int16_t *memory = spare.data();
            reader.recycle(std::move(spare));
            reader.feed(bytesOf(encode(Audio{1, 22050, 0, {}, samples})));
            const auto decoded = std::get<Audio>(*reader.next());
            QVERIFY(decoded.samples == samples);
            QCOMPARE(decoded.samples.data(), memory);
        }
    }

    void smallMessagesRoundTrip() {
        QCOMPARE(std::get<Cancel>(decodeFrame(encode(Cancel{42}))).id, 42u);
        QVERIFY(std::holds_alternative<ListVoices>(decodeFrame(encode(ListVoices{}))));
        QCOMPARE(std::get<Ready>(decodeFrame(encode(Ready{}))).version, kVersion);
        const auto d = std::get<Done>(decodeFrame(encode(Done{3, 99})));
        QCOMPARE(d.totalSamples, 99u);
        const auto e = std::get<Error>(decodeFrame(encode(Error{3, 2, "boom"})));
        QCOMPARE(e.message, std::string("boom"));
        const auto t = std::get<Sentence>(decodeFrame(encode(Sentence{1, 2, 3, 4, "fr"})));
        QCOMPARE(t.length, 4u);
        QCOMPARE(t.language, std::string("fr"));
        Voices v{{{"espeak:en", "English", "en", "espeak-ng", 22050},
                  {"flite:slt", "slt", "en-us", "flite", 16000}}};
        QVERIFY(std::get<Voices>(decodeFrame(encode(v))).voices == v.voices);
        const auto more = std::get<SpeakMore>(decodeFrame(encode(SpeakMore{5, true, u"xyz"})));
        QVERIFY(more.text == u"xyz");
    }

    void framesSplitAnywhereAreReassembled() {
        const std::string stream =
            encode(Cancel{1}) + encode(Speak{2, 0, 0, true, "", u"hi"}) + encode(Done{2, 10});
        FrameReader reader;
        std::vector<Message> got;
        // Every other byte is read into room larger than what comes, as from a pipe.
        for (std::size_t i = 0; i < stream.size(); ++i) {
            const auto b = static_cast<std::uint8_t>(stream[i]);
            if (i % 2 == 0) {
                // Even-indexed bytes go through feed(); odd ones are written into room(5), which
                // offers more space than the single byte committed. Draining next() after every
                // byte takes each frame as soon as its last byte lands.
                reader.feed({&b, 1});
            } else {
                reader.room(5)[0] = b;
                reader.commit(1);
            }
            while (auto m = reader.next())
                got.push_back(*m);
        }
        QCOMPARE(got.size(), std::size_t(3));
        QVERIFY(std::get<Speak>(got[1]).text == u"hi");
        QCOMPARE(reader.buffered(), std::size_t(0));
    }

    void malformed_data() {
        QTest::addColumn<QByteArray>("frame");
        // Prefixes any body with its length as four bytes, low byte first: a 10-byte body gets 0A
        // 00 00 00.
        auto frame = [](std::string body) {
            std::string f(4, '\0');
            const auto n = static_cast<std::uint32_t>(body.size());
            for (int i = 0; i < 4; ++i)
                f[std::size_t(i)] = char(n >> (8 * i));
            return QByteArray::fromStdString(f + body);
        };
        QTest::newRow("unknown type") << frame(std::string(1, char(200)));
        QTest::newRow("truncated cancel") << frame(std::string(1, char(Type::Cancel)) + "abc");
        QTest::newRow("trailing bytes")
            << frame(std::string(1, char(Type::Cancel)) + std::string(9, 'x'));
        QTest::newRow("odd text bytes")
            << frame(encode(Speak{1, 0, 0, true, "", u""}).substr(4) + "x");
        QTest::newRow("bad flag") << frame(std::string(1, char(Type::SpeakMore)) +
                                           std::string(8, '\0') + "\x02");
        // The body's last four bytes are overwritten, while the prefix still states the body's
        // true length, so only the contents are wrong.
        std::string hugeMarks = encode(Audio{1, 22050, 0, {}, {}}).substr(4);
        hugeMarks.replace(hugeMarks.size() - 4, 4, "\xff\xff\xff\x7f");
        QTest::newRow("mark count beyond message") << frame(hugeMarks);
        std::string longString = encode(Error{1, 1, ""}).substr(4);
        longString.replace(longString.size() - 4, 4, "\xff\xff\xff\xff");
        QTest::newRow("string longer than message") << frame(longString);
        // A zero prefix declares an empty body, and all-ones is the largest length four bytes can
        // state; both must throw with no body bytes present.
        QTest::newRow("zero length") << QByteArray(4, '\0');
        QTest::newRow("length over limit") << QByteArray("\xff\xff\xff\xff", 4);
    }

    void malformed() {
        QFETCH(QByteArray, frame);
        FrameReader reader;
        reader.feed({reinterpret_cast<const std::uint8_t *>(frame.constData()),
                     static_cast<std::size_t>(frame.size())});
        // The reader must throw here, not return an empty result as it does for a frame that is
        // merely incomplete.
        QVERIFY_THROWS_EXCEPTION(ProtocolError, reader.next());
    }
};

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
