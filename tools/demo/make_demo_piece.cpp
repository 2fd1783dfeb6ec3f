// Writes the demo piece that tools/run.sh renders: nine bars of piano chords at 72 beats
// per minute with the sustain pedal, as a Standard MIDI File (format 0, 480 pulses per
// quarter note, channel 1).
//
//   make_demo_piece <output.mid>
//
// The piece: C, Am, F, G, C/E, F, Dm7, G7, and a final C. Every bar strikes a bass octave
// and a rolled right-hand chord on beat 1 and the chord again, softer, on beat 3. The pedal
// changes "after the beat" as pianists do: it goes up just after each new bass note and
// down again a sixteenth later, so each harmony rings without blurring into the next. The
// loudness swells to bar 5 and falls back; the last chord is held four beats and the pedal
// lifts at the end. Everything is computed from these rules, so the output is the same on
// every run.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <smf.h>

namespace {

constexpr int kPulsesPerQuarter = 480;
constexpr int kBeat = kPulsesPerQuarter;
constexpr int kBar = 4 * kBeat;
constexpr int kSixteenth = kBeat / 4;
constexpr int kMicrosecondsPerQuarter = 833333;  // 72 beats per minute

struct Chord {
    int bass;                 // lower note of the bass octave
    std::vector<int> upper;   // right hand, low to high
};

const Chord kChords[] = {
    {36, {60, 64, 67, 72}},  // C
    {33, {60, 64, 69, 72}},  // Am
    {29, {60, 65, 69, 72}},  // F
    {31, {59, 62, 67, 71}},  // G
    {40, {60, 64, 67, 72}},  // C/E
    {29, {60, 65, 69, 77}},  // F
    {38, {60, 62, 65, 69}},  // Dm7
    {31, {59, 62, 65, 67}},  // G7
    {36, {55, 60, 64, 72}},  // C
};

struct TimedMessage {
    int pulses;
    int order;  // at one time: pedal up (0), note-offs (1), note-ons (2), pedal down (3)
    unsigned char status, data1, data2;
};

void note(std::vector<TimedMessage>& out, int start, int length, int key, int velocity) {
    out.push_back({start, 2, 0x90, static_cast<unsigned char>(key), static_cast<unsigned char>(velocity)});
    out.push_back({start + length, 1, 0x80, static_cast<unsigned char>(key), 64});
}

void pedal(std::vector<TimedMessage>& out, int at, bool down) {
    out.push_back({at, down ? 3 : 0, 0xB0, 64, static_cast<unsigned char>(down ? 127 : 0)});
}

// Loudness of bar b: rises from 70 to 100 at bar 4 (the fifth bar), then falls to 64.
int barVelocity(int bar) { return bar <= 4 ? 70 + bar * 30 / 4 : 100 - (bar - 4) * 36 / 4; }

std::vector<TimedMessage> piece() {
    std::vector<TimedMessage> out;
    const int bars = static_cast<int>(std::size(kChords));
    for (int bar = 0; bar < bars; ++bar) {
        const Chord& chord = kChords[bar];
        const int start = bar * kBar;
        const bool last = bar == bars - 1;
        const int v = barVelocity(bar);
        // Bass octave on beat 1, held for the bar.
        note(out, start, kBar - kSixteenth, chord.bass, v - 6);
        note(out, start, kBar - kSixteenth, chord.bass + 12, v - 10);
        // Rolled chord on beat 1: 30 pulses from note to note, held two beats.
        for (size_t i = 0; i < chord.upper.size(); ++i) {
            const int delay = static_cast<int>(i) * 30;
            note(out, start + delay, (last ? kBar : 2 * kBeat) - delay - 20, chord.upper[i],
                 v - 4 + static_cast<int>(i) * 3);
        }
        // The chord again on beat 3, softer and together.
        if (!last) {
            for (size_t i = 0; i < chord.upper.size(); ++i)
                note(out, start + 2 * kBeat, 2 * kBeat - 40, chord.upper[i], v - 22 + static_cast<int>(i) * 2);
        }
        // Pedal: down at the start of the piece; later up just after the bass and down a
        // sixteenth after that.
        if (bar == 0) {
            pedal(out, start, true);
        } else {
            pedal(out, start + 10, false);
            pedal(out, start + 10 + kSixteenth, true);
        }
    }
    pedal(out, bars * kBar, false);
    std::stable_sort(out.begin(), out.end(), [](const TimedMessage& a, const TimedMessage& b) {
        return a.pulses != b.pulses ? a.pulses < b.pulses : a.order < b.order;
    });
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_piece <output.mid>\n");
        return 2;
    }
    smf_t* smf = smf_new();
    if (!smf || smf_set_ppqn(smf, kPulsesPerQuarter) != 0) return 1;
    smf_track_t* track = smf_track_new();
    smf_add_track(smf, track);

    unsigned char tempo[] = {0xFF, 0x51, 0x03, (kMicrosecondsPerQuarter >> 16) & 0xFF,
                             (kMicrosecondsPerQuarter >> 8) & 0xFF, kMicrosecondsPerQuarter & 0xFF};
    smf_track_add_event_pulses(track, smf_event_new_from_pointer(tempo, sizeof tempo), 0);
    for (const TimedMessage& m : piece())
        smf_track_add_event_pulses(track, smf_event_new_from_bytes(m.status, m.data1, m.data2), m.pulses);

    const int result = smf_save(smf, argv[1]);
    smf_delete(smf);
    if (result != 0) {
        std::fprintf(stderr, "make_demo_piece: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
