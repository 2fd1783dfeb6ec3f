/*
 * Walks a time-ordered message list block by block, handing the plug-in each due message with its
 * offset before asking it for the audio. next_ and position_ carry the place from one call to the
 * next.
 */
#include "score_player.h"

#include <algorithm>

namespace kiro::host {

// The instance and the message list are held by reference, so both must outlive the player.
ScorePlayer::ScorePlayer(PluginInstance& instance, const std::vector<MidiMessage>& messages,
                         std::int32_t blockFrames)
    : instance_(instance), messages_(messages), blockFrames_(blockFrames) {}

std::int32_t ScorePlayer::renderBlock(float* left, float* right, std::int32_t frames) {
    frames = std::min(frames, blockFrames_);
    const std::int64_t end = position_ + frames;
    // A message exactly at end waits: with 512-frame blocks, frame 512 falls in the second block
    // at offset 0.
    for (; next_ < messages_.size() && messages_[next_].frame < end; ++next_) {
        // A message already behind position_ gets offset 0, not a negative one.
        const std::int64_t at = std::max(messages_[next_].frame, position_);
        deliver(messages_[next_], static_cast<std::int32_t>(at - position_));
    }
    instance_.process(frames, left, right);
    position_ = end;
    return frames;
}

void ScorePlayer::deliver(const MidiMessage& message, std::int32_t offset) {
    const auto channel = static_cast<Steinberg::int16>(message.status & 0x0F);
    const auto key = static_cast<Steinberg::int16>(message.data1 & 0x7F);
    const int value = message.data2 & 0x7F;
    // The low four bits were the channel: 0x93 is a note-on with channel 3.
    switch (message.status & 0xF0) {
        case 0x90:
            if (value > 0) {
                instance_.addNoteOn(offset, channel, key, value / 127.0f);
                break;
            }
            [[fallthrough]];  // a note-on with velocity 0 is a note-off
        case 0x80:
            instance_.addNoteOff(offset, channel, key, value / 127.0f);
            break;
        case 0xB0:
            instance_.addMidiController(offset, channel, key, value);
            break;
        default:
            break;
    }
}

} // namespace kiro::host
