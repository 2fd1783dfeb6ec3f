/*
 * Loads a Standard MIDI File with libsmf, keeps its channel messages and turns their times, which
 * the library has already worked out in seconds from the tempo map, into sample frames.
 */
#include "midi_file.h"

#include <cmath>
#include <memory>

#include <smf.h>

namespace kiro::render {

std::optional<MidiFile> readMidiFile(const std::string& path, double sampleRate, std::string& error) {
    const std::unique_ptr<smf_t, void (*)(smf_t*)> smf(smf_load(path.c_str()), smf_delete);
    if (!smf) {
        error = "cannot read " + path + " as a Standard MIDI File";
        return std::nullopt;
    }
    MidiFile file;
    file.lengthSeconds = smf_get_length_seconds(smf.get());
    // Events of all tracks, merged in time order.
    while (smf_event_t* event = smf_get_next_event(smf.get())) {
        if (smf_event_is_metadata(event) || smf_event_is_sysex(event) || event->midi_buffer_length < 1) continue;
        const unsigned char* bytes = event->midi_buffer;
        // 0x80 to 0xEF pass, so a note-on 0x90 is kept and a clock byte 0xF8 is dropped.
        if (bytes[0] < 0x80 || bytes[0] >= 0xF0) continue;  // channel messages only
        host::MidiMessage message;
        // Rounded from the absolute time, so errors do not add up: 0.5 s at 44100 Hz is frame
        // 22050.
        message.frame = std::llround(event->time_seconds * sampleRate);
        message.status = bytes[0];
        message.data1 = event->midi_buffer_length > 1 ? bytes[1] : 0;
        message.data2 = event->midi_buffer_length > 2 ? bytes[2] : 0;
        file.messages.push_back(message);
    }
    return file;
}

} // namespace kiro::render
