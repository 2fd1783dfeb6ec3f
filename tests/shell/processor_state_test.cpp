// The persisted state blob: the bytes written, the versions read, whole-blob rejection,
// short streams, and when a new state reaches the engine.
#include "shell/processor_state.h"

#include <cmath>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/parameter_ids.h"
#include "shell_test_support.h"

namespace kiro {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using test::BlobWriter;
using test::makeActiveProcessor;
using test::runEmptyBlock;
using test::stateOf;
using test::streamOf;

// Doubles here, because the blob stores its values as 64-bit floats.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Lays out the 56 bytes of a version 4 blob: version at 0, four doubles at 4 to 35, the tone-tilt
// flag at 36, pedal noise at 40 and perspective at 48. Nothing is checked, so the tests also use
// it to build blobs that must be refused.
BlobWriter version4(double tone, double body, double touch, double output, int32_t tilt, double pedalNoise,
                    double perspective) {
    BlobWriter w;
    w.int32(4).float64(tone).float64(body).float64(touch).float64(output).int32(tilt).float64(pedalNoise).float64(
        perspective);
    return w;
}

// Wraps the bytes in a new stream positioned at its start. A success reaches the engine only with
// the processor's next block, so tests that look at engine fields run one first.
tresult setStateBytes(Processor& p, const std::vector<uint8_t>& bytes) {
    IPtr<MemoryStream> stream = streamOf(bytes);
    return p.setState(stream);
}

// An IBStream that takes at most `capacity` bytes in all and reports how many it took.
class ShortStream : public IBStream {
public:
    // The capacity covers all writes together, not each one.
    explicit ShortStream(int32 capacity) : capacity_(capacity) {}
    // Reading yields nothing, so the class serves getState tests only.
    tresult PLUGIN_API read(void*, int32, int32* numBytesRead) override {
        if (numBytesRead) *numBytesRead = 0;
        return kResultFalse;
    }
    tresult PLUGIN_API write(void*, int32 numBytes, int32* numBytesWritten) override {
        // A write that does not fit is taken in part and reported as a failure. With capacity 11
        // and 4 bytes already taken, an 8-byte write takes 7 and returns kResultFalse. The bytes
        // are counted but not kept.
        const int32 taken = std::min(numBytes, capacity_ - written_);
        written_ += taken;
        if (numBytesWritten) *numBytesWritten = taken;
        return taken == numBytes ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell(int64* pos) override {
        if (pos) *pos = written_;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    // The tests create this stream on the stack, so the reference count is a constant and release
    // never deletes the object.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    int32 capacity_;
    int32 written_ = 0;
};

// The processor is neither initialized nor active here, so the defaults have to be in place from
// construction.
TEST(ProcessorState, FreshProcessorWritesTheDefaultBlob) {
    IPtr<Processor> p = owned(new Processor());
    const std::vector<uint8_t> bytes = stateOf(*p);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kProcessorStateSize));
    EXPECT_EQ(bytes, version4(0.48, 0.57, 0.5, 0.7, 1, 0.5, 0.0).bytes());
    // Little-endian on the wire: the version's low byte comes first.
    EXPECT_EQ(bytes[0], 4);
    // The OR of the three bytes is zero only if each of them is zero.
    EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);
}

// The two calls answer a null stream with different codes, and both codes are pinned here.
TEST(ProcessorState, NullStreamsAreRefused) {
    IPtr<Processor> p = owned(new Processor());
    EXPECT_EQ(p->getState(nullptr), kInvalidArgument);
    EXPECT_EQ(p->setState(nullptr), kResultFalse);
}

TEST(ProcessorState, StreamThatTakesFewerBytesMakesGetStateFail) {
    // The capacities end the blob at telling places: nothing at all, inside the version, right
    // after it, one byte short of the whole tone, before and after the tone-tilt flag, and one
    // byte short of the full 56.
    for (const int32 capacity : {0, 3, 4, 11, 36, 40, 55}) {
        IPtr<Processor> p = owned(new Processor());
        ShortStream stream(capacity);
        EXPECT_EQ(p->getState(&stream), kResultFalse) << capacity;
    }
    IPtr<Processor> p = owned(new Processor());
    // Room for exactly the blob's size is enough, so getState may not try to write more.
    ShortStream roomy(kProcessorStateSize);
    EXPECT_EQ(p->getState(&roomy), kResultOk);
}

