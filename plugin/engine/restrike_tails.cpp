// The crossfade of a re-struck voice from its old sound into the new note.
#include "engine/restrike_tails.h"

#include <algorithm>

#include "engine/render_voice.h"

namespace kiro {
namespace {

int32_t crossfadeFrames(const PianoEngine& engine) {
    return std::max(static_cast<int32_t>(engine.sampleRate * kRestrikeCrossfadeSeconds), 1);
}

void endTail(PianoEngine& engine, int tail) {
    engine.restrikeTailFramesLeft[tail] = 0;
    engine.activeRestrikeTails -= 1;
}

// The tail to keep a new re-strike in: the slot's own, else an unused one, else the one
// with the fewest frames left.
int tailFor(const PianoEngine& engine, int32_t slot) {
    const int own = restrikeTailOf(engine, slot);
    if (own >= 0) {
        return own;
    }
    int chosen = 0;
    for (int tail = 0; tail < kRestrikeTails; ++tail) {
        if (engine.restrikeTailFramesLeft[tail] == 0) {
            return tail;
        }
        if (engine.restrikeTailFramesLeft[tail] < engine.restrikeTailFramesLeft[chosen]) {
            chosen = tail;
        }
    }
    return chosen;
}

using Bus = float (RenderBuses::*)[kMaxChunkFrames];
constexpr Bus kBuses[] = {&RenderBuses::resonatorBus, &RenderBuses::sideModeBus, &RenderBuses::dampedModeBusLeft,
                          &RenderBuses::dampedModeBusRight, &RenderBuses::midModeBus};

// Moves the first `frames` frames of every bus of `from` to `to`, leaving them cleared
// in `from`.
void moveBusFrames(RenderBuses& from, RenderBuses& to, int32_t frames) {
    for (Bus bus : kBuses) {
        std::copy_n(from.*bus, frames, to.*bus);
        std::fill_n(from.*bus, frames, 0.0f);
    }
}

// Weight of the new voice at frame `frame` of a crossfade of `length` frames: a
// smoothstep from 0 to 1.
float fadeIn(int32_t frame, int32_t length) {
    if (frame >= length) {
        return 1.0f;
    }
    const float x = static_cast<float>(frame + 1) / static_cast<float>(length + 1);
    return x * x * (3.0f - 2.0f * x);
}

} // namespace

int keepRestruckVoice(PianoEngine& engine, int32_t slot) {
    const int tail = tailFor(engine, slot);
    copyVoice(engine.restrikeTailVoices[tail], engine.voices[slot]);
    return tail;
}

void startRestrikeTail(PianoEngine& engine, int32_t slot, int tail) {
    if (tail < 0) {
        const int own = restrikeTailOf(engine, slot);
        if (own >= 0) {
            endTail(engine, own);
        }
        return;
    }
    if (engine.restrikeTailFramesLeft[tail] == 0) {
        engine.activeRestrikeTails += 1;
    }
    Voice& unstruck = engine.restrikeUnstruckVoices[tail];
    copyVoice(unstruck, engine.voices[slot]);
    unstruck.strikeFactor = 0.0f;
    engine.restrikeTailSlots[tail] = slot;
    engine.restrikeTailFramesLeft[tail] = crossfadeFrames(engine);
}

void clearRestrikeTails(PianoEngine& engine) {
    for (int tail = 0; tail < kRestrikeTails; ++tail) {
        engine.restrikeTailSlots[tail] = 0;
        engine.restrikeTailFramesLeft[tail] = 0;
    }
    engine.activeRestrikeTails = 0;
}

int restrikeTailOf(const PianoEngine& engine, int32_t slot) {
    if (engine.activeRestrikeTails == 0) {
        return -1;
    }
    for (int tail = 0; tail < kRestrikeTails; ++tail) {
        if (engine.restrikeTailFramesLeft[tail] > 0 && engine.restrikeTailSlots[tail] == slot) {
            return tail;
        }
    }
    return -1;
}

void renderRestrikeCrossfade(PianoEngine& engine, int tail, Voice& voice, RenderPass& pass, float* left,
                             float* right) {
    const int32_t frames = pass.frames;
    // The tail's voices add to these from silence; only the pass's frames are read.
    float oldLeft[kMaxChunkFrames];
    float oldRight[kMaxChunkFrames];
    float unstruckLeft[kMaxChunkFrames];
    float unstruckRight[kMaxChunkFrames];
    for (float* channel : {oldLeft, oldRight, unstruckLeft, unstruckRight}) {
        std::fill_n(channel, frames, 0.0f);
    }
    renderVoice(engine, voice, pass, left, right);

    // The old voice and the unstruck copy send to the buses on their own, so that their
    // sends fade with the same weight as their output: the buses' sums so far are set
    // aside, and each of the two renders into cleared buses.
    RenderBuses sent;
    RenderBuses oldSends;
    moveBusFrames(pass.renderBuses, sent, frames);
    Voice& old = engine.restrikeTailVoices[tail];
    Voice& unstruck = engine.restrikeUnstruckVoices[tail];
    if (old.key >= 0) {
        renderVoice(engine, old, pass, oldLeft, oldRight);
    }
    moveBusFrames(pass.renderBuses, oldSends, frames);
    if (unstruck.key >= 0) {
        renderVoice(engine, unstruck, pass, unstruckLeft, unstruckRight);
    }

    const int32_t length = crossfadeFrames(engine);
    const int32_t done = length - engine.restrikeTailFramesLeft[tail];
    float weights[kMaxChunkFrames];
    for (int32_t i = 0; i < frames; ++i) {
        weights[i] = 1.0f - fadeIn(done + i, length);
        left[i] += weights[i] * (oldLeft[i] - unstruckLeft[i]);
        right[i] += weights[i] * (oldRight[i] - unstruckRight[i]);
    }
    // The buses hold the unstruck copy's sends; each frame becomes the sums set aside
    // plus the weighted difference.
    for (Bus bus : kBuses) {
        float* to = pass.renderBuses.*bus;
        const float* fromSent = sent.*bus;
        const float* fromOld = oldSends.*bus;
        for (int32_t i = 0; i < frames; ++i) {
            to[i] = fromSent[i] + weights[i] * (fromOld[i] - to[i]);
        }
    }
    engine.restrikeTailFramesLeft[tail] -= frames;
    if (engine.restrikeTailFramesLeft[tail] <= 0 || voice.key < 0) {
        endTail(engine, tail);
    }
}

} // namespace kiro
