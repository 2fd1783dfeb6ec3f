// Helpers of the shell tests: processors on the heap, blocks with parameter points and
// events, and byte streams.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "base/source/fobject.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/eventlist.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "shell/processor.h"

namespace kiro::test {

using Steinberg::IPtr;
using Steinberg::owned;

// A processor as a host has it before processing: initialized, set up for the rate (when
// given) and active.
inline IPtr<Processor> makeActiveProcessor(double sampleRate = 48000.0, Steinberg::int32 maxBlock = 1024) {
    IPtr<Processor> p = owned(new Processor());
    EXPECT_EQ(p->initialize(nullptr), Steinberg::kResultOk);
    Steinberg::Vst::ProcessSetup setup{Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, maxBlock, sampleRate};
    EXPECT_EQ(p->setupProcessing(setup), Steinberg::kResultOk);
    EXPECT_EQ(p->setActive(true), Steinberg::kResultOk);
    EXPECT_EQ(p->setProcessing(true), Steinberg::kResultOk);
    return p;
}

inline Steinberg::Vst::Event noteOnEvent(Steinberg::int32 offset, Steinberg::int16 key, float velocity,
                                         Steinberg::int16 channel = 0, Steinberg::int32 noteId = -1) {
    Steinberg::Vst::Event e = {};
    e.type = Steinberg::Vst::Event::kNoteOnEvent;
    e.sampleOffset = offset;
    e.noteOn.pitch = key;
    e.noteOn.velocity = velocity;
    e.noteOn.channel = channel;
    e.noteOn.noteId = noteId;
    return e;
}

inline Steinberg::Vst::Event noteOffEvent(Steinberg::int32 offset, Steinberg::int16 key,
                                          Steinberg::int16 channel = 0, Steinberg::int32 noteId = -1) {
    Steinberg::Vst::Event e = {};
    e.type = Steinberg::Vst::Event::kNoteOffEvent;
    e.sampleOffset = offset;
    e.noteOff.pitch = key;
    e.noteOff.channel = channel;
    e.noteOff.noteId = noteId;
    return e;
}

// One process block: stereo output buffers, parameter points and events. The buffers are
// filled with a marker so that untouched frames show.
class Block {
public:
    static constexpr float kMarker = 12345.0f;

    explicit Block(Steinberg::int32 frames)
        : left_(static_cast<size_t>(frames) + 1, kMarker), right_(static_cast<size_t>(frames) + 1, kMarker) {
        channels_[0] = left_.data();
        channels_[1] = right_.data();
        bus_.numChannels = 2;
        bus_.silenceFlags = 3;
        bus_.channelBuffers32 = channels_;
        data_.processMode = Steinberg::Vst::kRealtime;
        data_.symbolicSampleSize = Steinberg::Vst::kSample32;
        data_.numSamples = frames;
        data_.numOutputs = 1;
        data_.outputs = &bus_;
        data_.inputParameterChanges = &changes_;
        data_.inputEvents = &events_;
    }

    Block& point(Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value) {
        Steinberg::int32 index = 0;
        Steinberg::Vst::IParamValueQueue* q = changes_.addParameterData(id, index);
        EXPECT_NE(q, nullptr);
        if (q) q->addPoint(offset, value, index);
        return *this;
    }
    Block& event(const Steinberg::Vst::Event& e) {
        Steinberg::Vst::Event copy = e;
        EXPECT_EQ(events_.addEvent(copy), Steinberg::kResultOk);
        return *this;
    }

    Steinberg::tresult run(Processor& p) { return p.process(data_); }

    Steinberg::Vst::ProcessData& data() { return data_; }
    Steinberg::Vst::AudioBusBuffers& bus() { return bus_; }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }

private:
    std::vector<float> left_;
    std::vector<float> right_;
    float* channels_[2] = {};
    Steinberg::Vst::AudioBusBuffers bus_;
    Steinberg::Vst::ParameterChanges changes_{16};
    Steinberg::Vst::EventList events_{64};
    Steinberg::Vst::ProcessData data_;
};

// Runs a block of no frames without output: applies the pending state and offset-0 points.
inline void runEmptyBlock(Processor& p) {
    Block block(0);
    block.data().numOutputs = 0;
    block.data().outputs = nullptr;
    EXPECT_EQ(block.run(p), Steinberg::kResultOk);
}

// The bytes of a memory stream.
inline std::vector<uint8_t> bytesOf(Steinberg::MemoryStream& stream) {
    const auto* data = reinterpret_cast<const uint8_t*>(stream.getData());
    return std::vector<uint8_t>(data, data + stream.getSize());
}

inline std::vector<uint8_t> stateOf(Processor& p) {
    Steinberg::MemoryStream stream;
    EXPECT_EQ(p.getState(&stream), Steinberg::kResultOk);
    return bytesOf(stream);
}

// A memory stream holding the given bytes, positioned at its start.
inline IPtr<Steinberg::MemoryStream> streamOf(const std::vector<uint8_t>& bytes) {
    IPtr<Steinberg::MemoryStream> stream = owned(new Steinberg::MemoryStream());
    Steinberg::int32 written = 0;
    stream->write(const_cast<uint8_t*>(bytes.data()), static_cast<Steinberg::int32>(bytes.size()), &written);
    stream->seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
    return stream;
}

// Builds a state blob field by field, little-endian.
class BlobWriter {
public:
    BlobWriter& int32(int32_t v) { return raw(&v, 4); }
    BlobWriter& float64(double v) { return raw(&v, 8); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    BlobWriter& raw(const void* p, size_t n) {
        // Little-endian host assumed (x86-64), as every build target of this project is.
        const auto* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> bytes_;
};

} // namespace kiro::test