TEST(ProcessorState, RoundTripReproducesTheSettings) {
    IPtr<Processor> source = makeActiveProcessor();
    // The block below has no point for tone tilt, so its non-default value 0 has to come in
    // through a blob.
    ASSERT_EQ(setStateBytes(*source, version4(0.5, 0.5, 0.5, 0.5, 0, 0.5, 0.0).bytes()), kResultOk);
    test::Block block(16);
    block.point(kParamTone, 0, 0.1234567890123).point(kParamBody, 3, 1.0).point(kParamTouch, 5, 0.0);
    block.point(kParamOutput, 7, 0.333).point(kParamPedalNoise, 9, 0.3).point(kParamPerspective, 11, 0.75);
    block.run(*source);
    const std::vector<uint8_t> bytes = stateOf(*source);
    // Not every value comes back as it was sent. Pedal noise is held as a float, so 0.3 returns as
    // the double nearest to 0.3f, and perspective is held as a flag, so 0.75 returns as 1.0. The
    // other four are doubles and return exactly.
    EXPECT_EQ(bytes, version4(0.1234567890123, 1.0, 0.0, 0.333, 0, static_cast<double>(0.3f), 1.0).bytes());

    IPtr<Processor> copy = makeActiveProcessor();
    ASSERT_EQ(setStateBytes(*copy, bytes), kResultOk);
    EXPECT_EQ(stateOf(*copy), bytes);
    // The state was reported without any block, but the engine fields compared below change only
    // when a block applies it.
    runEmptyBlock(*copy);
    EXPECT_EQ(copy->engine.tone, source->engine.tone);
    EXPECT_EQ(copy->engine.body, source->engine.body);
    EXPECT_EQ(copy->engine.touch, source->engine.touch);
    EXPECT_EQ(copy->engine.output, source->engine.output);
    EXPECT_EQ(copy->engine.pedalNoise, source->engine.pedalNoise);
    EXPECT_EQ(copy->engine.toneTiltEnabled, 0);
    EXPECT_TRUE(copy->audiencePerspective);
}

// Versions 1 and 2 have the same layout but imply different tone-tilt settings, 0 and 1, so that
// the version number alone decides. Version 3 stores the flag and pedal noise. None of the three
// has a perspective, which must become Player rather than keep its earlier value.
TEST(ProcessorState, OlderVersionsFillTheMissingFields) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint8_t toneTilt;
    } cases[] = {
        {"version 1", BlobWriter().int32(1).float64(0.1).float64(0.2).float64(0.3).float64(0.4).bytes(), 0},
        {"version 2", BlobWriter().int32(2).float64(0.1).float64(0.2).float64(0.3).float64(0.4).bytes(), 1},
        {"version 3",
         BlobWriter().int32(3).float64(0.1).float64(0.2).float64(0.3).float64(0.4).int32(1).float64(0.5).bytes(), 1},
    };
    for (const auto& c : cases) {
        IPtr<Processor> p = makeActiveProcessor();
        // Start from Audience, no tone tilt and loud pedal noise, so that every default shows.
        ASSERT_EQ(setStateBytes(*p, version4(0.9, 0.9, 0.9, 0.9, 1 - c.toneTilt, 1.0, 1.0).bytes()), kResultOk);
        // This block brings the contrasting start values into the engine. Without it the second
        // setState could replace them before they were ever applied.
        runEmptyBlock(*p);
        ASSERT_EQ(setStateBytes(*p, c.bytes), kResultOk) << c.name;
        runEmptyBlock(*p);
        EXPECT_EQ(p->engine.tone, 0.1) << c.name;
        EXPECT_EQ(p->engine.body, 0.2) << c.name;
        EXPECT_EQ(p->engine.touch, 0.3) << c.name;
        EXPECT_EQ(p->engine.output, 0.4) << c.name;
        EXPECT_EQ(p->engine.toneTiltEnabled, c.toneTilt) << c.name;
        // Twice 0.5: the default for versions 1 and 2, the stored value for version 3.
        EXPECT_EQ(p->engine.pedalNoise, 1.0f) << c.name;
        EXPECT_FALSE(p->audiencePerspective) << c.name;
    }
}

