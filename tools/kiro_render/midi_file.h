// Reads the channel messages of a Standard MIDI File (all tracks, tempo changes honoured)
// as a time-ordered list at a given sample rate.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "score_player.h"

namespace kiro::render {

struct MidiFile {
    std::vector<host::MidiMessage> messages;
    double lengthSeconds = 0.0;
};

// Empty when the file cannot be read as a Standard MIDI File; then error says why.
std::optional<MidiFile> readMidiFile(const std::string& path, double sampleRate, std::string& error);

} // namespace kiro::render
