// Plays a list of timed MIDI channel messages through a plug-in instance, block by block:
// note-ons and note-offs become note events at their exact frame, controllers become
// parameter points through the controller's MIDI mapping (unmapped ones are dropped), and
// every other message is ignored.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin_instance.h"

namespace kiro::host {

struct MidiMessage {
    std::int64_t frame = 0;  // when it takes effect, counted from the start of the piece
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

class ScorePlayer {
public:
    // The messages must be in time order.
    ScorePlayer(PluginInstance& instance, const std::vector<MidiMessage>& messages, std::int32_t blockFrames);

    // Renders the next block of at most the block size into left and right; returns the
    // frames rendered.
    std::int32_t renderBlock(float* left, float* right, std::int32_t frames);

    std::int64_t position() const { return position_; }
    // The frame just after the last message.
    std::int64_t lastMessageFrame() const { return messages_.empty() ? 0 : messages_.back().frame + 1; }

private:
    void deliver(const MidiMessage& message, std::int32_t offset);

    PluginInstance& instance_;
    const std::vector<MidiMessage>& messages_;
    std::int32_t blockFrames_;
    std::size_t next_ = 0;
    std::int64_t position_ = 0;
};

} // namespace kiro::host
