/*
 * Layers short key-dependent sounds over a note: a trigger turns key and velocity into voices, and
 * render adds them to the caller's buffers until they end. The four kinds are tested
 * independently, so one trigger can start two, as key 107 at velocity 100 does with a sample and a
 * pool B burst. Each kind has a cursor that picks the slot and a word of marks that tells render
 * which slots to visit. A start must set its mark before it advances the cursor.
 */
#include "engine/key_transients.h"

#include "engine/dsp_math.h"
#include "engine/transient_samples.h"

#include <bit>
#include <cmath>

namespace kiro {

namespace {

// The bit of a pool's voice that a trigger at the cursor starts.
template <typename Pool>
uint32_t voiceBit(const Pool& pool, uint32_t cursor) {
    // Shifting 1u by 32 or more is undefined, so slot 31 is the last one a mark can stand for.
    static_assert(std::tuple_size_v<Pool> <= 32, "a pool's marks are the bits of one word");
    return 1u << (cursor % pool.size());
}

// Calls render(voice) for every voice of the pool marked in mayPlay, in order; render
// returns whether the voice still sounds, and the marks of ended voices are cleared.
template <typename Pool, typename Render>
void renderMarked(Pool& pool, uint32_t& mayPlay, Render&& render) {
    // Walks a copy of the marks, dropping its lowest set bit each round, so clearing bits in
    // mayPlay does not disturb the walk: binary 1010 visits voice 1, then voice 3.
    for (uint32_t marks = mayPlay; marks != 0; marks &= marks - 1) {
        const int i = std::countr_zero(marks);
        if (!render(pool[static_cast<std::size_t>(i)])) mayPlay &= ~(1u << i);
    }
}

// Frequencies of the two ping tones (Hz) and the starting point of the second phasor.
constexpr double kPingTone1 = 7865.0;
constexpr double kPingTone2 = 7848.0;
// A point on the unit circle at about 44 degrees; startPing puts the first phasor at 90 degrees.
constexpr double kPing2StartRe = 0.7173560908995228;
constexpr double kPing2StartIm = 0.6967067093471654;

// Sample rates above which the ping and the second sample layer are played at all.
constexpr double kPingMinRate = 17500.0;
constexpr double kLayer2MinRate = 14000.0;

void startSamplePlayer(SamplePlayer& p, int key, double v, double fs) {
    p.position = 0.0;
    p.step = kTransientSampleRate / fs;
    p.block = key - 103;
    // Velocity 100 gives row 0 with rowBlend 0.5 and layer2Blend 0.25. Row 0 reaches blend 1 at
    // 112, and row 1 starts from 1/15 at 113.
    p.row = v > 112 ? 1 : 0;
    if (v > 112) {
        p.rowBlend = (v - 112.0) / 15.0;
        p.layer2Blend = p.rowBlend;
    } else {
        p.rowBlend = clamp01((v - 88.0) / 24.0);
        p.layer2Blend = clamp01((v - 96.0) / 16.0);
    }
    // The second layer fades in more slowly than the first: at velocity 84 it has gain 0.25
    // against 0.5.
    p.layer2Gain = fs > kLayer2MinRate ? clamp01((v - 80.0) / 16.0) : 0.0;
    p.gain = clamp01((v - 80.0) / 8.0);
}

void startPing(PingVoice& p, double v, double fs) {
    p.frameCount = 0;
    p.length = roundToInt(fs);
    p.sampleRate = fs;
    p.phase1Re = 0.0;
    p.phase1Im = 1.0;
    p.step1Sin = std::sin(kTwoPi * kPingTone1 / fs);
    p.step1Cos = std::cos(kTwoPi * kPingTone1 / fs);
    p.phase2Re = kPing2StartRe;
    p.phase2Im = kPing2StartIm;
    p.step2Sin = std::sin(kTwoPi * kPingTone2 / fs);
    p.step2Cos = std::cos(kTwoPi * kPingTone2 / fs);
    const double q = std::clamp((v - 48.0) / 16.0, 0.0, 4.0);
    // The cap keeps type at 3 when q reaches 4, so velocities from 112 up give type 3 with blend
    // 1. Velocity 72 gives q 1.5, hence type 1 and blend 0.5.
    p.type = std::min(3, static_cast<int>(q));
    p.typeBlend = q - p.type;
    // Reaches 0 at velocities 32 and 127, just outside the range trigger admits, and is 1 from 48
    // to 112.
    p.level = clamp01(std::min((127.0 - v) / 15.0, (v - 32.0) / 16.0));
}

} // namespace

void KeyTransients::trigger(int key, float velocity, double sampleRate) {
    const int vInt = roundToInt(static_cast<double>(velocity) * 127.0);
    const double v = vInt;
    // Written so that a NaN rate also falls back to the minimum.
    const double fs = supportedSampleRate(sampleRate);
    const int fsInt = roundToInt(fs);

    if (key >= 103 && key <= 107 && vInt > 80) {
        startSamplePlayer(samplePlayers[samplePlayerCursor % samplePlayers.size()], key, v, fs);
        mayPlaySample |= voiceBit(samplePlayers, samplePlayerCursor);
        ++samplePlayerCursor;
    }

    if (key >= 106 && key <= 108 && vInt > 16) {
        BurstVoice& voice = burstVoicesB[burstCursorB % burstVoicesB.size()];
        mayPlayBurstB |= voiceBit(burstVoicesB, burstCursorB);
        // Read the old voice's state before the assignment below wipes it; the fade at the end of
        // this block starts from these values.
        const bool wasSounding = voice.isSounding();
        const double fromLeft = voice.lastLeft;
        const double fromRight = voice.lastRight;
        voice = BurstVoice{};
        voice.poolB = 1;
        const int serial = static_cast<int>(burstCursorB % 65536u);
        ++burstCursorB;
        voice.start(serial, fsInt);
        voice.type = key - 106;
        voice.row = std::clamp(vInt, 32, 112) - 32;
        voice.level = std::min((v - 16.0) / 16.0, 1.0);
        if (key == 108 && vInt < 64) {
            // d is 1 from velocity 24 to 48 and falls to 0 at 64, so damping fades out towards the
            // limit. Velocity 56 gives d 0.5, dampGain 0.6 and dampTarget 0.725.
            const double d = clamp01(std::min((v - 16.0) / 8.0, (64.0 - v) / 16.0));
            voice.dampGain = 1.0 - 0.8 * d;
            voice.dampTarget = 1.0 - 0.55 * d;
            voice.dampHold = roundToInt(0.2 * fs);
            // Per-frame decay factor with a time constant of 0.3 s.
            voice.dampCoef = std::exp(-3.3333333333333335 / fs);
        }
        if (wasSounding) {
            voice.fadeFromLeft = fromLeft;
            voice.fadeFromRight = fromRight;
            // 2 ms in frames, 96 at 48 kHz, and at least one.
            voice.fadeLength = std::max(1, truncToInt(0.002 * fs));
            voice.fadeCount = voice.fadeLength;
        }
    }

    // Above 17500 Hz both ping tones stay below half the sample rate.
    if (key == 99 && vInt >= 33 && vInt <= 126 && fs > kPingMinRate) {
        startPing(pingVoices[pingVoiceCursor % pingVoices.size()], v, fs);
        mayPlayPing |= voiceBit(pingVoices, pingVoiceCursor);
        ++pingVoiceCursor;
    }

    if (key >= 91 && key <= 101 && vInt >= 2 && vInt <= 39) {
        // Tapers the edges of the key range: 1/3 at keys 91 and 101, 1 from 93 to 99.
        const double k = clamp01(std::min(key - 90.0, 102.0 - key) / 3.0);
        const double m = clamp01(std::min((v - 1.0) / 7.0, (40.0 - v) / 8.0));
        BurstVoice& voice = burstVoicesA[burstCursorA % burstVoicesA.size()];
        mayPlayBurstA |= voiceBit(burstVoicesA, burstCursorA);
        const bool wasSounding = voice.isSounding();
        const double fromLeft = wasSounding ? voice.lastLeft : 0.0;
        const double fromRight = wasSounding ? voice.lastRight : 0.0;
        voice = BurstVoice{};
        const int serial = static_cast<int>(burstCursorA % 65536u);
        ++burstCursorA;
        voice.start(serial, fsInt);
        voice.fadeFromLeft = fromLeft;
        voice.fadeFromRight = fromRight;
        if (wasSounding) {
            voice.fadeLength = std::max(1, roundToInt(0.002 * fs));
            voice.fadeCount = voice.fadeLength;
        }
        voice.type = std::clamp(key - 93, 0, 6);
        voice.level = smoothstep(k) * smoothstep(m);
        voice.row = std::clamp(vInt - 8, 0, 24);
    }
}

void KeyTransients::render(float* left, float* right, int frames, double gain) {
    const float burstGain = static_cast<float>(gain);
    const auto renderBurst = [&](BurstVoice& voice) {
        if (voice.isSounding()) voice.render(left, right, frames, burstGain);
        return voice.isSounding();
    };
    renderMarked(burstVoicesA, mayPlayBurstA, renderBurst);
    const float* table = nullptr;
    renderMarked(samplePlayers, mayPlaySample, [&](SamplePlayer& player) {
        if (!player.isPlaying()) return false;
        // Fetched at most once per call, and only when a marked player is still playing.
        if (table == nullptr) table = transientSamples();
        player.render(table, left, right, frames, gain);
        return player.isPlaying();
    });
    renderMarked(pingVoices, mayPlayPing, [&](PingVoice& ping) {
        if (ping.isSounding()) ping.render(left, right, frames, gain);
        return ping.isSounding();
    });
    renderMarked(burstVoicesB, mayPlayBurstB, renderBurst);
}

void KeyTransients::reset() {
    samplePlayers.fill(SamplePlayer{});
    pingVoices.fill(PingVoice{});
    // Burst voices keep their other fields here; the next trigger of a slot replaces the whole
    // record.
    for (BurstVoice& voice : burstVoicesB) {
        voice.poolB = 1;
        voice.segment = BurstVoice::kSegmentsB;
        voice.segmentFrames = 0;
    }
    for (BurstVoice& voice : burstVoicesA) {
        voice.segment = BurstVoice::kSegmentsA;
        voice.segmentFrames = 0;
    }
    samplePlayerCursor = 0;
    pingVoiceCursor = 0;
    burstCursorB = 0;
    burstCursorA = 0;
    // With no marks set, render visits no slot until a trigger, whatever state the voices hold.
    mayPlayBurstA = 0;
    mayPlaySample = 0;
    mayPlayPing = 0;
    mayPlayBurstB = 0;
}

} // namespace kiro
