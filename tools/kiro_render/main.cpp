// kiro_render: plays a Standard MIDI File through the Kiro plug-in module and writes the
// sound to a WAV file. The module is loaded as a host loads it (bundle, entry point,
// class factory); notes, the pedals and every mapped controller reach it sample-exactly.
//
//   kiro_render <input.mid> <output.wav> [--rate <Hz>] [--tail <seconds>] [--module <Kiro.vst3 bundle>]
//
// The WAV file is stereo, 24-bit PCM at the chosen rate (48000 Hz by default). After the
// last MIDI message the sound rings on for the tail (4 s by default). Progress goes to
// the error stream; at the end the program prints the file's place, length, peak and RMS.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

#include "midi_file.h"
#include "plugin_instance.h"
#include "plugin_module.h"
#include "score_player.h"

namespace {

constexpr int kBlockFrames = 512;

struct Options {
    std::string input;
    std::string output;
    double sampleRate = 48000.0;
    double tailSeconds = 4.0;
    std::filesystem::path bundle = kiro::host::programFolder() / "Kiro.vst3";
};

int usage() {
    std::fprintf(stderr,
                 "usage: kiro_render <input.mid> <output.wav> [--rate <Hz>] [--tail <seconds>] "
                 "[--module <Kiro.vst3 bundle>]\n");
    return 2;
}

// Options may stand before, between or after the two paths, because whatever is not an option
// collects in positional. An option given last without its value matches none of the three
// branches, reaches the '-' test and is refused. A value is taken as it stands, so "--tail -1" is
// read as -1 and fails the range check at the end.
bool parse(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rate" && hasValue) {
            options.sampleRate = std::atof(argv[++i]);
        } else if (arg == "--tail" && hasValue) {
            options.tailSeconds = std::atof(argv[++i]);
        } else if (arg == "--module" && hasValue) {
            options.bundle = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return false;
    options.input = positional[0];
    options.output = positional[1];
    // atof gives 0 for text that is no number, so "--rate abc" fails the lower bound. A NaN fails
    // too, since each comparison with it is false.
    return options.sampleRate >= 8000.0 && options.sampleRate <= 384000.0 && options.tailSeconds >= 0.0 &&
           options.tailSeconds <= 600.0;
}

// Level 1.0 is 0 dB and 0.5 about -6.0 dB; silence gives minus infinity without asking for the
// logarithm of zero.
double decibels(double level) { return level > 0.0 ? 20.0 * std::log10(level) : -INFINITY; }

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return usage();

    std::string error;
    // Message times become frame numbers here, so the plug-in must run at this same rate or the
    // notes drift against the sound.
    const auto midi = kiro::render::readMidiFile(options.input, options.sampleRate, error);
    if (!midi) {
        std::fprintf(stderr, "kiro_render: %s\n", error.c_str());
        return 1;
    }

    // Declared before the factory and the instance, so it is destroyed after them: the library has
    // to stay loaded while objects whose code lives in it are still being released.
    kiro::host::PluginModule module(kiro::host::moduleInBundle(options.bundle));
    if (!module.ready()) {
        std::fprintf(stderr, "kiro_render: %s\n", module.error().c_str());
        return 1;
    }
    // owned takes over the reference the entry point returned and adds none, so the factory is
    // released exactly once.
    const Steinberg::IPtr<Steinberg::IPluginFactory> factory = Steinberg::owned(module.factory());
    if (!factory) {
        std::fprintf(stderr, "kiro_render: the module has no class factory\n");
        return 1;
    }
    auto instance = std::make_unique<kiro::host::PluginInstance>(*factory, options.sampleRate, kBlockFrames);
    if (!instance->ready()) {
        std::fprintf(stderr, "kiro_render: %s\n", instance->error().c_str());
        return 1;
    }