TEST(ProcessorState, BytesAfterTheBlobAreIgnored) {
    IPtr<Processor> p = owned(new Processor());
    std::vector<uint8_t> bytes = version4(0.2, 0.3, 0.4, 0.5, 1, 0.6, 1.0).bytes();
    const std::vector<uint8_t> expected = bytes;
    bytes.insert(bytes.end(), {0xff, 0xff, 0xff, 0xff, 0x7f});
    ASSERT_EQ(setStateBytes(*p, bytes), kResultOk);
    // The five extra bytes leave no trace in the state. The pedal noise of 0.6 comes back widened
    // from float, as in the round trip.
    EXPECT_EQ(stateOf(*p), version4(0.2, 0.3, 0.4, 0.5, 1, static_cast<double>(0.6f), 1.0).bytes());
}

// Takes the vector by value, so the caller's blob stays whole for the next case. The dropped count
// must not exceed the size, or the unsigned subtraction would wrap.
std::vector<uint8_t> withoutTail(std::vector<uint8_t> bytes, size_t dropped) {
    bytes.resize(bytes.size() - dropped);
    return bytes;
}

TEST(ProcessorState, DamagedBlobIsRejectedWholeAndChangesNothing) {
    const std::vector<uint8_t> valid = version4(0.1, 0.2, 0.3, 0.4, 0, 0.25, 0.0).bytes();
    const std::vector<uint8_t> valid1 = BlobWriter().int32(1).float64(0.1).float64(0.2).float64(0.3).float64(0.4).bytes();
    const std::vector<uint8_t> valid3 = BlobWriter().int32(3).float64(0.1).float64(0.2).float64(0.3).float64(0.4)
                                            .int32(1).float64(0.5).bytes();
    // Uses the full version 4 layout with valid fields, so the version number is the one thing
    // that can cause the rejection.
    auto withVersion = [](int32_t version) {
        return BlobWriter().int32(version).float64(0.1).float64(0.2).float64(0.3).float64(0.4).int32(1)
            .float64(0.5).float64(0.0).bytes();
    };
    // Some cuts leave a length that another version would accept: 48 bytes is a whole version 3
    // blob and 36 bytes a whole version 1 or 2 blob. The required length must therefore follow
    // from the version read, not from what the stream happens to hold.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"version 0", withVersion(0)},
        {"version 5", withVersion(5)},
        {"negative version", withVersion(-1)},
        {"tone just above 1", version4(1.0000001, 0.2, 0.3, 0.4, 0, 0.25, 0.0).bytes()},
        {"negative body", version4(0.1, -0.1, 0.3, 0.4, 0, 0.25, 0.0).bytes()},
        {"NaN touch", version4(0.1, 0.2, kNaN, 0.4, 0, 0.25, 0.0).bytes()},
        {"infinite output", version4(0.1, 0.2, 0.3, kInf, 0, 0.25, 0.0).bytes()},
        {"negative infinite output", version4(0.1, 0.2, 0.3, -kInf, 0, 0.25, 0.0).bytes()},
        {"tone-tilt flag 2", version4(0.1, 0.2, 0.3, 0.4, 2, 0.25, 0.0).bytes()},
        {"tone-tilt flag -1", version4(0.1, 0.2, 0.3, 0.4, -1, 0.25, 0.0).bytes()},
        {"pedal noise above 1", version4(0.1, 0.2, 0.3, 0.4, 0, 1.5, 0.0).bytes()},
        {"NaN perspective", version4(0.1, 0.2, 0.3, 0.4, 0, 0.25, kNaN).bytes()},
        {"perspective 2", version4(0.1, 0.2, 0.3, 0.4, 0, 0.25, 2.0).bytes()},
        {"version 4 cut to 55 bytes", withoutTail(valid, 1)},
        {"version 4 cut to 48 bytes", withoutTail(valid, 8)},
        {"version 4 cut to 36 bytes", withoutTail(valid, 20)},
        {"version 3 cut to 47 bytes", withoutTail(valid3, 1)},
        {"version 1 cut to 35 bytes", withoutTail(valid1, 1)},
        {"cut inside the version", withoutTail(valid, 53)},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        IPtr<Processor> p = makeActiveProcessor();
        // Tone 0.9 and output 0.6 differ both from the values in the damaged blobs and from the
        // defaults, so a partly applied blob and a fall back to defaults would each be noticed.
        ASSERT_EQ(setStateBytes(*p, version4(0.9, 0.8, 0.7, 0.6, 0, 0.75, 1.0).bytes()), kResultOk);
        runEmptyBlock(*p);
        const std::vector<uint8_t> before = stateOf(*p);

        EXPECT_EQ(setStateBytes(*p, c.bytes), kResultFalse) << c.name;
        EXPECT_EQ(stateOf(*p), before) << c.name;
        // The reported state alone would not show a rejected blob left waiting for the audio
        // thread. Another block gives it the chance to arrive.
        runEmptyBlock(*p);
        EXPECT_EQ(p->engine.tone, 0.9) << c.name;
        EXPECT_EQ(p->engine.output, 0.6) << c.name;
        EXPECT_EQ(p->engine.toneTiltEnabled, 0) << c.name;
        EXPECT_EQ(p->engine.pedalNoise, 1.5f) << c.name;
        EXPECT_TRUE(p->audiencePerspective) << c.name;
    }
}

