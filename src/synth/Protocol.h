#pragma once
// The little binary protocol between the window process and the synthesis worker.
//
// Every message is one frame: a 32-bit little-endian length (of what follows), one type byte,
// then the payload. Text travels as UTF-16 code units, exactly as the window holds it, so that
// every offset either side speaks of is an offset into the window's own string.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace parlivo::proto {

// A frame larger than this is refused; texts are sent in pieces well below it.
inline constexpr std::uint32_t kMaxFrame = 16u * 1024u * 1024u;
inline constexpr std::uint32_t kVersion = 4;

enum class Type : std::uint8_t {
    // window -> worker
    Speak = 1,
    SpeakMore = 2,
    Cancel = 3,
    ListVoices = 4,
    // worker -> window
    Ready = 64,
    Audio = 65,
    Sentence = 66,
    Done = 67,
    Error = 68,
    Voices = 69,
};

struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Starts a request. The text may come in several pieces; `final` says this is the last.
struct Speak {
    std::uint64_t id = 0;
    std::uint32_t wpm = 0;        // 0: the synthesiser's own default
    std::uint32_t baseOffset = 0; // added to every offset reported for this request
    bool final = true;
    // Empty: the worker's default voice. "auto:" and a voice: each paragraph in the voice of its
    // own language, that voice where the language cannot be told.
    std::string voice;
    std::u16string text;
    // Nobody listens while it is made (an export to a file): audio comes in large blocks, which
    // costs far fewer pipe wake-ups than 20 ms pieces, and without word marks. One that comes
    // while another batch request is rendered waits behind it rather than replacing it.
    bool batch = false;
};

struct SpeakMore {
    std::uint64_t id = 0;
    bool final = true;
    std::u16string text;
};

struct Cancel {
    std::uint64_t id = 0;
};

struct ListVoices {};

struct Ready {
    std::uint32_t version = kVersion;
};

// A word as it is heard: `sample` counts from the start of the request's audio.
struct WordMark {
    std::uint64_t sample = 0;
    std::uint32_t offset = 0; // UTF-16 units into the window's text
    std::uint32_t length = 0;
    bool operator==(const WordMark &) const = default;
};

struct Audio {
    std::uint64_t id = 0;
    std::uint32_t sampleRate = 0;
    std::uint64_t firstSample = 0;
    std::vector<WordMark> marks;
    std::vector<std::int16_t> samples;
};

struct Sentence {
    std::uint64_t id = 0;
    std::uint64_t sample = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::string language; // told from the text for an "auto:" voice ("fr"), else empty
};

inline constexpr std::string_view kAutomaticPrefix = "auto:";

struct Done {
    std::uint64_t id = 0;
    std::uint64_t totalSamples = 0;
};

struct Error {
    std::uint64_t id = 0;
    std::uint32_t code = 0;
    std::string message;
};

struct VoiceInfo {
    std::string id;               // what Speak::voice takes, e.g. "espeak:en-us"
    std::string name;             // shown to the user
    std::string language;         // BCP 47-ish tag, e.g. "en-us"
    std::string engine;           // "espeak-ng" or "flite"
    std::uint32_t sampleRate = 0; // of the audio this voice is spoken in
    bool operator==(const VoiceInfo &) const = default;
};

struct Voices {
    std::vector<VoiceInfo> voices;
};

using Message =
    std::variant<Speak, SpeakMore, Cancel, ListVoices, Ready, Audio, Sentence, Done, Error, Voices>;

// Whole frame (length, type, payload) for one message.
std::string encode(const Message &message);

// Audio frames without word marks, built straight from the synthesiser's buffers into one buffer
// that is kept from frame to frame. An export's renderer sends about 45 MB of these a second;
// encode() would copy each block twice more (into the Message, then into a fresh frame).
class AudioFrameBuilder {
public:
    // `capacity`: the samples a frame is expected to hold, room for which is set aside at once.
    AudioFrameBuilder(std::uint64_t id, std::uint32_t sampleRate, std::size_t capacity = 0);
    void append(const std::int16_t *samples, std::size_t count);
    std::size_t samples() const { return (m_bytes.size() - kHeaderBytes) / 2; }
    // The whole frame of what was appended since clear(), its first sample numbered
    // `firstSample`. Valid until the next append() or clear().
    const std::string &frame(std::uint64_t firstSample);
    void clear() { m_bytes.resize(kHeaderBytes); }

private:
    // length, type, id, sample rate; then the first sample and the number of marks
    static constexpr std::size_t kFirstSampleAt = 4 + 1 + 8 + 4;
    static constexpr std::size_t kHeaderBytes = kFirstSampleAt + 8 + 4;
    std::string m_bytes;
};

// Parses one frame's type byte and payload (without the length prefix).
// Throws ProtocolError on anything malformed; never reads out of bounds. Audio samples go into
// `*spare`'s memory, if given; it is left empty.
Message decode(std::span<const std::uint8_t> body, std::vector<std::int16_t> *spare = nullptr);

// Splits a byte stream into frames. Feed it whatever read() returned, or read() straight into
// room() and say how much came with commit(); take frames out with next(). A length over
// kMaxFrame or below one byte is a ProtocolError: the stream is lost.
class FrameReader {
public:
    void feed(std::span<const std::uint8_t> bytes);
    // `count` bytes of room behind what is buffered, valid until the next call on the reader.
    // An export reads about 90 MB a second this way; feed() would copy it all once more.
    std::span<std::uint8_t> room(std::size_t count);
    // The first `count` bytes of the last room() now hold the stream's next bytes.
    void commit(std::size_t count);
    std::optional<Message> next();
    std::size_t buffered() const { return m_end - m_start; }
    // Samples done with, whose memory the next Audio message's samples go into. An export moves
    // about 45 MB of audio a second per worker; in fresh memory that is a page fault every 4 KiB.
    void recycle(std::vector<std::int16_t> samples);

private:
    // Not a vector: growing one would clear the room that read() is about to fill anyway.
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_start = 0; // the first byte not yet taken by next()
    std::size_t m_end = 0;   // behind the last byte buffered
    std::size_t m_room = 0;  // what the last room() gave
    std::vector<std::int16_t> m_spare;
};

} // namespace parlivo::proto