    SF_INFO format{};
    format.samplerate = static_cast<int>(std::lround(options.sampleRate));
    format.channels = 2;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    // From here on every return closes the file through sf_close.
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> wav(sf_open(options.output.c_str(), SFM_WRITE, &format),
                                                          sf_close);
    if (!wav) {
        // After a failed open there is no handle to ask, so the null handle fetches the library's
        // own last error.
        std::fprintf(stderr, "kiro_render: cannot write %s: %s\n", options.output.c_str(), sf_strerror(nullptr));
        return 1;
    }
    // Without this, samples beyond full scale could wrap around to the opposite sign when
    // converted to 24-bit integers; with it they stop at the limit.
    sf_command(wav.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    kiro::host::ScorePlayer player(*instance, midi->messages, kBlockFrames);
    // The file's length can lie beyond its last channel message, for instance when a track ends
    // with a rest, so the later of the two counts. The explicit type is needed because llround's
    // long long may differ from int64_t.
    const std::int64_t pieceFrames = std::max<std::int64_t>(
        player.lastMessageFrame(), std::llround(midi->lengthSeconds * options.sampleRate));
    const std::int64_t totalFrames = pieceFrames + std::llround(options.tailSeconds * options.sampleRate);

    std::vector<float> left(kBlockFrames), right(kBlockFrames), interleaved(2 * kBlockFrames);
    double peak = 0.0;
    double sumOfSquares = 0.0;
    const auto started = std::chrono::steady_clock::now();
    auto lastReport = started;
    while (player.position() < totalFrames) {
        // The last block is cut to what remains: 30 s plus a 4 s tail at 48000 Hz is 1632000
        // frames, which makes 3187 full blocks and one of 256.
        const auto frames =
            static_cast<std::int32_t>(std::min<std::int64_t>(kBlockFrames, totalFrames - player.position()));
        player.renderBlock(left.data(), right.data(), frames);
        for (std::int32_t i = 0; i < frames; ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
            // Measured on the float samples before the file clips them, so the peak can exceed
            // 1.0.
            peak = std::max({peak, std::fabs(double{left[i]}), std::fabs(double{right[i]})});
            sumOfSquares += double{left[i]} * left[i] + double{right[i]} * right[i];
        }
        // sf_writef_float counts frames, not single samples, so a full block returns 512 although
        // 1024 floats were written.
        if (sf_writef_float(wav.get(), interleaved.data(), frames) != frames) {
            std::fprintf(stderr, "kiro_render: writing %s failed: %s\n", options.output.c_str(),
                         sf_strerror(wav.get()));
            return 1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport >= std::chrono::seconds(1)) {
            lastReport = now;
            std::fprintf(stderr, "\rrendering: %5.1f%%  (%.1f of %.1f s)",
                         100.0 * static_cast<double>(player.position()) / static_cast<double>(totalFrames),
                         static_cast<double>(player.position()) / options.sampleRate,
                         static_cast<double>(totalFrames) / options.sampleRate);
            std::fflush(stderr);
        }
    }
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The two times differ only if a progress line was printed, so short renders stay quiet. The
    // padding overwrites what is left of the longer line.
    if (lastReport != started) std::fprintf(stderr, "\rrendering: 100.0%%%30s\n", "");
    // Takes the plug-in down while its module is still loaded; no block may be rendered after
    // this.
    instance.reset();

    const double seconds = static_cast<double>(totalFrames) / options.sampleRate;
    // The sum covers both channels, hence twice the frames. An empty piece with no tail has zero
    // frames and would otherwise divide by zero.
    const double rms = totalFrames > 0 ? std::sqrt(sumOfSquares / (2.0 * static_cast<double>(totalFrames))) : 0.0;
    std::printf("wrote %s\n", std::filesystem::absolute(options.output).string().c_str());
    std::printf("  %.2f s of stereo at %d Hz, %zu MIDI messages, rendered in %.2f s (%.1fx real time)\n", seconds,
                format.samplerate, midi->messages.size(), wallSeconds, wallSeconds > 0 ? seconds / wallSeconds : 0.0);
    std::printf("  peak %.1f dBFS, RMS %.1f dBFS%s\n", decibels(peak), decibels(rms),
                peak > 1.0 ? " (clipped in the file)" : "");
    return 0;
}