TEST(ProcessorState, NewStateReachesTheEngineWithTheNextBlock) {
    IPtr<Processor> p = makeActiveProcessor();
    ASSERT_EQ(setStateBytes(*p, version4(0.2, 0.3, 0.4, 0.5, 0, 1.0, 1.0).bytes()), kResultOk);
    // Reported at once, applied by the audio thread at the start of its next block.
    EXPECT_EQ(stateOf(*p), version4(0.2, 0.3, 0.4, 0.5, 0, 1.0, 1.0).bytes());
    // No block has run since setState, so the engine still has its default tone, although getState
    // already reports 0.2.
    EXPECT_EQ(p->engine.tone, 0.48);
    test::Block block(32);
    block.point(kParamBody, 16, 0.9);
    block.run(*p);
    EXPECT_EQ(p->engine.tone, 0.2);
    EXPECT_EQ(p->engine.body, 0.9);  // a point of that block comes after the state
    EXPECT_EQ(p->engine.pedalNoise, 2.0f);
    EXPECT_EQ(p->engine.toneTiltEnabled, 0);
    EXPECT_TRUE(p->audiencePerspective);
    // Applied once: a later point is not overridden by the same state again.
    test::Block(8).point(kParamTone, 0, 0.7).run(*p);
    // This block carries no point. If the state were applied again here, tone would return to 0.2.
    test::Block(8).run(*p);
    EXPECT_EQ(p->engine.tone, 0.7);
}

// A Pedal Noise so small that its engine form is a denormal float: what getState reports
// right after setState is what it reports once the audio thread (flushing denormals) applied it.
TEST(ProcessorState, TinyPedalNoiseReadsBackTheSameBeforeAndAfterABlock) {
    // Doubled, the first two give 2e-39 and 1e-38, both below the smallest normal float of about
    // 1.18e-38. The last is far below even the smallest denormal float and becomes zero in the
    // conversion.
    for (const double pedalNoise : {1e-39, 5e-39, std::numeric_limits<double>::denorm_min()}) {
        IPtr<Processor> p = makeActiveProcessor();
        ASSERT_EQ(setStateBytes(*p, version4(0.2, 0.3, 0.4, 0.5, 1, pedalNoise, 0.0).bytes()), kResultOk);
        // Taken before any block, so this value must already be the flushed one. Otherwise the
        // blob would change by itself once the audio thread had run.
        const std::vector<uint8_t> before = stateOf(*p);
        test::Block(16).run(*p);
        EXPECT_EQ(stateOf(*p), before) << pedalNoise;
        EXPECT_EQ(p->engine.pedalNoise, 0.0f) << pedalNoise;
    }
}

