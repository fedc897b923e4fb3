/*
 * Turns each message into one wire frame and back. Out builds a frame behind a four-byte length
 * placeholder and a type byte, writing every field little-endian, and finish() fills in the
 * length. In reads a frame body through bounds-checked takes and throws ProtocolError on anything
 * short, odd or left over. Encoder and decode must list each message's fields in the same order.
 * AudioFrameBuilder reuses one audio frame buffer from block to block, and FrameReader splits a
 * byte stream into bodies, handing decode its spare sample vector.
 */
#include "Protocol.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace parlivo::proto {
namespace {

// Writes `v` little-endian over the `width` bytes of `bytes` at `at`.
void putLe(std::string &bytes, std::size_t at, std::uint64_t v, int width) {
    // Byte i gets bits 8i to 8i+7, so 0x01020304 over width 4 is written 04 03 02 01. It writes
    // with operator[], so those bytes must already exist.
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Fills in the length prefix of a whole frame.
void seal(std::string &frame) {
    // The length counts everything after the prefix, so a frame holding only its type byte has
    // length 1.
    const std::size_t length = frame.size() - 4;
    // Refused here because the reading side treats a length over kMaxFrame as a lost stream.
    if (length > kMaxFrame)
        throw ProtocolError("message too large to send");
    putLe(frame, 0, length, 4);
}

// Audio is most of what crosses the pipe: copied whole where the layout is already ours.
void appendI16(std::string &bytes, const std::int16_t *samples, std::size_t count) {
    // On a little-endian host int16_t memory already has the wire layout, so one append does it.
    if constexpr (std::endian::native == std::endian::little) {
        bytes.append(reinterpret_cast<const char *>(samples), count * 2);
        return;
    }
    const std::size_t at = bytes.size();
    bytes.resize(at + count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // Going through uint16_t gives a negative sample's two's-complement bytes: -2 becomes
        // 0xFFFE and is sent as fe ff.
        const auto v = static_cast<std::uint16_t>(samples[i]);
        bytes[at + 2 * i] = static_cast<char>(v & 0xff);
        bytes[at + 2 * i + 1] = static_cast<char>(v >> 8);
    }
}

class Out {
public:
    explicit Out(Type type) {
        // Room for the length prefix, which seal() writes over in finish().
        m_bytes.resize(4);
        u8(static_cast<std::uint8_t>(type));
    }
    void u8(std::uint8_t v) { m_bytes.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i)
            u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void str(const std::string &s) {
        // A 32-bit byte count, then the raw bytes with no terminator.
        u32(static_cast<std::uint32_t>(s.size()));
        m_bytes += s;
    }
    // The rest of the frame: no length needed.
    void restU16(const std::u16string &s) {
        // Each code unit is written low byte first, the same way In::restU16 reads it back.
        const std::size_t at = m_bytes.size();
        m_bytes.resize(at + s.size() * 2);
        for (std::size_t i = 0; i < s.size(); ++i) {
            m_bytes[at + 2 * i] = static_cast<char>(s[i] & 0xff);
            m_bytes[at + 2 * i + 1] = static_cast<char>(s[i] >> 8);
        }
    }
    void restI16(const std::vector<std::int16_t> &s) {
        // Into a frame that grows once.
        m_bytes.reserve(m_bytes.size() + s.size() * 2);
        appendI16(m_bytes, s.data(), s.size());
    }
    std::string finish() {
        seal(m_bytes);
        // Moves the frame out, which leaves this Out empty, so finish() is called once per frame.
        return std::move(m_bytes);
    }

private:
    std::string m_bytes;
};

class In {
public:
    explicit In(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes) {}
    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(le(take(2))); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(le(take(4))); }
    std::uint64_t u64() { return le(take(8)); }
    bool flag() {
        const std::uint8_t v = u8();
        // Only 0 and 1 are accepted, so a corrupted byte can't silently read as true.
        if (v > 1)
            throw ProtocolError("bad flag");
        return v == 1;
    }
    std::string str() {
        const std::uint32_t n = u32();
        // take() checks n against the bytes left, so an oversized length throws instead of reading
        // past the body.
        const auto bytes = take(n);
        return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    std::u16string restU16() {
        // rest() throws unless an even number of bytes remain.
        const auto bytes = rest(2);
        std::u16string s(bytes.size() / 2, u'\0');
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return s;
    }
    // Into `s`, whatever it held: only what its size falls short of is cleared before the copy.
    std::vector<std::int16_t> restI16(std::vector<std::int16_t> s) {
        const auto bytes = rest(2);
        // resize keeps the vector's capacity, so a recycled vector that is large enough needs no
        // new allocation.
        s.resize(bytes.size() / 2);
        if constexpr (std::endian::native == std::endian::little) {
            // An empty vector skips the memcpy, since its data() need not point anywhere.
            if (!s.empty())
                std::memcpy(s.data(), bytes.data(), s.size() * 2);
            return s;
        }
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        return s;
    }
    // Every byte must have been read; a body with extra fields is refused.
    void end() const {
        if (m_at != m_bytes.size())
            throw ProtocolError("trailing bytes in message");
    }
    std::size_t left() const { return m_bytes.size() - m_at; }

private:
    // The check compares n with left() rather than m_at + n with the size, so a huge n can't
    // overflow.
    std::span<const std::uint8_t> take(std::size_t n) {
        if (n > left())
            throw ProtocolError("message truncated");
        auto part = m_bytes.subspan(m_at, n);
        m_at += n;
        return part;
    }
    std::span<const std::uint8_t> rest(std::size_t unit) {
        if (left() % unit != 0)
            throw ProtocolError("odd number of bytes in 16-bit data");
        return take(left());
    }
    // Byte i supplies bits 8i upward; b is at most 8 bytes long.
    static std::uint64_t le(std::span<const std::uint8_t> b) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < b.size(); ++i)
            v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
        return v;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

struct Encoder {
    // Each operator() writes fields in exactly the order the matching case in decode reads them.
    std::string operator()(const Speak &m) const {
        Out o(Type::Speak);
        o.u64(m.id);
        o.u32(m.wpm);
        o.u32(m.baseOffset);
        // Flags go out as one byte, 0 or 1, which is all In::flag accepts.
        o.u8(m.final ? 1 : 0);
        o.u8(m.batch ? 1 : 0);
        o.str(m.voice);
        // The text comes last and has no length, because its size is whatever remains of the
        // frame.
        o.restU16(m.text);
        return o.finish();
    }
    std::string operator()(const SpeakMore &m) const {
        Out o(Type::SpeakMore);
        o.u64(m.id);
        o.u8(m.final ? 1 : 0);
        o.restU16(m.text);
        return o.finish();
    }
    std::string operator()(const Cancel &m) const {
        Out o(Type::Cancel);
        o.u64(m.id);
        return o.finish();
    }
    std::string operator()(const ListVoices &) const { return Out(Type::ListVoices).finish(); }
    std::string operator()(const Ready &m) const {
        Out o(Type::Ready);
        o.u32(m.version);
        return o.finish();
    }
    std::string operator()(const Audio &m) const {
        Out o(Type::Audio);
        o.u64(m.id);
        o.u32(m.sampleRate);
        o.u64(m.firstSample);
        // The mark count goes before the marks; the samples that follow have no count and run to
        // the end.
        o.u32(static_cast<std::uint32_t>(m.marks.size()));
        for (const WordMark &w : m.marks) {
            o.u64(w.sample);
            o.u32(w.offset);
            o.u32(w.length);
        }
        o.restI16(m.samples);
        return o.finish();
    }
    std::string operator()(const Sentence &m) const {
        Out o(Type::Sentence);
        o.u64(m.id);
        o.u64(m.sample);
        o.u32(m.offset);
        o.u32(m.length);
        o.str(m.language);
        return o.finish();
    }
    std::string operator()(const Done &m) const {
        Out o(Type::Done);
        o.u64(m.id);
        o.u64(m.totalSamples);
        return o.finish();
    }
    std::string operator()(const Error &m) const {
        Out o(Type::Error);
        o.u64(m.id);
        o.u32(m.code);
        o.str(m.message);
        return o.finish();
    }
    std::string operator()(const Voices &m) const {
        Out o(Type::Voices);
        o.u32(static_cast<std::uint32_t>(m.voices.size()));
        for (const VoiceInfo &v : m.voices) {
            o.str(v.id);
            o.str(v.name);
            o.str(v.language);
            o.str(v.engine);
            o.u32(v.sampleRate);
        }
        return o.finish();
    }
};

} // namespace

std::string encode(const Message &message) {
    // std::visit calls the operator() for whichever alternative the variant holds.
    return std::visit(Encoder{}, message);
}

AudioFrameBuilder::AudioFrameBuilder(std::uint64_t id, std::uint32_t sampleRate,
                                     std::size_t capacity) {
    // Lays out the same header encode() writes for an Audio with no marks: prefix 4 bytes, type 1,
    // id 8 and rate 4, so the first-sample field starts at byte 17 and samples at byte 29.
    Out o(Type::Audio);
    o.u64(id);
    o.u32(sampleRate);
    o.u64(0); // first sample, set by frame()
    o.u32(0); // no word marks
    m_bytes = o.finish();
    // With capacity 4410, for example, this reserves 29 + 8820 bytes, so appending that many
    // samples does not reallocate.
    m_bytes.reserve(kHeaderBytes + capacity * 2);
}

void AudioFrameBuilder::append(const std::int16_t *samples, std::size_t count) {
    appendI16(m_bytes, samples, count);
}

const std::string &AudioFrameBuilder::frame(std::uint64_t firstSample) {
    // The length is written again on every call, because appends have changed the size since the
    // last frame.
    seal(m_bytes);
    putLe(m_bytes, kFirstSampleAt, firstSample, 8);
    return m_bytes;
}

Message decode(std::span<const std::uint8_t> body, std::vector<std::int16_t> *spare) {
    In in(body);
    // Any type value not listed falls to the default case and throws.
    const auto type = static_cast<Type>(in.u8());
    Message result;
    switch (type) {
    case Type::Speak: {
        Speak m;
        m.id = in.u64();
        m.wpm = in.u32();
        m.baseOffset = in.u32();
        m.final = in.flag();
        m.batch = in.flag();
        m.voice = in.str();
        m.text = in.restU16();
        result = std::move(m);
        break;
    }
    case Type::SpeakMore: {
        SpeakMore m;
        m.id = in.u64();
        m.final = in.flag();
        m.text = in.restU16();
        result = std::move(m);
        break;
    }
    case Type::Cancel:
        result = Cancel{in.u64()};
        break;
    case Type::ListVoices:
        result = ListVoices{};
        break;
    case Type::Ready:
        result = Ready{in.u32()};
        break;
    case Type::Audio: {
        Audio m;
        m.id = in.u64();
        m.sampleRate = in.u32();
        m.firstSample = in.u64();
        const std::uint32_t count = in.u32();
        // Each mark takes 16 bytes (8 + 4 + 4), so with 100 bytes left at most 6 fit. Checking
        // before resize stops a bad count from causing a huge allocation.
        if (count > in.left() / 16)
            throw ProtocolError("mark count larger than the message");
        m.marks.resize(count);
        for (WordMark &w : m.marks) {
            w.sample = in.u64();
            w.offset = in.u32();
            w.length = in.u32();
        }
        // The spare's memory moves into the samples, and *spare is left empty.
        m.samples = in.restI16(spare ? std::move(*spare) : std::vector<std::int16_t>());
        result = std::move(m);
        break;
    }
    case Type::Sentence: {
        Sentence m;
        m.id = in.u64();
        m.sample = in.u64();
        m.offset = in.u32();
        m.length = in.u32();
        m.language = in.str();
        result = std::move(m);
        break;
    }
    case Type::Done: {
        Done m;
        m.id = in.u64();
        m.totalSamples = in.u64();
        result = m;
        break;
    }
    case Type::Error: {
        Error m;
        m.id = in.u64();
        m.code = in.u32();
        m.message = in.str();
        result = std::move(m);
        break;
    }
    case Type::Voices: {
        Voices m;
        const std::uint32_t count = in.u32();
        // Each voice takes at least four empty strings' lengths and its rate.
        if (count > in.left() / 20)
            throw ProtocolError("voice count larger than the message");
        // Safe to size now, because the count was bounded by the bytes left.
        m.voices.resize(count);
        for (VoiceInfo &v : m.voices) {
            v.id = in.str();
            v.name = in.str();
            v.language = in.str();
            v.engine = in.str();
            v.sampleRate = in.u32();
        }
        result = std::move(m);
        break;
    }
    default:
        throw ProtocolError("unknown message type");
    }
    // Runs after every case, so no message may carry trailing bytes.
    in.end();
    return result;
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
    // room() may move or reallocate the buffer; commit() then marks the copied bytes as buffered.
    std::memcpy(room(bytes.size()).data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

std::span<std::uint8_t> FrameReader::room(std::size_t count) {
    // Drop what was consumed before growing, so the buffer stays about one read and one frame
    // long; what moves is at most the part of a frame the last read ended in.
    if (m_start > 0 && (m_start >= m_end / 2 || m_capacity - m_end < count)) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    if (m_capacity - m_end < count) {
        // Growth at least doubles the capacity; from empty, a 65536-byte request gets exactly
        // 65536.
        const std::size_t capacity = std::max(m_end + count, m_capacity * 2);
        // Left uninitialised, since the caller is about to write over it.
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (m_end > 0)
            std::memcpy(grown.get(), m_buffer.get(), m_end);
        m_buffer = std::move(grown);
        m_capacity = capacity;
    }
    // Recorded so that commit() can refuse more bytes than were given room for.
    m_room = count;
    return {m_buffer.get() + m_end, count};
}

void FrameReader::commit(std::size_t count) {
    // commit(0) is allowed, for example after a read that returned nothing.
    if (count > m_room)
        throw std::logic_error("FrameReader::commit: more than the room given");
    m_end += count;
    m_room = 0;
}

std::optional<Message> FrameReader::next() {
    // The whole four-byte prefix must be buffered before the length can be read.
    if (buffered() < 4)
        return std::nullopt;
    const std::uint8_t *p = m_buffer.get() + m_start;
    const std::uint32_t length =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    // A zero length is refused because a body needs at least its type byte.
    if (length < 1 || length > kMaxFrame)
        throw ProtocolError("bad frame length");
    // For a partial frame m_start stays put, so the next call reads the same prefix again once
    // more bytes have come.
    if (buffered() < 4 + static_cast<std::size_t>(length))
        return std::nullopt;
    std::span<const std::uint8_t> body(p + 4, length);
    // The frame counts as taken before decoding, so if decode throws, the reader has already moved
    // past it.
    m_start += 4 + length;
    // body points into m_buffer and is only valid until the next room() or feed(); decode copies
    // what it keeps into the Message.
    return decode(body, &m_spare);
}

void FrameReader::recycle(std::vector<std::int16_t> samples) {
    // Only a larger capacity replaces the spare, so the next Audio decode gets the biggest buffer
    // handed back so far.
    if (samples.capacity() > m_spare.capacity())
        m_spare = std::move(samples);
}

} // namespace parlivo::proto