// setState on another thread while the audio thread renders: every engine field the
// audio thread sees is whole and belongs to one of the two blobs.
TEST(ProcessorState, SetStateWhileProcessingNeverShowsATornValue) {
    IPtr<Processor> p = makeActiveProcessor();
    const std::vector<uint8_t> a = version4(0.1, 0.2, 0.3, 0.4, 0, 0.25, 0.0).bytes();
    const std::vector<uint8_t> b = version4(0.9, 0.8, 0.7, 0.6, 1, 0.75, 1.0).bytes();
    // Set before the thread starts, so that even the first block applies one of the two blobs and
    // the default tone of 0.48 never appears in the loop.
    ASSERT_EQ(setStateBytes(*p, a), kResultOk);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int i = 0; i < 2000; ++i) {
            // Even rounds send b and odd rounds a. The last round is 1999, so a is the final
            // state, which the checks at the end rely on.
            EXPECT_EQ(setStateBytes(*p, (i & 1) ? a : b), kResultOk);
            // Reading the state back here also runs getState while the other thread is processing.
            const std::vector<uint8_t> state = stateOf(*p);
            EXPECT_EQ(state.size(), static_cast<size_t>(kProcessorStateSize));
        }
        done = true;
    });
    test::Block block(16);
    int blocks = 0;
    // At least ten blocks run even if the host thread finishes first.
    while (!done || blocks < 10) {
        block.run(*p);
        ++blocks;
        ASSERT_TRUE(p->engine.tone == 0.1 || p->engine.tone == 0.9);
        ASSERT_TRUE(p->engine.output == 0.4 || p->engine.output == 0.6);
        ASSERT_TRUE(p->engine.pedalNoise == 0.5f || p->engine.pedalNoise == 1.5f);
    }
    // The join must come before the last block, so that no later setState can replace the blob
    // being checked.
    host.join();
    // Once the host thread has stopped, the next block applies its last blob whole.
    block.run(*p);
    EXPECT_EQ(p->engine.tone, 0.1);
    EXPECT_EQ(p->engine.toneTiltEnabled, 0);
    EXPECT_FALSE(p->audiencePerspective);
}

TEST(ReadProcessorState, ReportsTheFlagOnlyOnSuccessAndCopesWithoutAFlagTarget) {
    ProcessorStateValues values{};
    IPtr<MemoryStream> good = streamOf(version4(0.1, 0.2, 0.3, 0.4, 1, 0.6, 1.0).bytes());
    EXPECT_TRUE(readProcessorState(good, values, nullptr));
    // The order is tone, body, touch, output, pedal noise, perspective. The tone-tilt flag is not
    // part of the array and comes back through the pointer. Pedal noise is the plain 0.6, neither
    // doubled nor narrowed to float.
    EXPECT_EQ(values, (ProcessorStateValues{0.1, 0.2, 0.3, 0.4, 0.6, 1.0}));

    bool flag = false;
    IPtr<MemoryStream> v3 = streamOf(
        BlobWriter().int32(3).float64(0.1).float64(0.2).float64(0.3).float64(0.4).int32(1).float64(0.6).bytes());
    // A leftover value shows that reading version 3 sets the perspective to 0.0 and does not
    // merely leave it alone.
    values[kStatePerspective] = 0.9;
    EXPECT_TRUE(readProcessorState(v3, values, &flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(values[kStatePerspective], 0.0);

    // The blob holds flag 0 and fails only at its last field, perspective 1.5. The flag must stay
    // true, so it may be handed out only after the whole blob has been checked.
    flag = true;
    IPtr<MemoryStream> bad = streamOf(version4(0.1, 0.2, 0.3, 0.4, 0, 0.6, 1.5).bytes());
    EXPECT_FALSE(readProcessorState(bad, values, &flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(readProcessorState(nullptr, values, &flag));
}

// The range 0..1 includes both ends. Negative zero compares equal to zero and so passes, whereas a
// test of the sign bit would refuse it.
TEST(ReadProcessorState, AcceptsNegativeZeroAndTheRangeEnds) {
    ProcessorStateValues values{};
    IPtr<MemoryStream> stream = streamOf(version4(-0.0, 1.0, 0.0, 1.0, 0, -0.0, 1.0).bytes());
    EXPECT_TRUE(readProcessorState(stream, values, nullptr));
}

} // namespace
} // namespace kiro
